// The suite palette's records as the web UI reads them: keys and their order, null for an
// absent value, the intent fact's "choice" left out when there is none, and graph values
// copied into the answer as they were encoded.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rure/app/ipc/views/suite_results.hpp"
#include "rure/app/ipc/writer.hpp"

namespace rure::app::ipc {
namespace {

TEST(SuiteResults, RecordsAreWrittenWithTheirKeysInOrder) {
    SuiteSearchHit task;
    task.kind = "task";
    task.app = SuiteApp::riri;
    task.urn = "rerud:riri/task/t1";
    task.title = "Send slides";
    task.facts = JsonValue{R"({"type":"task","done":false,"assignee":null,"meeting":null})"};
    SuiteSearchHit contact = task;
    contact.kind = "contact";
    contact.app = SuiteApp::zar;
    contact.deep_link = "zar://contact/c1";
    contact.actions.push_back(SuiteActionRef{"zar.knockContact", "Knock", std::nullopt, "Knock",
                                             JsonValue::of(nlohmann::json{{"contact", "rerud:zar/contact/c1"}})});

    ResolvedIntent intent;
    intent.id = "rure.addTimeEntry:0";
    intent.app = SuiteApp::rure;
    intent.action_id = "rure.addTimeEntry";
    intent.title = "Add time entry";
    intent.facts.push_back(IntentFact{"start", "Start", "Mon 14:00", false, std::nullopt});
    intent.facts.push_back(IntentFact{"projectName", "Project", "Website", true,
                                      IntentChoice{{{"Website", "Website"}, {"Webshop", "Webshop"}}, "Website", std::nullopt}});
    intent.params = JsonValue::of(nlohmann::json{{"start", "2026-03-11T14:00:00-04:00"}, {"billable", true}});

    struct Case {
        std::string name;
        std::string written;
        std::string expected;
    };
    const Case cases[] = {
        {"task hit", to_json_text(task),
         R"({"kind":"task","app":"riri","urn":"rerud:riri/task/t1","title":"Send slides",)"
         R"("facts":{"type":"task","done":false,"assignee":null,"meeting":null},"deepLink":null,"actions":[]})"},
        {"contact hit", to_json_text(contact),
         R"({"kind":"contact","app":"zar","urn":"rerud:riri/task/t1","title":"Send slides",)"
         R"("facts":{"type":"task","done":false,"assignee":null,"meeting":null},"deepLink":"zar://contact/c1",)"
         R"("actions":[{"actionId":"zar.knockContact","title":"Knock","titleDe":null,"titleEn":"Knock",)"
         R"("params":{"contact":"rerud:zar/contact/c1"}}]})"},
        {"command",
         to_json_text(SuiteCommand{"riri.ask@ask", "riri.ask", SuiteApp::riri, "Ask …", std::nullopt, "{}", true, true, false}),
         R"({"id":"riri.ask@ask","actionId":"riri.ask","app":"riri","title":"Ask …","client":null,"paramsJson":"{}",)"
         R"("asks":true,"running":true,"startsInBackground":false})"},
        {"intent", to_json_text(intent),
         R"({"id":"rure.addTimeEntry:0","app":"rure","actionId":"rure.addTimeEntry","title":"Add time entry","facts":[)"
         R"({"id":"start","label":"Start","value":"Mon 14:00","assumed":false},)"
         R"({"id":"projectName","label":"Project","value":"Website","assumed":true,"choice":{"options":[)"
         R"({"value":"Website","label":"Website"},{"value":"Webshop","label":"Webshop"}],"value":"Website","note":null}}],)"
         R"("params":{"billable":true,"start":"2026-03-11T14:00:00-04:00"},"adjustInApp":false})"},
        {"action result", to_json_text(SuiteActionResult{SuiteActionOutcome::timerRunning, SuiteApp::zuruz, "Website"}),
         R"({"outcome":"timerRunning","app":"zuruz","line":"Website"})"},
        {"availability", to_json_text(IntentAvailability{IntentState::needsModel, std::nullopt, "Settings › AI sessions", std::nullopt}),
         R"({"state":"needsModel","host":null,"settings":"Settings › AI sessions","reason":null})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(SuiteResults, EnumerationsUseTheirWireNames) {
    std::string apps;
    for (SuiteApp app : {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz, SuiteApp::core, SuiteApp::zar}) {
        apps += to_json_text(app);
    }
    EXPECT_EQ(apps, R"("riri""rure""zuruz""core""zar")");
    std::string states;
    for (IntentState state : {IntentState::ready, IntentState::cloud, IntentState::needsModel, IntentState::needsConsent}) {
        states += to_json_text(state);
    }
    EXPECT_EQ(states, R"("ready""cloud""needsModel""needsConsent")");
    std::string outcomes;
    for (int i = 0; i <= static_cast<int>(SuiteActionOutcome::invalidParams); ++i) {
        outcomes += to_json_text(static_cast<SuiteActionOutcome>(i));
    }
    EXPECT_EQ(outcomes,
              R"("done""failed""queued""timerRunning""notInstalled""unknownAction""notOffered""invalidParams")");
}

TEST(SuiteResults, GraphTextsThatAreNotUtf8StillGiveValidJson) {
    const JsonValue value = JsonValue::of(nlohmann::json{{"title", std::string("Caf\xe9")}});
    EXPECT_EQ(value.text, "{\"title\":\"Caf\xef\xbf\xbd\"}");
    EXPECT_TRUE(nlohmann::json::accept(value.text));
}

}  // namespace
}  // namespace rure::app::ipc
