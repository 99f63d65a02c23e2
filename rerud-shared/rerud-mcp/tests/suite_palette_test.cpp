#include <gtest/gtest.h>

#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/urn.hpp>
#include <rerud/mcp/suite_palette.hpp>

#include "suite_fixture.hpp"

namespace rerud::mcp::suite_palette {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::graph::SuiteApp;
using Outcome = SuiteActionOutcome;
using action_dispatcher::InvokeOutcome;

class PaletteTest : public testing::SuiteFixture {};

TEST(PaletteInvokeTest, IdsAndSizesAreCheckedBeforeTheGraph) {
    const std::string limit(kMaxParamsBytes - 2, ' ');
    struct Row {
        std::string action;
        std::string params;
        std::optional<SuiteActionResult> result;  // none: the missing container's text
    };
    const Row rows[] = {
        {"rure.addTimeEntry", "{}", SuiteActionResult{Outcome::unknownAction, SuiteApp::core, std::nullopt}},
        {"nodot", "{}", SuiteActionResult{Outcome::unknownAction, SuiteApp::core, std::nullopt}},
        {"core.x", "{}", SuiteActionResult{Outcome::unknownAction, SuiteApp::core, std::nullopt}},
        {"mail.send", "{}", SuiteActionResult{Outcome::unknownAction, SuiteApp::core, std::nullopt}},
        {"zuruz.a", "{" + limit + " }", SuiteActionResult{Outcome::invalidParams, SuiteApp::zuruz, "params too large"}},
        {"zuruz.a", "{" + limit + "}", std::nullopt},
    };
    for (const auto& row : rows) {
        auto result = invoke(std::nullopt, SuiteApp::rure, row.action, row.params, "Suite unavailable");
        if (row.result) {
            ASSERT_TRUE(result) << row.action;
            EXPECT_EQ(*result, *row.result) << row.action << " " << row.params.size();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), "Suite unavailable");
        }
    }
    EXPECT_EQ(to_json(SuiteActionResult{Outcome::invalidParams, SuiteApp::zuruz, "params too large"}).dump(),
              R"({"outcome":"invalidParams","app":"zuruz","line":"params too large"})");
}

TEST(PaletteOutcomeTest, DispatcherOutcomesBecomeShortResults) {
    const auto done = [](json result) {
        InvokeOutcome o;
        o.kind = InvokeOutcome::Kind::Done;
        o.result = std::move(result);
        return o;
    };
    const auto of = [](InvokeOutcome::Kind kind, std::string message = {}) {
        InvokeOutcome o;
        o.kind = kind;
        o.message = std::move(message);
        return o;
    };
    const std::pair<InvokeOutcome, SuiteActionResult> rows[] = {
        {done({{"asking", true}, {"reason", "timerRunning"}, {"running", "Website 0:42"}}),
         {Outcome::timerRunning, SuiteApp::zuruz, "Website 0:42"}},
        {done({{"asking", true}, {"reason", "timerRunning"}, {"running", 3}}), {Outcome::timerRunning, SuiteApp::zuruz, std::nullopt}},
        {done({{"asking", false}, {"reason", "timerRunning"}, {"dialog", "Saved"}}), {Outcome::done, SuiteApp::zuruz, "Saved"}},
        {done(json("ok")), {Outcome::done, SuiteApp::zuruz, std::nullopt}},
        {of(InvokeOutcome::Kind::Failed, "no draft"), {Outcome::failed, SuiteApp::zuruz, "no draft"}},
        {of(InvokeOutcome::Kind::Queued), {Outcome::queued, SuiteApp::zuruz, std::nullopt}},
        {of(InvokeOutcome::Kind::NotInstalled), {Outcome::notInstalled, SuiteApp::zuruz, std::nullopt}},
        {of(InvokeOutcome::Kind::UnknownAction), {Outcome::unknownAction, SuiteApp::zuruz, std::nullopt}},
        {of(InvokeOutcome::Kind::NotOffered), {Outcome::notOffered, SuiteApp::zuruz, std::nullopt}},
        {of(InvokeOutcome::Kind::InvalidParams, "params must be a JSON object"),
         {Outcome::invalidParams, SuiteApp::zuruz, "params must be a JSON object"}},
    };
    for (const auto& [dispatched, expected] : rows) {
        EXPECT_EQ(outcome(SuiteApp::zuruz, dispatched), expected) << outcome_name(expected.outcome);
    }
}

TEST_F(PaletteTest, CommandsListInstalledAppsInTheUiLanguage) {
    register_action(SuiteApp::zuruz, "zuruz.draft", "{}", R"({"safe":true,"title":{"en":"Draft invoice"}})", "Draft");
    register_action(SuiteApp::zuruz, "zuruz.plain", "{}", R"({"safe":true,"paletteParams":{"b":1,"a":"x"}})", "Plain");
    register_action(SuiteApp::riri, "riri.ask", R"({"required":["topic"]})", R"({"safe":true,"askLink":"riri://ask"})",
                    "Ask");
    register_action(SuiteApp::zar, "zar.knock", "{}", R"({"safe":true})", "Knock");  // not installed
    register_action(SuiteApp::rure, "rure.own", "{}", R"({"safe":true})", "Own");
    stub_app(SuiteApp::zuruz, "zuruz", "");
    stub_app(SuiteApp::riri, "riri", "");
    auto presence = rerud::graph::AppRegistry::register_app(container, SuiteApp::riri, dir / "bin" / "riri", "1");
    ASSERT_TRUE(presence);

    auto german = commands(container, SuiteApp::rure, "de");
    ASSERT_TRUE(german) << german.error();
    std::vector<std::string> lines;
    for (const auto& command : *german) lines.push_back(to_json(command).dump());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"({"id":"riri.ask@ask","actionId":"riri.ask","app":"riri","title":"Ask …","client":null,"paramsJson":"{}","asks":true,"running":true,"startsInBackground":false})",
                         R"({"id":"zuruz.draft","actionId":"zuruz.draft","app":"zuruz","title":"Draft invoice","client":null,"paramsJson":"{}","asks":false,"running":false,"startsInBackground":true})",
                         R"({"id":"zuruz.plain","actionId":"zuruz.plain","app":"zuruz","title":"Plain","client":null,"paramsJson":"{}","asks":false,"running":false,"startsInBackground":true})",
                     }));
    auto ask = ask_link(container, SuiteApp::rure, "riri.ask@ask");
    ASSERT_TRUE(ask);
    EXPECT_EQ(*ask, std::optional<std::string>("riri://ask"));
    EXPECT_EQ(ask_link(container, SuiteApp::rure, "riri.unknown").value(), std::nullopt);
    EXPECT_EQ(ask_link(container, SuiteApp::rure, "zuruz.draft").value(), std::nullopt);
}

// Other suite apps write their rows as they like; a row is run by the app its action id begins
// with, so a command whose id names another app, or none, is not listed: running it could only
// be refused or be reported under the wrong app. Its ask entry opens the link and stays.
TEST_F(PaletteTest, CommandsListOnlyWhatTheirIdRunsUnderTheRowsApp) {
    register_action(SuiteApp::riri, "riri.open", "{}", R"({"safe":true})", "Open");
    register_action(SuiteApp::riri, "Riri.open", "{}", R"({"safe":true})", "Open (capital)");
    register_action(SuiteApp::riri, "zuruz.x", "{}", R"({"safe":true})", "Another app's id");
    register_action(SuiteApp::riri, "rure.y", "{}", R"({"safe":true})", "The requesting app's id");
    register_action(SuiteApp::riri, "nodot", "{}", R"({"safe":true})", "No app in the id");
    register_action(SuiteApp::riri, "Riri.ask", R"({"required":["topic"]})", R"({"safe":true,"askLink":"riri://ask"})",
                    "Ask");
    stub_app(SuiteApp::riri, "riri", "");
    stub_app(SuiteApp::zuruz, "zuruz", "");

    auto listed = commands(container, SuiteApp::rure, "en");
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> ids;
    for (const auto& command : *listed) {
        ids.push_back(command.id);
        if (command.asks) continue;
        // What is listed passes the id checks of running it, under the app it is listed for.
        auto run = invoke(std::nullopt, SuiteApp::rure, command.actionId, command.paramsJson, "Suite unavailable");
        EXPECT_FALSE(run) << command.id << " " << outcome_name(run->outcome);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"Riri.ask@ask", "riri.open"}));
    EXPECT_EQ(ask_link(container, SuiteApp::rure, "Riri.ask@ask").value(), std::optional<std::string>("riri://ask"));
}

TEST_F(PaletteTest, SearchSkipsOverLongQueries) {
    const std::string long_query(kMaxQueryChars + 1, 'a');
    auto none = search(dir / "no-container", SuiteApp::rure, long_query);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    std::string umlauts;
    for (std::size_t i = 0; i < kMaxQueryChars; ++i) umlauts += "\u00e4";
    EXPECT_TRUE(search(container, SuiteApp::rure, umlauts));
    auto recent = search(container, SuiteApp::rure, "   ");
    ASSERT_TRUE(recent) << recent.error();

    // The limit counts characters, not bytes: a word in another script, padded to the limit,
    // is still searched, and one character more finds nothing.
    auto projection = rerud::graph::ProjectionStore::open(container, SuiteApp::riri);
    ASSERT_TRUE(projection) << projection.error().to_string();
    auto urn = rerud::graph::Urn::parse("rerud:riri/meeting/m1");
    ASSERT_TRUE(urn);
    rerud::graph::GraphNode node(*urn, "\u0411\u044e\u0434\u0436\u0435\u0442", rerud::graph::graph_now());
    node.timestamp = rerud::graph::graph_now();
    ASSERT_TRUE(projection->upsert_node_unguarded(node));
    const std::string word = "\u0431\u044e\u0434\u0436\u0435\u0442";
    struct Row {
        std::size_t padding;
        std::size_t hits;
    };
    for (const Row row : {Row{kMaxQueryChars - 6, 1}, Row{kMaxQueryChars - 5, 0}}) {
        const std::string query = word + std::string(row.padding, ' ');
        auto hits = search(container, SuiteApp::rure, query);
        ASSERT_TRUE(hits) << hits.error();
        EXPECT_EQ(hits->size(), row.hits) << query.size() << " bytes";
    }
}

// What a user types into the palette reaches the suite's full-text indexes as plain words: the
// characters and words of FTS5's query syntax, LIKE's wildcards, marks, capitals beyond ASCII and
// other scripts find what the words find and never fail the search with a query error.
TEST_F(PaletteTest, TypedQueriesFindMeetingsByTheirWordsAsPlainText) {
    auto projection = rerud::graph::ProjectionStore::open(container, SuiteApp::riri);
    ASSERT_TRUE(projection) << projection.error().to_string();
    const std::vector<std::string> titles = {
        "O'Brien budget review",
        "Caf\u00e9 M\u00fcller",
        "\u0130stanbul \u00c9COLE offsite",
        "\u5317\u4eac\u4f1a\u8bae",
        "\u0627\u062c\u062a\u0645\u0627\u0639 \u0627\u0644\u0641\u0631\u064a\u0642",
        "Stra\u00dfe survey",
        "100% done C++ (v2)",
    };
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto urn = rerud::graph::Urn::parse("rerud:riri/meeting/m" + std::to_string(i));
        ASSERT_TRUE(urn);
        rerud::graph::GraphNode node(*urn, titles[i], rerud::graph::graph_now());
        node.timestamp = rerud::graph::graph_now() - std::chrono::minutes(i);
        ASSERT_TRUE(projection->upsert_node_unguarded(node));
    }
    const std::string budget = titles[0];
    const std::string cafe = titles[1];
    const std::string istanbul = titles[2];
    struct Case {
        std::string query;
        std::vector<std::string> found;  // meeting titles, best first
    };
    const std::vector<Case> cases = {
        // Syntax characters alone are no words: nothing is found, and the recent list is not offered.
        {"\"", {}},
        {"*", {}},
        {":", {}},
        {"()", {}},
        {"%", {}},
        {"_", {}},
        {"\\", {}},
        {"\U0001F642", {}},
        // Around a word they are blanks.
        {"\"budget", {budget}},
        {"budget\"", {budget}},
        {"^budget", {budget}},
        {"-budget +review", {budget}},
        {"(budget)", {budget}},
        {"{budget review}", {budget}},
        {"bud%", {budget}},
        {"bud_", {budget}},
        {"O'Brien", {budget}},
        {"\U0001F469\u200D\U0001F4BB budget", {budget}},
        {"budget\nreview", {budget}},
        {"budget ", {budget}},
        {"b", {budget}},
        {"C++ (v2)", {titles[6]}},
        {"100%", {titles[6]}},
        // Operator words are words to be found like any other.
        {"budget AND review", {}},
        {"budget OR nothing", {}},
        {"NOT budget", {}},
        {"NEAR(budget review)", {}},
        {"title:budget", {}},
        // Marks and capitals fold as the index folds them.
        {"cafe", {cafe}},
        {"CAF\u00c9", {cafe}},
        {"mu\u0308ller", {cafe}},
        {"ecole", {istanbul}},
        {"\u00e9cole", {istanbul}},
        {"istanbul", {istanbul}},
        {"\u0130STANBUL", {istanbul}},
        {"stra\u00dfe", {titles[5]}},
        {"\u5317\u4eac", {titles[3]}},
        {"\u0627\u0644\u0641\u0631\u064a\u0642", {titles[4]}},
        {std::string(kMaxQueryChars, 'x'), {}},
    };
    for (const auto& c : cases) {
        auto hits = search(container, SuiteApp::rure, c.query);
        ASSERT_TRUE(hits) << c.query << ": " << hits.error();
        std::vector<std::string> found;
        for (const auto& hit : *hits) {
            EXPECT_EQ(hit.kind, "meeting") << c.query;
            found.push_back(hit.title);
        }
        EXPECT_EQ(found, c.found) << c.query;
    }
    // Blanks alone ask for the recent list, newest first.
    auto recent = search(container, SuiteApp::rure, " \t\n");
    ASSERT_TRUE(recent) << recent.error();
    std::vector<std::string> listed;
    for (const auto& hit : *recent) listed.push_back(hit.title);
    EXPECT_EQ(listed, titles);
}

}  // namespace
}  // namespace rerud::mcp::suite_palette
