#include <gtest/gtest.h>

#include <algorithm>

#include <rerud/base/log.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/mcp/action_dispatcher.hpp>

#include "suite_fixture.hpp"
#include "thread_faults.hpp"

namespace rerud::mcp::action_dispatcher {
namespace {

namespace fs = std::filesystem;
using rerud::graph::SuiteApp;
using Kind = InvokeOutcome::Kind;
using testing::write_file;

constexpr const char* kDispatcherSchema =
    R"({"type":"object","properties":{"projectId":{"type":"string"},"start":{}},"required":["projectId",5,"start"]})";

class DispatcherTest : public testing::SuiteFixture {
protected:
    // Whether a captured log line holds the text.
    static bool logged(const rerud::base::log::Capture& capture, const std::string& text) {
        const auto lines = capture.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != std::string::npos; });
    }
};

TEST(MissingRequiredParamTest, FirstRequiredNameTheParametersLack) {
    const std::tuple<const char*, const char*, std::optional<std::string>> rows[] = {
        {R"({"start":null})", kDispatcherSchema, "projectId"},
        {R"({"projectId":"p","start":null})", kDispatcherSchema, std::nullopt},
        {"[]", kDispatcherSchema, "projectId"},
        {"{}", R"({"required":"projectId"})", std::nullopt},
        {"{}", "not json", std::nullopt},
        {"{}", R"({"required":[1,2]})", std::nullopt},
    };
    for (const auto& [params, schema, expected] : rows) {
        EXPECT_EQ(missing_required_param(params, schema), expected) << params << " " << schema;
    }
}

TEST_F(DispatcherTest, ChecksBeforeAnythingIsQueued) {
    register_action(SuiteApp::rure, "rure.addTimeEntry", "{}", R"({"safe":true})");
    register_action(SuiteApp::zuruz, "zuruz.unsafe", "{}", R"({"safe":"yes"})");
    register_action(SuiteApp::zuruz, "zuruz.draft", kDispatcherSchema, R"({"safe":true})");
    register_action(SuiteApp::zar, "zar.knock", "{}", R"({"safe":true})");
    stub_app(SuiteApp::zuruz, "zuruz", "");
    struct Row {
        const char* action;
        const char* params;
        Kind kind;
        const char* message;
    };
    const Row rows[] = {
        {"rure.missing", "{}", Kind::UnknownAction, ""},
        {"rure.addTimeEntry", "{}", Kind::NotOffered, ""},
        {"zuruz.unsafe", "{}", Kind::NotOffered, ""},
        {"zuruz.draft", "[]", Kind::InvalidParams, "params must be a JSON object"},
        {"zuruz.draft", "{oops", Kind::InvalidParams, "params must be a JSON object"},
        {"zuruz.draft", R"({"start":null})", Kind::InvalidParams, "missing required param 'projectId'"},
        {"zar.knock", "{}", Kind::NotInstalled, ""},
    };
    for (const auto& row : rows) {
        auto outcome = invoke(container, SuiteApp::rure, row.action, row.params);
        ASSERT_TRUE(outcome) << row.action;
        EXPECT_EQ(outcome->kind, row.kind) << row.action << " " << row.params;
        EXPECT_EQ(outcome->message, row.message) << row.action << " " << row.params;
        if (row.kind == Kind::NotInstalled) {
            EXPECT_EQ(outcome->app, SuiteApp::zar);
        }
    }
    EXPECT_EQ(sql("SELECT count(*) FROM action_queue"), "0");
    EXPECT_EQ(starts(), "");
}

TEST_F(DispatcherTest, RegisteredProgramsAreCheckedBeforeAStart) {
    const fs::path bin = dir / "bin";
    write_file(bin / "RURE.AppImage", "#!/bin/sh\n", 0755);
    write_file(bin / "Rure-Beta", "#!/bin/sh\n", 0755);
    write_file(bin / "ZURUZ.AppImage", "#!/bin/sh\n", 0755);
    write_file(bin / "timer.AppImage", "#!/bin/sh\n", 0755);
    write_file(bin / "rure-open", "#!/bin/sh\n", 0757);
    write_file(bin / "rure-team", "#!/bin/sh\n", 0775);
    write_file(container / "tools" / "rure", "#!/bin/sh\n", 0755);
    fs::create_symlink(container / "tools" / "rure", bin / "rure-link");
    register_program(SuiteApp::rure, "/x");
    register_program(SuiteApp::zuruz, "/x");
    register_program(SuiteApp::core, "/x");
    struct Row {
        SuiteApp app;
        std::string program;
        const char* error;  // empty: passes
    };
    const Row rows[] = {
        {SuiteApp::rure, (bin / "RURE.AppImage").string(), ""},
        {SuiteApp::rure, (bin / "Rure-Beta").string(), ""},
        {SuiteApp::zuruz, (bin / "ZURUZ.AppImage").string(), ""},
        // Writable by its group, which is the user's own (as a umask of 002 leaves it).
        {SuiteApp::rure, (bin / "rure-team").string(), ""},
        {SuiteApp::rure, "bin/rure", "registered executable is not absolute"},
        {SuiteApp::rure, "", "registered executable is not absolute"},
        {SuiteApp::rure, (bin / "timer.AppImage").string(), "registered executable is not named like the app"},
        {SuiteApp::core, (bin / "RURE.AppImage").string(), "registered executable is not named like the app"},
        {SuiteApp::rure, (container / "tools" / "rure").string(), "registered executable lies inside the shared container"},
        {SuiteApp::rure, (bin / "rure-link").string(), "registered executable lies inside the shared container"},
        {SuiteApp::rure, (bin / "rure-missing").string(), "registered executable does not exist"},
        {SuiteApp::rure, (bin / "rure-open").string(), "registered executable is writable by other users"},
    };
    for (const auto& row : rows) {
        auto checked = check_registered_program(container, row.app, row.program);
        if (*row.error == '\0') {
            EXPECT_TRUE(checked) << row.program << ": " << checked.error().to_string();
        } else {
            ASSERT_FALSE(checked) << row.program;
            EXPECT_EQ(checked.error().to_string(), row.error) << row.program;
        }
    }
    ::chmod(rerud::graph::AppRegistry::registration_path(container, SuiteApp::rure).c_str(), 0602);
    auto registration = check_registered_program(container, SuiteApp::rure, (bin / "Rure-Beta").string());
    ASSERT_FALSE(registration);
    EXPECT_EQ(registration.error().to_string(), "app registration is writable by other users");
}

TEST_F(DispatcherTest, AStoppedAppIsStartedOnceWithACleanEnvironment) {
    register_action(SuiteApp::zuruz, "zuruz.draft", R"({"required":["projectId"]})",
                    R"({"safe":true,"paletteParams":{"note":"n","projectId":"default"}})");
    stub_app(SuiteApp::zuruz, "zuruz-stub",
             "UPDATE action_queue SET state='done', resultJSON='ok' WHERE state='pending-app';");
    testing::ScopedEnv preload{{"LD_PRELOAD", "/nonexistent/libpreload.so"}};
    testing::ScopedEnv appimage{{"APPIMAGE", "/tmp/Rure.AppImage"}};
    testing::ScopedEnv gtk{{"GTK_PATH", "/opt/gtk"}};

    auto outcome = invoke(container, SuiteApp::rure, "zuruz.draft", R"({"projectId":" ", "x": 1})");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::Done);
    EXPECT_EQ(outcome->result, nlohmann::json("ok"));
    EXPECT_EQ(starts(), "--background|\n");
    const std::string env = env_log();
    EXPECT_EQ(env.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(env.find("APPIMAGE="), std::string::npos);
    EXPECT_EQ(env.find("GTK_PATH="), std::string::npos);
    EXPECT_NE(env.find("RERUD_CONTAINER_DIR=" + container.string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("PWD=" + (dir / "bin").string() + "\n"), std::string::npos);
    // Defaults fill the blank projectId; the row holds compact JSON with sorted keys.
    EXPECT_EQ(sql("SELECT paramsJSON FROM action_queue"), R"({"note":"n","projectId":"default","x":1})");

    // Within the launch window the app is not started again; the row stays queued.
    rerud::graph::RegisteredAction action;
    action.app = SuiteApp::zuruz;
    action.actionId = "zuruz.draft";
    ASSERT_TRUE(dispatch(container, action, R"({"projectId":"p"})", DispatchOptions{false, std::chrono::milliseconds(50)}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(starts(), "--background|\n");
    EXPECT_EQ(sql("SELECT count(*) FROM action_queue WHERE state='pending-app'"), "1");
}

TEST_F(DispatcherTest, RowsAreReadBackWhenTheyFinish) {
    register_action(SuiteApp::zuruz, "zuruz.a", "{}", R"({"safe":true})");
    stub_app(SuiteApp::zuruz, "zuruz", "");  // installed; the test plays its action worker
    struct Row {
        const char* update;
        Kind kind;
        nlohmann::json result;
        const char* message;
    };
    const Row rows[] = {
        {"state='failed'", Kind::Failed, nullptr, "action failed"},
        {"state='failed', errorText='no draft'", Kind::Failed, nullptr, "no draft"},
        {"state='done'", Kind::Done, nlohmann::json::object(), ""},
        {"state='done', resultJSON='{\\\"dialog\\\":\\\"Hi\\\"}'", Kind::Done, nlohmann::json{{"dialog", "Hi"}}, ""},
    };
    // Without palette defaults the row holds the parameters exactly as the caller wrote them.
    const std::string params = R"({"z": 1,  "a":"x"})";
    for (const auto& row : rows) {
        std::thread worker([&]() {
            for (int i = 0; i < 200; ++i) {
                if (sql("SELECT count(*) FROM action_queue WHERE state='pending-app'") == "1") break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sql(std::string("UPDATE action_queue SET ") + row.update + " WHERE state='pending-app'");
            rerud::graph::ChangeBus(container).post();
        });
        const auto start = std::chrono::steady_clock::now();
        auto outcome = invoke(container, SuiteApp::rure, "zuruz.a", params);
        const auto waited = std::chrono::steady_clock::now() - start;
        worker.join();
        ASSERT_TRUE(outcome);
        EXPECT_EQ(outcome->kind, row.kind) << row.update;
        EXPECT_EQ(outcome->message, row.message) << row.update;
        if (row.kind == Kind::Done) {
            EXPECT_EQ(outcome->result, row.result) << row.update;
        }
        EXPECT_LT(waited, std::chrono::seconds(6)) << "the wait ends when the row finishes";
    }
    EXPECT_EQ(sql("SELECT DISTINCT paramsJSON FROM action_queue"), params);
}

TEST_F(DispatcherTest, AFailedStartReleasesTheClaim) {
    register_action(SuiteApp::zuruz, "zuruz.a", "{}", R"({"safe":true})");
    write_file(dir / "bin" / "zuruz", "not a program", 0700);
    register_program(SuiteApp::zuruz, (dir / "bin" / "zuruz").string());
    rerud::base::log::Capture capture;
    rerud::graph::RegisteredAction action;
    action.app = SuiteApp::zuruz;
    action.actionId = "zuruz.a";
    auto id = dispatch(container, action, "{}", DispatchOptions{false, std::chrono::milliseconds(100)});
    ASSERT_TRUE(id);
    EXPECT_TRUE(logged(capture, "could not start zuruz (" + (dir / "bin" / "zuruz").string() + "): "));
    EXPECT_FALSE(fs::exists(rerud::graph::AppRegistry::launching_path(container, SuiteApp::zuruz)));

    // A confirmed dispatch queues the row for confirmation in the app.
    auto confirm = dispatch(container, action, "{}", DispatchOptions{true, std::chrono::milliseconds(10)});
    ASSERT_TRUE(confirm);
    EXPECT_EQ(sql("SELECT state FROM action_queue WHERE id='" + *confirm + "'"), "pending-confirm");
}

// Without a thread to wait for it, an app just started is killed and reaped at once instead of
// being left behind (a zombie once it ends); the start counts as failed, as one that did not run.
TEST_F(DispatcherTest, AStartWithoutAThreadToReapTheAppStopsItAgain) {
    register_action(SuiteApp::zuruz, "zuruz.a", "{}", R"({"safe":true})");
    const fs::path program = dir / "bin" / "zuruz";
    write_file(program, "#!/bin/sh\nexec sleep 30\n", 0755);
    register_program(SuiteApp::zuruz, program.string());
    rerud::graph::RegisteredAction action;
    action.app = SuiteApp::zuruz;
    action.actionId = "zuruz.a";
    const auto before = rerud::ai::testing::child_processes();
    rerud::base::log::Capture capture;

    const auto start = std::chrono::steady_clock::now();
    std::optional<rerud::graph::Result<std::string>> id;
    {
        rerud::support::testing::FailingThreads no_reaper(0, rerud::support::testing::FailingThreads::From::this_thread, 1);
        id = dispatch(container, action, "{}", DispatchOptions{false, std::chrono::milliseconds(100)});
        EXPECT_EQ(no_reaper.refused(), 1);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "the app is not waited out";
    ASSERT_TRUE(*id);

    std::vector<int> left_behind;
    for (const int pid : rerud::ai::testing::child_processes()) {
        if (std::find(before.begin(), before.end(), pid) == before.end()) left_behind.push_back(pid);
    }
    EXPECT_EQ(left_behind, std::vector<int>{});
    EXPECT_TRUE(logged(capture, "could not start zuruz (" + program.string() + "): stopped again, no thread could wait for it: "));
    EXPECT_FALSE(fs::exists(rerud::graph::AppRegistry::launching_path(container, SuiteApp::zuruz)));
    EXPECT_EQ(sql("SELECT state FROM action_queue WHERE id='" + **id + "'"), "pending-app");
}

TEST_F(DispatcherTest, TheDefaultContainerIsNotPassedOn) {
    const fs::path program = stub_app(SuiteApp::zuruz, "zuruz", "");
    testing::ScopedEnv variable{{"RERUD_CONTAINER_DIR", "/elsewhere"}};
    ASSERT_TRUE(launch_in_background(program.string(), container, true));
    for (int i = 0; i < 500 && env_log().find("PWD=") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(env_log().find("RERUD_CONTAINER_DIR="), std::string::npos);
    auto relative = launch_in_background("bin/zuruz", container, true);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().to_string(), "registered executable is not absolute");
}

TEST_F(DispatcherTest, ARowThatNeverFinishesIsQueuedAfterTheWait) {
    register_action(SuiteApp::zuruz, "zuruz.a", "{}", R"({"safe":true})");
    stub_app(SuiteApp::zuruz, "zuruz", "");
    const auto start = std::chrono::steady_clock::now();
    auto outcome = invoke(container, SuiteApp::rure, "zuruz.a", "{}");
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, Kind::Queued);
    EXPECT_FALSE(outcome->queueId.empty());
    EXPECT_GE(waited, std::chrono::milliseconds(7900));
    EXPECT_EQ(sql("SELECT state FROM action_queue"), "pending-app");
}

}  // namespace
}  // namespace rerud::mcp::action_dispatcher
