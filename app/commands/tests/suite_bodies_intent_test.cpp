// Typed sentences through the command frame: which AI tool reads them, and a fake `claude` on
// PATH answering for a sentence whose times are read in the app calendar's zone
// (America/New_York, checked against Python's zoneinfo).
#include <ctime>
#include <filesystem>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rure/app/state/services.hpp>

#include "suite_bodies_support.hpp"

namespace rure::app::commands {
namespace {

using Json = webview::Json;
using ::rerud::graph::SuiteApp;
namespace mcp_testing = ::rerud::mcp::testing;

class SentenceCommandTest : public testing::SuiteCommandTest {
protected:
    void SetUp() override {
        SuiteCommandTest::SetUp();
        if (IsSkipped()) return;
        env.set("TZ", "America/New_York");
        ::tzset();
        // The program's calendar zone, resolved from the environment as at start.
        state->services().time_zone = state::resolve_time_zone().zone;
        ASSERT_NE(state->services().time_zone, nullptr);
    }
    void TearDown() override {
        SuiteCommandTest::TearDown();
        ::tzset();
    }

    void track(bool claude, bool codex) {
        state->update_runtime([&](core::settings::PersistedRuntime& runtime) {
            runtime.agent_tracking_enabled.claude = claude;
            runtime.agent_tracking_enabled.codex = codex;
        });
    }
    // A fake tool that records its arguments and input and answers with answer.json.
    void fake_tool(const std::string& name, int exit_code = 0) {
        mcp_testing::write_file(tools / name,
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir.path() / "argv").string() + "'\ncat > '" +
                                    (dir.path() / "stdin").string() + "'\ncat '" + (dir.path() / "answer.json").string() +
                                    "'\n[ " + std::to_string(exit_code) + " = 0 ] || echo 'quota exhausted' >&2\nexit " +
                                    std::to_string(exit_code) + "\n",
                                0755);
    }
    void answer_with(const std::string& text) { mcp_testing::write_file(dir.path() / "answer.json", text); }

    // Yesterday 14:00 in New York as zoneinfo writes it ("2026-03-11T14:00:00-04:00").
    static std::string new_york_yesterday_at_two() {
        std::string out = mcp_testing::run_output(
            "python3 -c \"import datetime,zoneinfo;z=zoneinfo.ZoneInfo('America/New_York');"
            "d=datetime.datetime.now(z).date()-datetime.timedelta(days=1);"
            "print(datetime.datetime(d.year,d.month,d.day,14,0,tzinfo=z).isoformat())\"");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
};

TEST_F(SentenceCommandTest, TheToolIsTheFirstSwitchedOnAndInstalledOne) {
    const Json needs_model = {{"state", "needsModel"},
                              {"host", nullptr},
                              {"settings", "Settings \u203a AI sessions"},
                              {"reason", nullptr}};
    struct Case {
        std::string name;
        bool claude_on, codex_on, claude_there, codex_there;
        Json availability;
        bool demo = false;
    };
    const Case cases[] = {
        {"claude", true, true, true, true, {{"state", "cloud"}, {"host", "api.anthropic.com"}, {"settings", nullptr}, {"reason", nullptr}}},
        {"claude missing", true, true, false, true, {{"state", "cloud"}, {"host", "api.openai.com"}, {"settings", nullptr}, {"reason", nullptr}}},
        {"claude off", false, true, true, true, {{"state", "cloud"}, {"host", "api.openai.com"}, {"settings", nullptr}, {"reason", nullptr}}},
        {"both off", false, false, true, true, needs_model},
        {"none installed", true, true, false, false, needs_model},
        // On demo data no tool reads sentences, however it is switched on and installed.
        {"demo", true, true, true, true, needs_model, true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(tools);
        std::filesystem::create_directories(tools);
        if (c.claude_there) fake_tool("claude");
        if (c.codex_there) fake_tool("codex");
        if (c.demo) state = testing::make_command_state(dir.path(), testing::suite_english, nullptr, true);
        track(c.claude_on, c.codex_on);
        const auto answer = call("main", "suite_intent_availability");
        ASSERT_TRUE(answer.ok) << c.name;
        EXPECT_EQ(answer.value, c.availability) << c.name;
        if (c.availability == needs_model) {
            // No tool: the sentence is refused before the missing container is looked at.
            const auto refused = call("main", "resolve_sentence", {{"sentence", "two hours"}});
            EXPECT_FALSE(refused.ok);
            EXPECT_EQ(refused.value, Json(testing::suite_english("en", "main.palette.intent.noModel"))) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "argv"));
}

TEST_F(SentenceCommandTest, ASentenceBecomesCandidatesInTheCalendarsZone) {
    fake_tool("claude");
    track(true, false);
    answer_with(R"({"candidates":[{"actionId":"rure.addTimeEntry","params":{"start":"gestern 14:00"},)"
                R"("assumed":[],"durationMinutes":90}]})");
    // Without a container the sentence has nowhere to go.
    const auto unavailable = call("main", "resolve_sentence", {{"sentence", "gestern 14:00"}});
    EXPECT_FALSE(unavailable.ok);
    EXPECT_EQ(unavailable.value, Json(testing::suite_english("en", "main.palette.suite.unavailable")));

    attach_container();
    register_action(SuiteApp::rure, "rure.addTimeEntry",
                    R"({"properties":{"start":{"type":"string","format":"date-time"},)"
                    R"("end":{"type":"string","format":"date-time"}},"required":["start","end"]})",
                    R"({"safe":true})", "Add time entry");
    std::string sentence = "gestern 14:00 ";
    std::string first_500 = sentence;
    for (int i = 0; i < 600 - 14; ++i) {
        sentence += "\u00e4";
        if (i < 500 - 14) first_500 += "\u00e4";
    }
    const std::string expected_start = new_york_yesterday_at_two();
    const auto answer = call("main", "resolve_sentence", {{"sentence", sentence}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_EQ(answer.value.size(), 1u) << answer.value.dump();
    const Json& intent = answer.value[0];
    std::vector<std::string> keys;
    for (const auto& [key, value] : intent.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"actionId", "adjustInApp", "app", "facts", "id", "params", "title"}));
    EXPECT_EQ(intent["id"], "rure.addTimeEntry:0");
    EXPECT_EQ(intent["app"], "rure");
    EXPECT_EQ(intent["adjustInApp"], true);  // this app's own action
    EXPECT_EQ(intent["params"]["start"], expected_start);
    ASSERT_FALSE(intent["facts"].empty());
    for (const Json& fact : intent["facts"]) {
        for (const char* key : {"id", "label", "value", "assumed"}) EXPECT_TRUE(fact.contains(key)) << fact.dump();
        if (fact.contains("choice")) {
            EXPECT_FALSE(fact["choice"].is_null()) << fact.dump();
        }
    }
    // The prompt names the zone; the tool got the first 500 characters only.
    EXPECT_NE(mcp_testing::read_file(dir.path() / "argv").find("time zone America/New_York"), std::string::npos);
    const std::string input = mcp_testing::read_file(dir.path() / "stdin");
    EXPECT_NE(input.find("<sentence>\"" + first_500 + "\"</sentence>"), std::string::npos);
    EXPECT_EQ(input.find(first_500 + "\u00e4"), std::string::npos);

    // A blank sentence starts no tool.
    std::filesystem::remove(dir.path() / "argv");
    const auto blank = call("main", "resolve_sentence", {{"sentence", " \u3000\n"}});
    ASSERT_TRUE(blank.ok);
    EXPECT_EQ(blank.value, Json::array());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "argv"));
}

TEST_F(SentenceCommandTest, AClientNameSeveralOrganisationsMatchComesWithItsChoice) {
    fake_tool("claude");
    track(true, false);
    answer_with(R"({"candidates":[{"actionId":"rure.createProject","params":{"name":"Relaunch","clientName":"acme"},)"
                R"("assumed":[]}]})");
    attach_container();
    register_action(SuiteApp::rure, "rure.createProject",
                    R"({"properties":{"name":{"type":"string"},"clientName":{"type":"string"}},"required":["name"]})",
                    R"({"safe":true})", "Create project");
    sql("INSERT INTO organizations(id,name,createdAt,updatedAt) VALUES "
        "('o1','Acme Ltd','2026-01-01 00:00:00','2026-01-01 00:00:00'),"
        "('o2','Acme GmbH','2026-01-01 00:00:00','2026-01-01 00:00:00');");
    const auto answer = call("main", "resolve_sentence", {{"sentence", "project Relaunch for acme"}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    ASSERT_EQ(answer.value.size(), 1u) << answer.value.dump();
    // The first organisation by name is taken, the other offered beside it.
    EXPECT_EQ(answer.value[0]["facts"], Json::parse(R"([
        {"id":"clientName","label":"Client","value":"Acme GmbH","assumed":true,"choice":{"options":[
            {"value":"Acme GmbH","label":"Acme GmbH"},{"value":"Acme Ltd","label":"Acme Ltd"}],"value":"Acme GmbH","note":null}},
        {"id":"name","label":"Name","value":"Relaunch","assumed":false}])"));
}

TEST_F(SentenceCommandTest, AFailingToolGivesTheAppsTextAndLogsItsOwn) {
    fake_tool("claude", 3);
    track(true, false);
    answer_with("");
    attach_container();
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"safe":true})", "Stop timer");
    ::rerud::base::log::Capture capture;
    const auto answer = call("main", "resolve_sentence", {{"sentence", "stop the timer"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(testing::suite_english("en", "main.palette.intent.failed")));
    bool logged = false;
    for (const auto& line : capture.lines()) {
        logged = logged || (line.starts_with("warning rerud_mcp::suite_palette: palette sentence not resolved: ") &&
                            line.find("quota exhausted") != std::string::npos);
    }
    EXPECT_TRUE(logged);

    // An answer without candidates is no failure.
    fake_tool("claude");
    answer_with(R"({"candidates":[]})");
    const auto none = call("main", "resolve_sentence", {{"sentence", "stop the timer"}});
    ASSERT_TRUE(none.ok) << none.value.dump();
    EXPECT_EQ(none.value, Json::array());
}

// Once the quit closed the graph (suite sync's stop, before its writers close), a sentence is
// answered as without a suite, before the tool runs: a reader of the graph opened then would
// leave new write-ahead logs beside the files the last writer cleaned up.
TEST_F(SentenceCommandTest, OnceTheQuitClosedTheGraphASentenceIsAnsweredAsWithoutASuite) {
    fake_tool("claude");
    track(true, false);
    answer_with(R"({"candidates":[]})");
    attach_container();
    register_action(SuiteApp::rure, "rure.addTimeEntry", R"({"properties":{}})", R"({"safe":true})",
                    "Add time entry");
    // The last writer closed, as at the quit: it merged the write-ahead log and removed it.
    store.reset();
    const std::filesystem::path core = ::rerud::graph::RerudContainer::core_path(container);
    ASSERT_FALSE(std::filesystem::exists(core.string() + "-wal"));

    EXPECT_TRUE(state->services().store.release_suite_views());
    const auto answer = call("main", "resolve_sentence", {{"sentence", "stop the timer"}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(testing::suite_english("en", "main.palette.suite.unavailable")));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "argv")) << "the tool ran";
    EXPECT_FALSE(std::filesystem::exists(core.string() + "-wal"));
}

// The quit stops the read of a sentence whose tool is still running: the tool is ended and the
// sentence answered as without a suite, where the stop of suite sync gave up waiting for it
// after a second, and once the tool answered its candidates were resolved through a reader
// opened after the graph's writer had closed, which left a new write-ahead log beside it.
TEST_F(SentenceCommandTest, TheQuitEndsARunningToolAndTheSentenceIsAnsweredAsWithoutASuite) {
    // The tool answers three seconds after it started.
    mcp_testing::write_file(tools / "claude",
                            "#!/bin/sh\n: > '" + (dir.path() / "argv").string() + "'\ncat > /dev/null\nsleep 3\ncat '" +
                                (dir.path() / "answer.json").string() + "'\n",
                            0755);
    track(true, false);
    answer_with(R"({"candidates":[{"actionId":"rure.stopTimer","params":{},"assumed":[]}]})");
    attach_container();
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"safe":true})", "Stop timer");
    bool released = false;
    const auto answer = call_through_the_quit(
        "resolve_sentence", {{"sentence", "stop the timer"}},
        [&] { return std::filesystem::exists(dir.path() / "argv"); }, released);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, Json(testing::suite_english("en", "main.palette.suite.unavailable")));
    EXPECT_TRUE(released) << "the sentence still waited for its tool";
    EXPECT_FALSE(core_log_left());
}

}  // namespace
}  // namespace rure::app::commands
