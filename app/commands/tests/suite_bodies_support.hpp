// What the suite palette's command tests share: the commands called as a window calls them,
// over a state with the English texts, a private HOME and PATH, a real suite container in the
// temporary folder (core database, registered actions, stub sibling apps registered in
// runtime/apps) and a desktop handler that records the links it is asked to open.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/time.hpp>
#include <rure/app/orchestrator/suite_sync.hpp>

#include "../../../rerud-shared/rerud-mcp/tests/mcp_test_support.hpp"
#include "support.hpp"

namespace rure::app::commands::testing {

namespace suite_fs = std::filesystem;
using ::rerud::graph::SuiteApp;

// The English UI texts.
inline std::string suite_english(std::string_view, std::string_view key) {
    static const nlohmann::json texts = [] {
        std::ifstream in(suite_fs::path(RURE_TEST_SOURCE_DIR) / "../../texts/en.json");
        return nlohmann::json::parse(in);
    }();
    const auto found = texts.find(std::string(key));
    return found == texts.end() ? std::string(key) : found->get<std::string>();
}

class SuiteCommandTest : public CommandApp {
protected:
    SuiteCommandTest() {
        const auto data = dir.path() / "xdg-data";
        const auto config = dir.path() / "xdg-config";
        suite_fs::create_directories(data / "applications");
        suite_fs::create_directories(config);
        suite_fs::create_directories(tools);
        const auto recorder = dir.path() / "record-link";
        ::rerud::mcp::testing::write_file(
            recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened_log().string() + "'\n", 0755);
        std::ofstream(data / "applications" / "rure-suite-recorder.desktop")
            << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << recorder.string()
            << " %u\nMimeType=x-scheme-handler/riri;x-scheme-handler/zar;x-scheme-handler/file;\n";
        std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                                   "x-scheme-handler/riri=rure-suite-recorder.desktop\n"
                                                   "x-scheme-handler/zar=rure-suite-recorder.desktop\n"
                                                   "x-scheme-handler/file=rure-suite-recorder.desktop\n"
                                                   "text/plain=rure-suite-recorder.desktop\n";
        // Before GLib reads the user folders for the first time in this process. No suite
        // app is installed for this HOME, and no AI tool is found but those in `tools`.
        env.set("HOME", (dir.path() / "home").string());
        env.set("XDG_DATA_HOME", data.string());
        env.set("XDG_CONFIG_HOME", config.string());
        env.set("XDG_DATA_DIRS", (dir.path() / "none").string());
        env.set("XDG_CACHE_HOME", (dir.path() / "cache").string());
        env.set("PATH", tools.string() + ":/usr/bin:/bin");
        env.set("CLAUDE_CONFIG_DIR", std::nullopt);
        env.set("CODEX_HOME", std::nullopt);
    }

    void SetUp() override {
        CommandApp::SetUp();
        if (IsSkipped()) return;
        use_state(suite_english);
    }
    void TearDown() override {
        CommandApp::TearDown();
        store.reset();
    }

    // GLib reads the user's folders once a process and keeps them: a test that opens links
    // through this test's handler runs in a process that read them here first, as CTest runs
    // each test in a process of its own. Why it cannot run in this one, or nothing.
    std::optional<std::string> folders_read_earlier() const {
        const std::string data = (dir.path() / "xdg-data").string();
        const std::string config = (dir.path() / "xdg-config").string();
        if (g_get_user_data_dir() == data && g_get_user_config_dir() == config) return std::nullopt;
        return std::string("GLib read the user's folders earlier in this process (") + g_get_user_data_dir() + ", " +
               g_get_user_config_dir() + "): the link handler needs a process of its own (--gtest_filter=<this test>)";
    }

    // The suite container with its core database, attached to the state.
    void attach_container() {
        auto opened = ::rerud::graph::CoreStore::open(container);
        ASSERT_TRUE(opened) << opened.error().to_string();
        store.emplace(std::move(*opened));
        state->set_suite_container(container);
    }

    void register_action(SuiteApp app, std::string id, std::string schema, std::string dispatch,
                         std::string title = "Action") {
        ::rerud::graph::RegisteredAction action;
        action.app = app;
        action.actionId = std::move(id);
        action.title = std::move(title);
        action.paramSchemaJSON = std::move(schema);
        action.dispatchJSON = std::move(dispatch);
        action.updatedAt = ::rerud::graph::graph_now();
        ASSERT_TRUE(::rerud::graph::core_store::register_actions(*store, {action}));
    }

    // A sibling app outside the container, registered for `app` in the container's
    // runtime/apps: on "--background" it appends its arguments to starts.log and its
    // environment to env.log, then runs `sql_text` (may be empty) on the core database.
    void stub_app(SuiteApp app, const std::string& name, const std::string& sql_text) {
        const suite_fs::path program = dir.path() / "apps" / name;
        const std::string starts = (dir.path() / "starts.log").string();
        ::rerud::mcp::testing::write_file(
            program,
            "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + starts + "'\necho >> '" + starts + "'\nenv >> '" +
                (dir.path() / "env.log").string() + "'\n" +
                (sql_text.empty() ? "" : "sqlite3 -cmd '.timeout 5000' '" + (container / "core.sqlite").string() +
                                             "' \"" + sql_text + "\"\n"),
            0755);
        ::rerud::mcp::testing::write_file(
            ::rerud::graph::AppRegistry::registration_path(container, app),
            ::rerud::graph::AppRegistry::render_registration(program.string(), "1.0.0"), 0600);
    }

    // Runs SQL on the core database with the sqlite3 program, as another app would.
    std::string sql(const std::string& statement) const {
        std::string out = ::rerud::mcp::testing::run_output("sqlite3 -cmd '.timeout 5000' '" +
                                                            (container / "core.sqlite").string() + "' \"" + statement +
                                                            "\"");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // Calls `command` as `call` does while a thread of its own quits as the app does once
    // `under_way` holds: the release of the suite views, waiting for the reads under way as the
    // stop of suite sync does, then the close of the graph's writer, the last connection to
    // core.sqlite, which merges its write-ahead log and removes it. `released` tells whether
    // the release saw no read left.
    Answer call_through_the_quit(const std::string& command, Json args, const std::function<bool()>& under_way,
                                 bool& released) {
        std::thread quit([&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!under_way() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            released = state->services().store.release_suite_views(orchestrator::suite::kGraphReadStopWait);
            store.reset();
        });
        Answer answer = call("main", command, std::move(args));
        quit.join();
        return answer;
    }
    // Whether a write-ahead log of core.sqlite is left beside it.
    bool core_log_left() const { return suite_fs::exists(container / "core.sqlite-wal"); }

    std::string read(const std::string& name) const { return ::rerud::mcp::testing::read_file(dir.path() / name); }
    suite_fs::path opened_log() const { return dir.path() / "opened.log"; }

    ::rerud::mcp::testing::ScopedEnv env;
    const suite_fs::path container = dir.path() / "container";
    const suite_fs::path tools = dir.path() / "tools";
    std::optional<::rerud::graph::CoreStore> store;
};

}  // namespace rure::app::commands::testing
