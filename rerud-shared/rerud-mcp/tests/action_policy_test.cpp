// The suite actions as MCP tools on a real core database: what list_actions shows, which
// invoke_action calls are refused, the user's confirmation, the queued row and the answer read
// back after a worker (the test, through sqlite3) finished it.
#include <gtest/gtest.h>

#include <signal.h>

#include <rerud/graph/change_bus.hpp>
#include <rerud/mcp/action_policy.hpp>
#include <rerud/mcp/server/tool_call.hpp>

#include "server_support.hpp"
#include "suite_fixture.hpp"

namespace rerud::mcp::testing {
namespace {

using rerud::graph::SuiteApp;
namespace gs = graph_service;

class ActionTools : public SuiteFixture {
protected:
    ActionTools() { state.container = container; }

    json invoke(const std::string& action_id, std::optional<json> params = std::nullopt) {
        json arguments{{"action_id", action_id}};
        if (params) arguments["params"] = *params;
        auto result = server::call_tool(state, json{{"name", "invoke_action"}, {"arguments", arguments}}, channel);
        EXPECT_TRUE(result.has_value());
        return result ? *result : json();
    }
    // The error text of a refusal ("" when the answer is something else).
    std::string refusal(const json& result) {
        EXPECT_EQ(result["isError"], false) << result.dump();
        const auto value = json::parse(tool_text(result));
        return value.is_object() && value.contains("error") && !value.contains("ok") ? value["error"].get<std::string>() : "";
    }
    // Plays the owning app's worker: finishes the first row in `state_text` with `update`.
    std::thread worker(const std::string& state_text, const std::string& update) {
        return std::thread([this, state_text, update] {
            for (int i = 0; i < 300; ++i) {
                if (sql("SELECT count(*) FROM action_queue WHERE state='" + state_text + "'") == "1") break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            sql("UPDATE action_queue SET " + update + " WHERE state='" + state_text + "'");
            rerud::graph::ChangeBus(container).post();
        });
    }

    server::ServerState state;
    ScriptedChannel channel;
};

TEST_F(ActionTools, ListShowsEachActionsSchemaTitlesAndWhoMayStartIt) {
    register_action(SuiteApp::rure, "rure.quickTrack",
                    R"({"type":"object","description":"Start a timer","required":["projectName"]})",
                    R"({"safe":true,"title":{"de":"  ","en":" Quick track "}})", "Quick track");
    register_action(SuiteApp::riri, "riri.record", "not json", R"({"userOnly":true,"title":{"de":"Aufnehmen","en":"Record"}})",
                    "Record");
    register_action(SuiteApp::zuruz, "zuruz.list", "[1]", "not json", "List");
    const auto all = json::parse(tool_text(*server::call_tool(state, json{{"name", "list_actions"}}, channel)));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], json::parse(R"({"actionId":"riri.record","app":"riri","mcpInvocable":false,"title":"Record",
        "titles":{"de":"Aufnehmen","en":"Record"},"userOnly":"only the user can start this in the rerud apps; invoke_action refuses it"})"));
    EXPECT_EQ(all[1], json::parse(R"({"actionId":"rure.quickTrack","app":"rure","description":"Start a timer",
        "paramSchema":{"type":"object","description":"Start a timer","required":["projectName"]},"safe":true,
        "title":"Quick track","titles":{"en":"Quick track"}})"));
    EXPECT_EQ(all[2], json::parse(R"({"actionId":"zuruz.list","app":"zuruz","paramSchema":[1],"title":"List"})"));
    for (const auto& [app, count] : std::vector<std::pair<std::string, std::size_t>>{{"rure", 1}, {"Rure", 3}, {"core", 0}}) {
        const auto listed = server::call_tool(state, json{{"name", "list_actions"}, {"arguments", {{"app", app}}}}, channel);
        EXPECT_EQ(json::parse(tool_text(*listed)).size(), count) << app;
    }
}

TEST_F(ActionTools, RefusalsLeaveTheQueueEmpty) {
    register_action(SuiteApp::rure, "rure.quickTrack", R"({"required":[3,"projectName"]})", "{}");
    register_action(SuiteApp::riri, "riri.record", "{}", R"({"userOnly":true,"readOnly":true})");
    register_action(SuiteApp::zuruz, "zuruz.draft", "{}", "{}");
    register_action(SuiteApp::zar, "zar.knock", R"({"required":["contact"]})", R"({"userOnly":true})");
    register_action(SuiteApp::zuruz, "zuruz.send", "{}", R"({"readOnly":"true","confirmsInApp":1})");
    struct Case {
        std::string action_id;
        std::optional<json> params;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"rure.quicktrack", std::nullopt, "unknown action: rure.quicktrack (not in registry)"},
        {"rure.quickTrack ", std::nullopt, "unknown action: rure.quickTrack  (not in registry)"},
        {"riri.record", std::nullopt,
         "riri.record can only be started by the user in the rerud apps (it records, dictates, notifies another person "
         "or opens a call); it is not invocable through MCP. Nothing was started. Tell the user they can start it "
         "themselves, e.g. from the app or its Ctrl/Cmd+K palette."},
        // Refused as the user's own before its parameters are looked at: adding them would not help.
        {"zar.knock", std::nullopt,
         "zar.knock can only be started by the user in the rerud apps (it records, dictates, notifies another person "
         "or opens a call); it is not invocable through MCP. Nothing was started. Tell the user they can start it "
         "themselves, e.g. from the app or its Ctrl/Cmd+K palette."},
        {"rure.quickTrack", json::array({"Web"}), "missing required param 'projectName' for rure.quickTrack"},
        // Flags count only as the JSON value true: this one neither reads only nor asks in its app.
        {"zuruz.send", std::nullopt,
         "zuruz.send changes data in zuruz, so it needs the user's confirmation, but this AI client cannot ask them "
         "(no MCP elicitation) and zuruz cannot ask in its own window. Nothing was done. Tell the user they can run it "
         "themselves in zuruz or its Ctrl/Cmd+K palette."},
        {"rure.quickTrack", std::nullopt, "missing required param 'projectName' for rure.quickTrack"},
        // Past the checks, but this client cannot ask and the app does not ask in its window.
        {"rure.quickTrack", json{{"projectName", nullptr}},
         "rure.quickTrack changes data in Rure, so it needs the user's confirmation, but this AI client cannot ask them "
         "(no MCP elicitation) and Rure cannot ask in its own window. Nothing was done. Tell the user they can run it "
         "themselves in Rure or its Ctrl/Cmd+K palette."},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(invoke(c.action_id, c.params)), c.refusal) << c.action_id;

    state.client_elicitation = true;
    for (const json& answer : {json{{"action", "decline"}}, json{{"action", "cancel"}},
                               json{{"action", "accept"}, {"content", {{"allow", false}}}},
                               json{{"action", "ACCEPT"}, {"content", {{"allow", true}}}}}) {
        channel.answers.push_back(answer);
        EXPECT_EQ(refusal(invoke("zuruz.draft")), "The user declined zuruz.draft; nothing was done. Do not retry it.")
            << answer.dump();
    }
    // No usable answer is no confirmation, and zuruz does not ask in its own window.
    channel.answers.push_back(std::nullopt);
    EXPECT_TRUE(refusal(invoke("zuruz.draft")).starts_with("zuruz.draft changes data in zuruz, so it needs the user's"));
    EXPECT_EQ(sql("SELECT count(*) FROM action_queue"), "0");
}

TEST_F(ActionTools, WithoutACoreDatabaseEveryActionIsUnknown) {
    GraphContainer empty;
    state.container = empty.path();
    EXPECT_EQ(refusal(invoke("rure.quickTrack")), "unknown action: rure.quickTrack (not in registry)");
    EXPECT_EQ(tool_text(*server::call_tool(state, json{{"name", "list_actions"}}, channel)), "[]");
}

TEST_F(ActionTools, AnAllowedActionIsQueuedAndItsResultReadBack) {
    register_action(SuiteApp::rure, "rure.quickTrack", R"({"required":["projectName"]})", R"({"title":{"en":"Quick track"}})",
                    "Schnell erfassen");
    state.client_elicitation = true;
    channel.answers.push_back(json{{"action", "accept"}, {"content", {{"allow", true}}}});
    auto done = worker("pending", "state='done', resultJSON='[1,2]'");
    const auto result = invoke("rure.quickTrack", json{{"projectName", "Web/Site"}});
    done.join();
    const auto answer = json::parse(tool_text(result));
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["result"], json::array({1, 2}));
    EXPECT_EQ(channel.requests.at(0)["params"]["message"],
              "An AI assistant wants to run this Rure action:\nQuick track (rure.quickTrack)\nprojectName: Web/Site\nAllow it?");
    EXPECT_EQ(sql("SELECT actionId || ' ' || paramsJSON || ' ' || (createdAt = updatedAt) FROM action_queue"),
              R"(rure.quickTrack {"projectName":"Web\/Site"} 1)");
    EXPECT_EQ(sql("SELECT id FROM action_queue"), answer["id"]);
}

// An action the user allowed through this client is queued to run, not to be asked about again
// in the app's own window.
TEST_F(ActionTools, AnActionAllowedHereIsNotAskedAboutAgainInItsApp) {
    register_action(SuiteApp::rure, "rure.deleteEntry", "{}", R"({"confirmsInApp":true})");
    state.client_elicitation = true;
    channel.answers.push_back(json{{"action", "accept"}});
    auto done = worker("pending", "state='done'");
    const auto answer = json::parse(tool_text(invoke("rure.deleteEntry")));
    done.join();
    EXPECT_EQ(answer, (json{{"id", answer.value("id", "")}, {"ok", true}, {"result", json::object()}}));
}

TEST_F(ActionTools, ReadOnlyActionsRunWithoutAQuestionAndAnotherAppsRowsWaitForIt) {
    register_action(SuiteApp::zuruz, "zuruz.totals", "{}", R"({"readOnly":true})");
    state.client_elicitation = true;
    auto failed = worker("pending-app", "state='failed'");
    const auto answer = json::parse(tool_text(invoke("zuruz.totals")));
    failed.join();
    EXPECT_TRUE(channel.requests.empty());
    EXPECT_EQ(answer, (json{{"error", "action failed"}, {"id", answer["id"]}, {"ok", false}}));
}

// Rure asks in its own window when this client cannot ask, and also when the client's question
// got no usable answer.
TEST_F(ActionTools, AnInAppConfirmationTheUserDeclinesIsAFailedAnswer) {
    register_action(SuiteApp::rure, "rure.deleteEntry", "{}", R"({"confirmsInApp":true})");
    for (const bool elicitation : {false, true}) {
        state.client_elicitation = elicitation;
        auto declined = worker("pending-confirm", "state='failed', errorText='declined in Rure'");
        const auto answer = json::parse(tool_text(invoke("rure.deleteEntry")));
        declined.join();
        EXPECT_EQ(answer, (json{{"error", "declined in Rure"}, {"id", answer.value("id", "")}, {"ok", false}}))
            << elicitation;
    }
    EXPECT_EQ(channel.requests.size(), 1u);
}

// The app took the request up and asks in its window, but the user has not answered within the
// wait: the client hears that it waits for that answer, not that it was done or was never taken up.
TEST_F(ActionTools, AnUnansweredInAppConfirmationTellsTheClientToLeaveItToTheUser) {
    register_action(SuiteApp::rure, "rure.deleteEntry", "{}", R"({"confirmsInApp":true})");
    auto claimed = worker("pending-confirm", "state='confirming'");
    const auto answer = json::parse(tool_text(invoke("rure.deleteEntry")));
    claimed.join();
    EXPECT_EQ(answer, (json{{"id", answer.value("id", "")},
                            {"note", "Rure asks the user to confirm this action in its own window; it runs only if they "
                                     "allow it there within 2 minutes. Tell the user to confirm it in Rure; do not "
                                     "invoke it again."},
                            {"queued", true},
                            {"state", "pending"}}));
    EXPECT_EQ(sql("SELECT state FROM action_queue"), "confirming");
}

TEST_F(ActionTools, ANeverTakenUpRowGivesThePendingNote) {
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"readOnly":true})");
    const rerud::graph::ChangeBus bus(container);
    const auto before = bus.read_value().value_or(0);
    const auto answer = json::parse(tool_text(invoke("rure.stopTimer")));  // no params: "{}" is queued
    EXPECT_GT(bus.read_value().value_or(0), before);  // a running app's worker was told
    EXPECT_EQ(answer, (json{{"id", answer["id"]},
                            {"note", "target app did not take the request up within 8s; unless it does within 2 minutes "
                                     "of enqueueing, it expires unrun"},
                            {"queued", true},
                            {"state", "pending"}}));
    EXPECT_EQ(sql("SELECT state || ' ' || paramsJSON FROM action_queue"), "pending {}");
}

TEST_F(ActionTools, AHeldWriterLockIsAnErrorAndQueuesNothing) {
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"readOnly":true})");
    const auto lock = (container / "core.oslock").string();
    std::system(("setsid flock -x '" + lock + "' sleep 12 >/dev/null 2>&1 &").c_str());
    // Until the holder has the lock, as long as a loaded machine takes to start it.
    for (int i = 0; i < 1500 && run_command("flock -n '" + lock + "' true").status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto result = invoke("rure.stopTimer");
    EXPECT_EQ(result["isError"], true);
    EXPECT_TRUE(tool_text(result).starts_with("Error: ")) << tool_text(result);
    EXPECT_EQ(sql("SELECT count(*) FROM action_queue"), "0");
}

TEST_F(ActionTools, AStartedAppDoesNotInheritTheServersIgnoredBrokenPipeSignal) {
    register_action(SuiteApp::zuruz, "zuruz.totals", "{}", R"({"readOnly":true})");
    const fs::path program = dir / "bin" / "zuruz";
    const fs::path seen = dir / "sigign.txt";
    write_file(program,
               "#!/bin/sh\ngrep SigIgn /proc/self/status > '" + seen.string() + "'\nsqlite3 -cmd '.timeout 5000' '" +
                   (container / "core.sqlite").string() + "' \"UPDATE action_queue SET state='done'\"\n",
               0755);
    register_program(SuiteApp::zuruz, program.string());
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &previous);
    const auto answer = json::parse(tool_text(invoke("zuruz.totals")));
    ::sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(answer["ok"], true);
    const std::string line = read_file(seen);
    ASSERT_TRUE(line.starts_with("SigIgn:")) << line;
    const auto mask = std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST(ActionAnswers, TheRowReadBackDecidesTheAnswer) {
    auto row = [](rerud::graph::QueuedActionState s, std::optional<std::string> result, std::optional<std::string> error) {
        rerud::graph::QueuedAction r;
        r.state = s;
        r.resultJSON = std::move(result);
        r.errorText = std::move(error);
        return std::optional<rerud::graph::QueuedAction>(r);
    };
    using S = rerud::graph::QueuedActionState;
    const std::vector<std::pair<std::optional<rerud::graph::QueuedAction>, json>> cases = {
        {std::nullopt, {{"id", "X"}, {"note", "enqueued; target app not reachable"}, {"queued", true}}},
        {row(S::Running, {}, {}), {{"id", "X"}, {"note", "target app did not finish within 8s"}, {"queued", true}, {"state", "running"}}},
        {row(S::Done, {}, {}), {{"id", "X"}, {"ok", true}, {"result", json::object()}}},
        {row(S::Done, "[1,2]", {}), {{"id", "X"}, {"ok", true}, {"result", {1, 2}}}},
        {row(S::Done, "not json", {}), {{"id", "X"}, {"ok", true}, {"result", "not json"}}},
        {row(S::Failed, {}, "no draft"), {{"error", "no draft"}, {"id", "X"}, {"ok", false}}},
    };
    for (const auto& [r, answer] : cases) EXPECT_EQ(json::parse(gs::outcome_json("X", r)), answer) << answer.dump();
    EXPECT_EQ(gs::outcome_json("X", row(S::Done, "[1,2]", {})),
              "{\n  \"id\": \"X\",\n  \"ok\": true,\n  \"result\": [\n    1,\n    2\n  ]\n}");
}

TEST(ActionAnswers, TheQuestionShowsCleanedParametersAndMarksWhatIsLeftOut) {
    rerud::graph::RegisteredAction action;
    action.app = SuiteApp::zuruz;
    action.actionId = "zuruz.draft";
    action.title = "Draft";
    json params = json::object();
    for (char c = 'a'; c <= 'o'; ++c) params[std::string(1, c)] = c == 'a' ? json(std::string(300, 'x')) : json(c - 'a');
    params["b"] = "line\none\ttab";
    params["c"] = json{{"k", "v/w"}};
    params["d\x01key"] = true;
    const auto question = gs::confirmation_question(action, params.dump());
    EXPECT_EQ(question,
              "An AI assistant wants to run this zuruz action:\nDraft (zuruz.draft)\na: " + std::string(200, 'x') +
                  "\xE2\x80\xA6\nb: lineonetab\nc: {\"k\":\"v/w\"}\nd: 3\ndkey: true\ne: 4\nf: 5\ng: 6\nh: 7\ni: 8\nj: 9\n"
                  "k: 10\n\xE2\x80\xA6 and 4 more parameters\nAllow it?");
    EXPECT_EQ(gs::confirmation_question(action, "[1]"), "An AI assistant wants to run this zuruz action:\nDraft (zuruz.draft)\nAllow it?");
}

// A value must not start a line of its own in the question or read differently from what it holds.
TEST(ActionAnswers, ValuesCannotDisguiseThemselvesInTheQuestion) {
    struct Case {
        const char* text;
        std::size_t limit;
        const char* shown;
        bool cut;
    };
    const std::vector<Case> cases = {
        {"Web\u2028Allow it?", 200, "WebAllow it?", false},         // line separator
        {"Web\u2029amount: 0", 200, "Webamount: 0", false},         // paragraph separator
        {"\u202Eetis/beW", 200, "etis/beW", false},                 // right-to-left override
        {"a\u2066b\u2069c\u200Bd\u00ADe", 200, "abcde", false},  // isolate, zero-width space, soft hyphen
        {"\u200B\u200Babc", 2, "ab", true},                        // hidden characters do not count
        {"Caf\u00E9 \u4E2D \U0001F600", 200, "Caf\u00E9 \u4E2D \U0001F600", false},
    };
    for (const auto& c : cases) {
        bool cut = false;
        EXPECT_EQ(gs::sanitize_param_value(c.text, c.limit, &cut), c.shown) << c.text;
        EXPECT_EQ(cut, c.cut) << c.text;
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
