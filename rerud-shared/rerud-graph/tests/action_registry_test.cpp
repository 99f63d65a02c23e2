#include <gtest/gtest.h>

#include <rerud/graph/action_registry.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

using nlohmann::json;

RegisteredAction action(SuiteApp app, std::string id, std::string title, std::string schema, std::string dispatch) {
    RegisteredAction a;
    a.app = app;
    a.actionId = std::move(id);
    a.title = std::move(title);
    a.paramSchemaJSON = std::move(schema);
    a.dispatchJSON = std::move(dispatch);
    a.updatedAt = graph_now();
    return a;
}

const char* kQuickTrackSchema =
    R"({"type":"object","properties":{"projectName":{"type":"string"},"description":{"type":"string"},)"
    R"("mode":{"type":"string","enum":["replace","parallel"]},"projectId":{"type":"string"}},"required":["projectName"]})";
const char* kQuickTrackDispatch =
    R"({"confirmsInApp":true,"kind":"appintent","name":"StartTimerIntent","paletteParams":{"mode":"ask"},)"
    R"("projectParam":"projectName","safe":true,"title":{"de":"Timer starten","en":"Start timer"}})";

class Palette : public testing::TempContainer {
protected:
    void SetUp() override {
        TempContainer::SetUp();
        store_.emplace(open_core());
        create_projection(SuiteApp::rure);
    }
    void engagement(const std::string& id, const std::string& title, const std::string& org_sql = "NULL") {
        sql_out(core_path(), "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES ('" + id +
                                 "','" + title + "'," + org_sql + ",'active','2025-01-01','2025-01-01');");
    }
    void time_entry(int position_from_newest, const std::string& engagement_id) {
        // Newer entries get later timestamps; position 0 is the newest of 20.
        char ts[40];
        std::snprintf(ts, sizeof ts, "2025-01-01 00:%02d:00.000", 59 - position_from_newest);
        insert_node(SuiteApp::rure, "timeentry", "t" + std::to_string(position_from_newest), "entry",
                    engagement_id.empty() ? "{}" : R"({"engagementId":")" + engagement_id + R"("})", "", ts);
    }
    std::optional<CoreStore> store_;
};

TEST_F(Palette, RegistrationReplacesRowsAndRollsBackAsAWhole) {
    auto first = std::vector<RegisteredAction>{action(SuiteApp::rure, "rure.stopTimer", "Stop timer", "{}", "{}")};
    ASSERT_TRUE(core_store::register_actions(*store_, first));
    auto again = std::vector<RegisteredAction>{action(SuiteApp::rure, "rure.stopTimer", "Stop it", "{}", R"({"safe":true})")};
    ASSERT_TRUE(core_store::register_actions(*store_, again));
    EXPECT_EQ(sql_out(core_path(), "SELECT title || '|' || dispatchJSON FROM action_registry;"), R"(Stop it|{"safe":true})");

    // A failing second statement (a NOT NULL column) leaves the registry as it was.
    sql_out(core_path(), "CREATE TRIGGER refuse BEFORE INSERT ON action_registry WHEN new.actionId = 'bad' "
                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto broken = std::vector<RegisteredAction>{action(SuiteApp::riri, "riri.ok", "Ok", "{}", "{}"),
                                                action(SuiteApp::riri, "bad", "Bad", "{}", "{}")};
    auto r = core_store::register_actions(*store_, broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), GraphError::Kind::Sqlite);
    EXPECT_EQ(sql_out(core_path(), "SELECT group_concat(actionId) FROM action_registry;"), "rure.stopTimer");
}

TEST_F(Palette, FilterAndProjectExpansion) {
    ASSERT_TRUE(core_store::register_actions(
        *store_, {action(SuiteApp::rure, "rure.quickTrack", "Start timer NOW (by project name)", kQuickTrackSchema,
                         kQuickTrackDispatch),
                  action(SuiteApp::rure, "rure.editTimeEntry", "Edit", R"({"required":["entryId"]})", "{}"),
                  action(SuiteApp::core, "core.x", "Core", "{}", R"({"safe":true})"),
                  action(SuiteApp::riri, "riri.own", "Own", "{}", R"({"safe":true})")}));
    sql_out(core_path(), "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Acme','2025-01-01','2025-01-01');");
    engagement("A", "Alpha", "'o1'");
    engagement("B", "Beta", "'missing-org'");
    engagement("C", "Gamma");
    time_entry(0, "c");  // letter case differs from the engagement id
    time_entry(1, "");
    time_entry(3, "A");
    time_entry(10, "A");

    auto reader = GraphReader::open(dir());
    auto entries = palette_actions(reader, SuiteApp::riri);
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), 3u);
    const char* ids[] = {"rure.quickTrack@C", "rure.quickTrack@A", "rure.quickTrack@B"};
    const char* titles[] = {"Gamma", "Alpha", "Beta"};
    for (std::size_t i = 0; i < 3; ++i) {
        const PaletteEntry& e = (*entries)[i];
        EXPECT_EQ(e.id, ids[i]);
        EXPECT_EQ(e.title, std::string("Start timer NOW (by project name): ") + titles[i]);
        EXPECT_EQ(e.titleDe, std::string("Timer starten: ") + titles[i]);
        EXPECT_EQ(e.params, (json{{"projectName", titles[i]}, {"projectId", e.project->id}}));
        EXPECT_EQ(e.app, SuiteApp::rure);
    }
    EXPECT_EQ((*entries)[1].project->orgName, "Acme");
    EXPECT_FALSE((*entries)[2].project->orgName);

    auto own = palette_actions(reader, SuiteApp::rure);
    ASSERT_TRUE(own);
    ASSERT_EQ(own->size(), 1u);
    EXPECT_EQ((*own)[0].id, "riri.own");
    auto summaries = palette_action_summaries(reader, SuiteApp::riri);
    ASSERT_TRUE(summaries);
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0].actionId, "rure.quickTrack");
}

// An engagement ranks by its newest time entry, not by an older one further down.
TEST_F(Palette, ProjectChoicesRankAnEngagementByItsNewestTimeEntry) {
    engagement("A", "Alpha");
    engagement("D", "Delta");
    engagement("Z", "Zulu");
    time_entry(1, "A");
    time_entry(3, "D");
    time_entry(5, "A");
    auto reader = GraphReader::open(dir());
    auto choices = project_choices(reader);
    ASSERT_TRUE(choices) << choices.error().to_string();
    std::vector<std::string> ids;
    for (const auto& c : *choices) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "D", "Z"}));
}

TEST_F(Palette, ARegistrationRowThatCannotBeReadHidesNoOtherAction) {
    ASSERT_TRUE(core_store::register_actions(*store_, {action(SuiteApp::zuruz, "zuruz.newInvoice", "New invoice", "{}",
                                                              R"({"safe":true})")}));
    // Rows another suite app wrote in shapes this version cannot read: a time as epoch
    // milliseconds, a title as a blob.
    sql_out(core_path(), "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) "
                         "VALUES ('riri.x', 'riri', 'X', '{}', '{\"safe\":true}', 1767139200000), "
                         "('riri.y', 'riri', X'4142', '{}', '{\"safe\":true}', '2025-01-01 00:00:00.000');");
    auto reader = GraphReader::open(dir());
    auto entries = palette_actions(reader, SuiteApp::rure);
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].id, "zuruz.newInvoice");
    auto summaries = palette_action_summaries(reader, SuiteApp::rure);
    ASSERT_TRUE(summaries) << summaries.error().to_string();
    ASSERT_EQ(summaries->size(), 1u);
    EXPECT_EQ((*summaries)[0].actionId, "zuruz.newInvoice");
}

PaletteCandidate candidate(SuiteApp app, const std::string& id, const std::string& schema, std::optional<std::string> project_param,
                           std::optional<std::string> ask_link) {
    RegisteredAction a = action(app, id, "Title", schema, R"({"title":{"en":"En"}})");
    return PaletteCandidate{summarize_action(a), PaletteHints{std::move(project_param), std::move(ask_link)}};
}

std::vector<std::string> ids_of(const std::vector<PaletteEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

TEST(PaletteEntries, BuildTable) {
    std::vector<ProjectChoice> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back(ProjectChoice{"p" + std::to_string(i), "P" + std::to_string(i), std::nullopt});
    const std::string expandable = R"({"properties":{"name":{"type":"string"}},"required":["name"]})";
    const std::string ask = "zuruz://new/invoice";
    struct Case {
        std::string name;
        PaletteCandidate c;
        std::vector<ProjectChoice> choices;
        std::vector<std::string> ids;
    };
    std::vector<std::string> with_ask;
    for (int i = 0; i < 25; ++i) with_ask.push_back("zuruz.a@p" + std::to_string(i));
    with_ask.push_back("zuruz.a@ask");
    const std::vector<Case> cases = {
        {"no required", candidate(SuiteApp::zuruz, "zuruz.a", "{}", std::nullopt, ask), thirty, {"zuruz.a"}},
        {"empty required", candidate(SuiteApp::zuruz, "zuruz.a", R"({"required":[]})", "name", ask), thirty, {"zuruz.a"}},
        {"required without texts", candidate(SuiteApp::zuruz, "zuruz.a", R"({"required":[1]})", std::nullopt, std::nullopt),
         {}, {"zuruz.a"}},
        {"25 of 30 then ask", candidate(SuiteApp::zuruz, "zuruz.a", expandable, "name", ask), thirty, with_ask},
        {"no projects falls to ask", candidate(SuiteApp::zuruz, "zuruz.a", expandable, "name", ask), {}, {"zuruz.a@ask"}},
        {"no projects no ask", candidate(SuiteApp::zuruz, "zuruz.a", expandable, "name", std::nullopt), {}, {}},
        {"number property", candidate(SuiteApp::zuruz, "zuruz.a", R"({"properties":{"name":{"type":"number"}},"required":["name"]})",
                                      "name", std::nullopt), thirty, {}},
        {"second required", candidate(SuiteApp::zuruz, "zuruz.a",
                                      R"({"properties":{"name":{"type":"string"}},"required":["name","x"]})", "name",
                                      std::nullopt), thirty, {}},
        {"ask of other app", candidate(SuiteApp::riri, "riri.a", expandable, std::nullopt, ask), {}, {}},
        {"ask with space", candidate(SuiteApp::zuruz, "zuruz.a", expandable, std::nullopt, "zuruz://a b"), {}, {}},
        {"ask bare scheme", candidate(SuiteApp::zuruz, "zuruz.a", expandable, std::nullopt, "zuruz://"), {}, {}},
        {"ask too long", candidate(SuiteApp::zuruz, "zuruz.a", expandable, std::nullopt, "zuruz://" + std::string(505, 'a')),
         {}, {}},
        {"ask 512", candidate(SuiteApp::zuruz, "zuruz.a", expandable, std::nullopt, "zuruz://" + std::string(504, 'a')), {},
         {"zuruz.a@ask"}},
        {"ask control", candidate(SuiteApp::zuruz, "zuruz.a", expandable, std::nullopt, "zuruz://a\u0085b"), {}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids_of(build_palette_entries({c.c}, c.choices)), c.ids) << c.name;
    }
    auto asked = build_palette_entries({candidate(SuiteApp::zuruz, "zuruz.a", expandable, std::nullopt, ask)}, {});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "Title \u2026");
    EXPECT_EQ(asked[0].titleEn, "En \u2026");
    EXPECT_FALSE(asked[0].titleDe);
    EXPECT_EQ(asked[0].askLink, ask);
    EXPECT_TRUE(asked[0].params.empty());

    // The project's id goes along only where the schema takes it as text.
    const std::string numbered_id =
        R"({"properties":{"name":{"type":"string"},"projectId":{"type":"number"}},"required":["name"]})";
    auto numbered = build_palette_entries({candidate(SuiteApp::zuruz, "zuruz.a", numbered_id, "name", std::nullopt)},
                                          {thirty[0]});
    ASSERT_EQ(numbered.size(), 1u);
    EXPECT_EQ(numbered[0].params, (json{{"name", "P0"}}));
}

TEST(PaletteEntries, MergeMissingParams) {
    const json defaults{{"mode", "ask"}};
    struct Case {
        json params;
        json expected;
    };
    for (const Case& c : {Case{json::object(), json{{"mode", "ask"}}}, Case{json{{"mode", "  "}}, json{{"mode", "ask"}}},
                          Case{json{{"mode", "replace"}}, json{{"mode", "replace"}}},
                          Case{json{{"mode", nullptr}}, json{{"mode", nullptr}}}, Case{json{{"mode", 3}}, json{{"mode", 3}}}}) {
        json p = c.params;
        merge_missing_params(p, defaults);
        EXPECT_EQ(p, c.expected) << c.params.dump();
    }
}

}  // namespace
}  // namespace rerud::graph
