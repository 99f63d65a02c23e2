// The app's registry rows as other apps read them, their registration in the core store,
// and the titles and parameter summaries of the confirmation dialog.
#include <nlohmann/json.hpp>

#include <rerud/graph/core_store.hpp>
#include <rure/rerud/sync/actions_registry.hpp>
#include <rure/rerud/worker/execute.hpp>

#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;
using sync::actions_registry::registry_entries;

TEST(ActionsRegistryTest, TheSixRowsCarryTheirDispatchTextsByteForByte) {
    const auto rows = registry_entries(graph::graph_now());
    const std::pair<const char*, const char*> expected[] = {
        {"rure.quickTrack",
         R"({"confirmsInApp":true,"kind":"appintent","name":"StartTimerIntent","paletteParams":{"mode":"ask"},"projectParam":"projectName","safe":true,"title":{"de":"Timer starten","en":"Start timer"}})"},
        {"rure.startTimer",
         R"({"confirmsInApp":true,"kind":"appintent","name":"StartTimerIntent","title":{"de":"Timer für Projekt starten","en":"Start timer for project"}})"},
        {"rure.stopTimer",
         R"({"confirmsInApp":true,"kind":"appintent","name":"StopTimerIntent","safe":true,"title":{"de":"Timer stoppen","en":"Stop timer"}})"},
        {"rure.addTimeEntry",
         R"({"confirmsInApp":true,"kind":"appintent","name":"AddTimeEntryIntent","safe":true,"title":{"de":"Zeit nachtragen","en":"Add time entry"}})"},
        {"rure.createProject",
         R"({"confirmsInApp":true,"kind":"worker","name":"createProject","safe":true,"title":{"de":"Projekt anlegen","en":"Create project"}})"},
        {"rure.editTimeEntry",
         R"({"confirmsInApp":true,"kind":"appintent","name":"EditTimeEntryIntent","title":{"de":"Zeiteintrag bearbeiten","en":"Edit time entry"}})"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].actionId, expected[i].first);
        EXPECT_EQ(rows[i].dispatchJSON, expected[i].second) << rows[i].actionId;
        EXPECT_EQ(rows[i].app, graph::SuiteApp::rure);
    }
    EXPECT_EQ(rows[0].title, "Start timer NOW (by project name)");
}

TEST(ActionsRegistryTest, SchemasAreJsonObjectsAndStopTimerAsksForAnExplicitTarget) {
    for (const auto& row : registry_entries(graph::graph_now())) {
        const auto schema = nlohmann::json::parse(row.paramSchemaJSON, nullptr, false);
        ASSERT_TRUE(schema.is_object()) << row.actionId;
        EXPECT_EQ(schema["type"], "object") << row.actionId;
        EXPECT_TRUE(schema["properties"].is_object()) << row.actionId;
    }
    const auto stop = nlohmann::json::parse(registry_entries(graph::graph_now())[2].paramSchemaJSON);
    EXPECT_EQ(stop["properties"]["all"]["type"], "boolean");
    EXPECT_FALSE(stop.contains("required"));
    const auto quick = nlohmann::json::parse(registry_entries(graph::graph_now())[0].paramSchemaJSON);
    EXPECT_EQ(quick["properties"]["mode"]["enum"], nlohmann::json::parse(R"(["replace","parallel"])"));
    EXPECT_NE(quick["description"].get<std::string>().find("mode=\"replace\""), std::string::npos);
}

TEST(ActionsRegistryTest, RegisteringTwiceKeepsOneRowPerActionWithTheLaterTime) {
    TempDir dir;
    const fs::path container = dir.path() / "rerud";
    auto core = graph::CoreStore::open(container);
    ASSERT_TRUE(core);
    auto service = sync::SuiteSync::create(container, nullptr, nullptr);
    service->register_actions(*core);
    const std::string first = sqlite3(container / "core.sqlite", "SELECT max(updatedAt) FROM action_registry");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    service->register_actions(*core);
    EXPECT_EQ(sqlite3(container / "core.sqlite", "SELECT count(*), count(DISTINCT actionId), min(app) FROM action_registry"),
              "6|6|rure");
    EXPECT_GT(sqlite3(container / "core.sqlite", "SELECT min(updatedAt) FROM action_registry"), first);
}

TEST(ActionsRegistryTest, DescribeActionGivesTheTitleOfTheLanguageAndAParameterSummary) {
    struct Case {
        const char* id;
        const char* language;
        const char* title;
    };
    const Case cases[] = {
        {"rure.stopTimer", "de", "Timer stoppen"},    {"rure.stopTimer", "en", "Stop timer"},
        {"rure.stopTimer", "fr", "Stop timer"},       {"rure.stopTimer", "de-DE", "Stop timer"},
        {"rure.unknown", "de", "rure.unknown"},
    };
    for (const Case& c : cases) EXPECT_EQ(worker::describe_action(c.id, "{}", c.language).first, c.title) << c.language;

    EXPECT_EQ(worker::describe_action("rure.quickTrack", R"({"projectName":"Website","mode":"ask"})", "de").second,
              "mode: ask\nprojectName: Website");
    const std::string long_value(300, 'x');
    EXPECT_EQ(worker::describe_action("rure.quickTrack", "{\"a\":\"" + long_value + "\"}", "en").second,
              "a: " + std::string(120, 'x') + "\xE2\x80\xA6");
    EXPECT_EQ(worker::describe_action("rure.quickTrack",
                                      R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10})", "en")
                  .second,
              "a: 1\nb: 2\nc: 3\nd: 4\ne: 5\nf: 6\ng: 7\nh: 8\n\xE2\x80\xA6 (+2)");
    EXPECT_EQ(worker::describe_action("rure.quickTrack", "[1,2]", "en").second, "");
}

// The user allows what the dialog shows: a request's own keys and values cannot add lines to
// the question or turn its text around, whichever member they sit in.
TEST(ActionsRegistryTest, DescribeActionShowsEachParameterOnItsOwnLineAsItRuns) {
    struct Case {
        const char* what;
        std::string params;
        std::string summary;
    };
    const Case cases[] = {
        {"line feed in a key",
         "{\"entryId\":\"E1\",\"notes\\nstart: 2025-03-01T09:00:00Z\\nx\":\"\",\"start\":\"2019-01-01T00:00:00Z\"}",
         "entryId: E1\nnotesstart: 2025-03-01T09:00:00Zx: \nstart: 2019-01-01T00:00:00Z"},
        {"carriage return and tab in a key", "{\"all\\r\\tentryId: E1\":true}", "allentryId: E1: true"},
        {"right-to-left override in a value", "{\"entryId\":\"\\u202E1E\"}", "entryId: 1E"},
        {"isolate and zero-width space in a key", "{\"ent\\u2066ry\\u200BId\":\"E1\"}", "entryId: E1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(worker::describe_action("rure.editTimeEntry", c.params, "en").second, c.summary) << c.what;
    }
}

}  // namespace
}  // namespace rure::rerud::testing
