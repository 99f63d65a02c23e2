// The suite palette's commands through the command frame: without a suite container, running
// another app's action (a stopped app started in the background, the outcome read from the
// queue), the command list and search, ask links opened in their own app, the
// contacts app's presence refresh, and this app's own actions.
#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>

#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/urn.hpp>
#include <rure/app/commands/suite_bodies.hpp>
#include <rure/rerud/worker/action_host.hpp>

#include "../../surface/tests/support/peers.hpp"
#include "suite_bodies_support.hpp"

namespace rure::app::commands {
namespace {

using Json = webview::Json;
using testing::SuiteCommandTest;
using ::rerud::graph::SuiteApp;

const std::string kUnavailable = testing::suite_english("en", "main.palette.suite.unavailable");

// The outcome wait for one test, set back to the default at the end.
class OutcomeWait {
public:
    explicit OutcomeWait(std::chrono::nanoseconds wait) : old_(suite::outcome_wait()) { suite::set_outcome_wait(wait); }
    ~OutcomeWait() { suite::set_outcome_wait(old_); }
    OutcomeWait(const OutcomeWait&) = delete;
    OutcomeWait& operator=(const OutcomeWait&) = delete;

private:
    std::chrono::nanoseconds old_;
};

TEST_F(SuiteCommandTest, WithoutAContainerThePaletteIsEmptyOrUnavailable) {
    struct Case {
        std::string command;
        Json args;
        bool ok;
        Json value;
    };
    const Case cases[] = {
        {"suite_search", {{"query", "budget"}}, true, Json::array()},
        {"suite_commands", Json::object(), true, Json::array()},
        {"refresh_suite_contacts", Json::object(), true, false},
        {"open_suite_ask_link", {{"rowId", "riri.ask@ask"}}, false, kUnavailable},
        {"invoke_suite_action", {{"actionId", "zuruz.draft"}, {"paramsJson", "{}"}}, false, kUnavailable},
        // Ids are judged before the container is looked at.
        {"invoke_suite_action", {{"actionId", "rure.addTimeEntry"}, {"paramsJson", "{}"}}, true,
         {{"outcome", "unknownAction"}, {"app", "core"}, {"line", nullptr}}},
        {"resolve_sentence", {{"sentence", "two hours yesterday"}}, false,
         testing::suite_english("en", "main.palette.intent.noModel")},
        {"suite_search", Json::object(), false, Json("invalid args `query` for command `suite_search`: command suite_search missing required key query")},
    };
    for (const Case& c : cases) {
        const auto answer = call("main", c.command, c.args);
        EXPECT_EQ(answer.ok, c.ok) << c.command << " " << answer.value.dump();
        EXPECT_EQ(answer.value, c.value) << c.command;
    }
}

TEST_F(SuiteCommandTest, AnotherAppsActionStartsTheStoppedAppOnceAndReadsItsOutcome) {
    attach_container();
    register_action(SuiteApp::zuruz, "zuruz.draft", R"({"required":["projectId"]})",
                    R"({"safe":true,"paletteParams":{"projectId":"default"}})");
    register_action(SuiteApp::zuruz, "zuruz.wipe", "{}", R"({"safe":false})");
    register_action(SuiteApp::riri, "riri.note", "{}", R"({"safe":true})");
    register_action(SuiteApp::zar, "zar.knock", "{}", R"({"safe":true})");
    stub_app(SuiteApp::zuruz, "zuruz",
             "UPDATE action_queue SET state='done', resultJSON='{\\\"dialog\\\":\\\"Draft saved\\\"}' "
             "WHERE state='pending-app' AND actionId='zuruz.draft';");
    stub_app(SuiteApp::riri, "riri", "");  // never finishes a row
    env.set("LD_PRELOAD", "");
    env.set("APPIMAGE", (dir.path() / "Rure.AppImage").string());
    // A row the started app finishes is read as soon as it is done (the long wait only bounds a
    // start that hangs, as a loaded machine can make a start slow); one nobody finishes is queued
    // when the wait runs out, kept short here.
    using std::chrono::milliseconds;
    struct Case {
        std::string action;
        std::string params;
        Json result;
        milliseconds wait = milliseconds(300);
    };
    const Case cases[] = {
        {"zuruz.draft", R"({"projectId":""})", {{"outcome", "done"}, {"app", "zuruz"}, {"line", "Draft saved"}}, milliseconds(60000)},
        {"riri.note", "{}", {{"outcome", "queued"}, {"app", "riri"}, {"line", nullptr}}},
        {"zar.knock", "{}", {{"outcome", "notInstalled"}, {"app", "zar"}, {"line", nullptr}}},
        {"zuruz.wipe", "{}", {{"outcome", "notOffered"}, {"app", "zuruz"}, {"line", nullptr}}},
        {"zuruz.draft", "[]", {{"outcome", "invalidParams"}, {"app", "zuruz"}, {"line", "params must be a JSON object"}}},
        {"zuruz.missing", "{}", {{"outcome", "unknownAction"}, {"app", "zuruz"}, {"line", nullptr}}},
        {"rure.addTimeEntry", "{}", {{"outcome", "unknownAction"}, {"app", "core"}, {"line", nullptr}}},
    };
    for (const Case& c : cases) {
        const OutcomeWait wait(c.wait);
        const auto answer = call("main", "invoke_suite_action", {{"actionId", c.action}, {"paramsJson", c.params}});
        ASSERT_TRUE(answer.ok) << c.action << " " << answer.value.dump();
        EXPECT_EQ(answer.value, c.result) << c.action;
    }
    // Each stopped app was started once, with nothing but "--background" and without the
    // loader's and the bundle's variables of this process.
    EXPECT_EQ(read("starts.log"), "--background|\n--background|\n");
    const std::string started_env = read("env.log");
    EXPECT_EQ(started_env.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(started_env.find("APPIMAGE="), std::string::npos);
    EXPECT_EQ(sql("SELECT actionId || ' ' || state || ' ' || paramsJSON FROM action_queue ORDER BY actionId"),
              "riri.note pending-app {}\nzuruz.draft done {\"projectId\":\"default\"}");
}

TEST_F(SuiteCommandTest, ARowNobodyFinishesIsQueuedAfterTheFullWait) {
    attach_container();
    register_action(SuiteApp::riri, "riri.note", "{}", R"({"safe":true})");
    stub_app(SuiteApp::riri, "riri", "");
    const auto started = std::chrono::steady_clock::now();
    const auto answer = call("main", "invoke_suite_action", {{"actionId", "riri.note"}, {"paramsJson", "{}"}});
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (Json{{"outcome", "queued"}, {"app", "riri"}, {"line", nullptr}}));
    EXPECT_GE(waited, std::chrono::milliseconds(7900));
    EXPECT_LT(waited, std::chrono::seconds(12));
}

// The quit stops the read of an action still waiting for its outcome: the action is answered
// as queued at once, where the wait went on past the stop of suite sync and looked at the
// queue again after the graph's writer had closed, which left a new write-ahead log beside
// core.sqlite.
TEST_F(SuiteCommandTest, TheQuitEndsTheWaitForAQueuedActionsOutcomeAndLeavesNoGraphLog) {
    attach_container();
    register_action(SuiteApp::riri, "riri.note", "{}", R"({"safe":true})");
    stub_app(SuiteApp::riri, "riri", "");
    bool released = false;
    const auto answer = call_through_the_quit(
        "invoke_suite_action", {{"actionId", "riri.note"}, {"paramsJson", "{}"}},
        [&] { return sql("SELECT count(*) FROM action_queue") == "1"; }, released);
    ASSERT_TRUE(answer.ok) << answer.value.dump();
    EXPECT_EQ(answer.value, (Json{{"outcome", "queued"}, {"app", "riri"}, {"line", nullptr}}));
    EXPECT_TRUE(released) << "the action still waited for its outcome";
    EXPECT_FALSE(core_log_left());
}

TEST_F(SuiteCommandTest, CommandsAndSearchHitsCarryTheirRecordsKeys) {
    attach_container();
    register_action(SuiteApp::zuruz, "zuruz.draft", "{}", R"({"safe":true,"title":{"en":"Draft invoice","de":"Rechnungsentwurf"}})",
                    "Draft");
    stub_app(SuiteApp::zuruz, "zuruz", "");
    // An action asked for in its app, whose app is installed but not running.
    register_action(SuiteApp::riri, "riri.ask", R"({"required":["topic"]})",
                    R"({"safe":true,"askLink":"riri://meeting?id=7"})", "Ask");
    stub_app(SuiteApp::riri, "riri", "");
    // This app's own action and items are no palette rows or hits of the suite's: the app offers them itself.
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"safe":true})", "Stop timer");
    stub_app(SuiteApp::rure, "rure", "");
    // The contacts app's action a contact hit offers, with its titles in both languages.
    register_action(SuiteApp::zar, "zar.knockContact", "{}", R"({"safe":true,"title":{"en":"Knock","de":"Anklopfen"}})",
                    "Knock on");
    for (SuiteApp app : {SuiteApp::riri, SuiteApp::zar, SuiteApp::rure}) {
        auto projection = ::rerud::graph::ProjectionStore::open(container, app);
        ASSERT_TRUE(projection) << projection.error().to_string();
    }
    const auto node = [&](SuiteApp app, const std::string& urn, const std::string& title, const std::string& props) {
        auto projection = ::rerud::graph::ProjectionStore::open(container, app);
        ASSERT_TRUE(projection);
        auto parsed = ::rerud::graph::Urn::parse(urn);
        ASSERT_TRUE(parsed) << urn;
        ::rerud::graph::GraphNode n(*parsed, title, ::rerud::graph::graph_now());
        n.timestamp = ::rerud::graph::graph_now();
        n.propsJSON = props;
        ASSERT_TRUE(projection->upsert_node_unguarded(n));
    };
    node(SuiteApp::riri, "rerud:riri/task/t1", "Send budget slides", R"({"text":"Send budget slides"})");
    node(SuiteApp::zar, "rerud:zar/contact/c1", "Budget Office", R"({"name":"Budget Office"})");
    node(SuiteApp::rure, "rerud:rure/timeentry/e1", "Budget review", R"({"description":"Budget review"})");

    const auto commands = call("main", "suite_commands");
    ASSERT_TRUE(commands.ok) << commands.value.dump();
    EXPECT_EQ(commands.value, Json::parse(R"([{"id":"riri.ask@ask","actionId":"riri.ask","app":"riri",
        "title":"Ask …","client":null,"paramsJson":"{}","asks":true,"running":false,"startsInBackground":false},
        {"id":"zuruz.draft","actionId":"zuruz.draft","app":"zuruz",
        "title":"Draft invoice","client":null,"paramsJson":"{}","asks":false,"running":false,"startsInBackground":true}])"));

    const auto hits = call("main", "suite_search", {{"query", "budget"}});
    ASSERT_TRUE(hits.ok) << hits.value.dump();
    ASSERT_EQ(hits.value.size(), 2u) << hits.value.dump();
    for (const Json& hit : hits.value) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : hit.items()) keys.push_back(key);
        // Every key is there, in the web UI's sorted view of the object.
        EXPECT_EQ(keys, (std::vector<std::string>{"actions", "app", "deepLink", "facts", "kind", "title", "urn"}));
        if (hit["kind"] == "task") {
            EXPECT_EQ(hit["facts"], Json::parse(R"({"type":"task","done":false,"assignee":null,"meeting":null})"));
            EXPECT_EQ(hit["actions"], Json::array());
        } else {
            EXPECT_EQ(hit["kind"], "contact");
            EXPECT_EQ(hit["facts"]["type"], "contact");
            EXPECT_TRUE(hit["facts"].contains("status"));
            EXPECT_EQ(hit["facts"]["status"], nullptr);
            EXPECT_EQ(hit["actions"], Json::parse(R"([{"actionId":"zar.knockContact","title":"Knock on",
                "titleDe":"Anklopfen","titleEn":"Knock","params":{"contactId":"c1"}}])"));
        }
    }
}

TEST_F(SuiteCommandTest, AskLinksOpenInTheAppThatRegisteredThemAndNothingElseOpens) {
    if (const auto why = folders_read_earlier()) GTEST_SKIP() << *why;
    attach_container();
    // Actions that need parameters are asked for in their app, through the link.
    const std::string needs_topic = R"({"required":["topic"]})";
    register_action(SuiteApp::riri, "riri.ask", needs_topic, R"({"safe":true,"askLink":"riri://meeting?id=7"})");
    register_action(SuiteApp::riri, "riri.file", needs_topic, R"({"safe":true,"askLink":"file:///etc/passwd"})");
    register_action(SuiteApp::riri, "riri.plain", "{}", R"({"safe":true})");
    register_action(SuiteApp::zar, "zar.ask", needs_topic, R"({"safe":true,"askLink":"zar://contact/c1"})");
    // This app's own actions are asked for in the app itself, never through a link.
    register_action(SuiteApp::rure, "rure.ask", needs_topic, R"({"safe":true,"askLink":"rure://timeentry?id=8"})");
    struct Case {
        std::string row;
        bool ok;
        Json value;
    };
    const Case cases[] = {
        {"riri.file@ask", false, kUnavailable},  // never offered as a link row
        {"riri.plain", false, kUnavailable},     // a row without link
        {"zar.ask@ask", true, nullptr},
        {"nobody@ask", false, kUnavailable},
        {"rure.ask@ask", false, kUnavailable},
        {"riri.ask@ask", true, nullptr},
    };
    for (const Case& c : cases) {
        const auto answer = call("main", "open_suite_ask_link", {{"rowId", c.row}});
        EXPECT_EQ(answer.ok, c.ok) << c.row;
        EXPECT_EQ(answer.value, c.value) << c.row;
    }
    const auto opened = [&] {
        std::vector<std::string> lines;
        std::istringstream in(read("opened.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    ASSERT_TRUE(rure::app::surface::testing::wait_until([&] { return opened().size() >= 2; }));
    // Give a wrongly handed-on link the time to arrive as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(opened(), (std::vector<std::string>{"riri://meeting?id=7", "zar://contact/c1"}));
}

TEST_F(SuiteCommandTest, TheContactsAppIsAskedForFreshPresenceOnlyWhenItRunsAndOffersIt) {
    attach_container();
    const auto refresh = [&] { return call("main", "refresh_suite_contacts"); };
    EXPECT_EQ(refresh().value, Json(false));  // not running
    auto presence = ::rerud::graph::AppRegistry::register_app(container, SuiteApp::zar, dir.path() / "apps" / "zar", "1");
    ASSERT_TRUE(presence) << presence.error().to_string();
    EXPECT_EQ(refresh().value, Json(false));  // running, the action not registered
    EXPECT_EQ(sql("SELECT count(*) FROM action_queue"), "0");
    register_action(SuiteApp::zar, "zar.refreshContactStatus", "{}", "{}");
    const auto queued = refresh();
    ASSERT_TRUE(queued.ok) << queued.value.dump();
    EXPECT_EQ(queued.value, Json(true));
    EXPECT_EQ(sql("SELECT actionId || ' ' || paramsJSON FROM action_queue"), "zar.refreshContactStatus {}");
}

// An action host with one project and the given running timers, recording what it is asked.
class OwnActionHost final : public ::rure::rerud::worker::ActionHost {
public:
    explicit OwnActionHost(std::vector<std::optional<std::string>> running) : running_(std::move(running)) {}

    using HostError = ::rure::rerud::worker::HostError;
    template <class T>
    using HostResult = ::rure::rerud::worker::HostResult<T>;

    HostResult<std::vector<core::Project>> list_active_projects() const override {
        core::Project website;
        website.id = "p1";
        website.name = "Website";
        return std::vector<core::Project>{website};
    }
    HostResult<std::vector<core::Client>> list_active_clients() const override { return std::vector<core::Client>{}; }
    HostResult<std::vector<std::optional<std::string>>> running_timer_labels() const override { return running_; }
    HostResult<void> show_panel() const override {
        calls += "panel;";
        return {};
    }
    HostResult<std::string> start_timer_replacing(std::string_view project_id, std::string_view) const override {
        calls += "replace " + std::string(project_id) + ";";
        return std::string("e1");
    }
    HostResult<std::string> start_timer_alongside(std::string_view project_id, std::string_view) const override {
        calls += "alongside " + std::string(project_id) + ";";
        return std::string("e2");
    }
    HostResult<void> stop_timers(std::string_view) const override {
        calls += "stop;";
        return {};
    }
    HostResult<std::string> add_time_entry(const ::rure::rerud::worker::NewEntryRequest&) const override {
        return ::rerud::base::unexpected(HostError::other("not here"));
    }
    HostResult<std::string> add_project(const ::rure::rerud::worker::NewProjectRequest&) const override {
        return ::rerud::base::unexpected(HostError::other("not here"));
    }
    HostResult<std::string> edit_time_entry(const ::rure::rerud::worker::EntryEditRequest&) const override {
        return ::rerud::base::unexpected(HostError::other("not here"));
    }

    mutable std::string calls;

private:
    std::vector<std::optional<std::string>> running_;
};

TEST(OwnSuiteActions, OnlyThePalettesFourRunWithTheirDefaultsAndAnswerWithTheTextToShow) {
    const suite::TimerRunningMessage message = [](const std::optional<std::string>& label) {
        return label ? "running: " + *label : std::string("running, unnamed");
    };
    const std::string long_id = "rure." + std::string(100, 'x');
    const std::string big_params = "{\"projectName\":\"" + std::string(suite::kMaxOwnParamsBytes, 'w') + "\"}";
    // Parameters of exactly the longest size still run.
    const std::string stop_prefix = "{\"all\":true,\"pad\":\"";
    const std::string longest_params =
        stop_prefix + std::string(suite::kMaxOwnParamsBytes - stop_prefix.size() - 2, 'w') + "\"}";
    struct Case {
        std::string action;
        std::string params;
        std::vector<std::optional<std::string>> running;
        bool ok;
        std::string text;
        std::string calls;
    };
    const Case cases[] = {
        {"rure.editTimeEntry", "{}", {}, false, "unknown action: rure.editTimeEntry", ""},
        {"rure.startTimer", "{}", {}, false, "unknown action: rure.startTimer", ""},
        {"RURE.stopTimer", "{}", {}, false, "unknown action: RURE.stopTimer", ""},
        {long_id, "{}", {}, false, "unknown action: " + long_id.substr(0, 80), ""},
        {"rure.quickTrack", big_params, {}, false, "unknown action: rure.quickTrack", ""},
        {"rure.quickTrack", "[]", {}, false, "params must be a JSON object", ""},
        {"rure.quickTrack", "not json", {}, false, "params must be a JSON object", ""},
        {"rure.stopTimer", R"({"all":true})", {"Website"}, true, "Timer gestoppt.", "stop;"},
        {"rure.stopTimer", longest_params, {"Website"}, true, "Timer gestoppt.", "stop;"},
        // Without a mode, or with a blank one, a running timer makes the action ask.
        {"rure.quickTrack", R"({"projectName":"Website"})", {"Website 0:42"}, true, "running: Website 0:42", "panel;"},
        {"rure.quickTrack", R"({"projectName":"Website","mode":"  "})", {std::nullopt}, true, "running, unnamed", "panel;"},
        {"rure.quickTrack", R"({"projectName":"Website","mode":"parallel"})", {"Website"}, true,
         "Zusätzlicher Timer für Website gestartet.", "alongside p1;"},
        {"rure.quickTrack", R"({"projectName":"Website"})", {}, true, "Timer für Website gestartet.", "replace p1;"},
        {"rure.quickTrack", R"({"projectName":"Shop"})", {}, false, "", ""},
    };
    for (const Case& c : cases) {
        OwnActionHost host(c.running);
        const auto answer = suite::own_action_dispatch(host, c.action, c.params, message);
        ASSERT_EQ(answer.has_value(), c.ok) << c.action << " " << c.params;
        if (c.ok) {
            EXPECT_EQ(*answer, c.text) << c.params;
        } else if (!c.text.empty()) {
            EXPECT_EQ(answer.error(), c.text) << c.action;
        } else {
            // The executor's own refusal, as it words it.
            EXPECT_NE(answer.error().find("Shop"), std::string::npos) << answer.error();
        }
        EXPECT_EQ(host.calls, c.calls) << c.action << " " << c.params;
    }
}

TEST_F(SuiteCommandTest, OwnActionsRunOnTheAppsDataThroughTheCommand) {
    storage::ClientInput acme;
    acme.name = "Acme";
    ASSERT_TRUE(state->services().store.create_client(acme, core::time::UtcDateTime::now()));
    const auto created = call("main", "run_suite_own_action",
                              {{"actionId", "rure.createProject"}, {"paramsJson", R"({"name":"Relaunch","clientName":"acme"})"}});
    ASSERT_TRUE(created.ok) << created.value.dump();
    EXPECT_EQ(created.value, Json("Projekt angelegt."));
    auto projects = state->services().store.list_projects();
    ASSERT_TRUE(projects);
    ASSERT_EQ(projects->size(), 1u);
    EXPECT_EQ((*projects)[0].name, std::optional<std::string>("Relaunch"));

    // A second quick track asks back, naming the timer the first one started, in the UI language.
    const Json quick = {{"actionId", "rure.quickTrack"}, {"paramsJson", R"({"projectName":"Relaunch"})"}};
    const auto started = call("main", "run_suite_own_action", quick);
    ASSERT_TRUE(started.ok) << started.value.dump();
    const auto asked = call("main", "run_suite_own_action", quick);
    ASSERT_TRUE(asked.ok) << asked.value.dump();
    EXPECT_EQ(asked.value,
              Json("A timer is already running (Relaunch). Choose in Rure whether to switch or start in parallel."));

    const auto refused = call("main", "run_suite_own_action", {{"actionId", "rure.startTimer"}, {"paramsJson", "{}"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, Json("unknown action: rure.startTimer"));
}

}  // namespace
}  // namespace rure::app::commands
