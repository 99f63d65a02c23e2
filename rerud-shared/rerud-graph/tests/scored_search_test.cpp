#include <gtest/gtest.h>

#include <rerud/graph/graph_reader.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

class ScoredSearch : public testing::TempContainer {
protected:
    std::vector<std::string> ids(std::string_view query, std::uint64_t limit = 30,
                                 const std::vector<std::string>& excluded = {}) {
        auto reader = GraphReader::open(dir());
        auto nodes = reader.search_scored(query, limit, excluded);
        EXPECT_TRUE(nodes) << (nodes ? "" : nodes.error().to_string());
        std::vector<std::string> out;
        if (nodes) {
            for (const auto& n : *nodes) out.push_back(n.urn.id);
        }
        return out;
    }
};

TEST_F(ScoredSearch, QueryWordsArePrefixTermsOfTheFirstEightWords) {
    create_projection(SuiteApp::riri);
    const std::string long_word(70, 'x');
    insert_node(SuiteApp::riri, "meeting", "eight", "Eight", "{}", "alpha bravo charlie delta echo foxtrot golf hotel");
    insert_node(SuiteApp::riri, "meeting", "mail", "Mail", "{}", "easy mailing list");
    insert_node(SuiteApp::riri, "meeting", "long", "Long", "{}", long_word + " tail");
    insert_node(SuiteApp::riri, "meeting", "cut", "Cut", "{}", "zzz wordatthecutpointlong");

    struct Case {
        std::string query;
        std::vector<std::string> ids;
    };
    // 247 blanks, then a word whose 9th letter is the 256th character: only "wordatthe" counts.
    const std::string at_cut = std::string(247, ' ') + "wordattheNOTHERE";
    const std::vector<Case> cases = {
        {"alpha bravo charlie delta echo foxtrot golf hotel india juliett", {"eight"}},
        {"alp bra", {"eight"}},
        {"alpha india", {}},
        {"e-mail", {"mail"}},
        {long_word, {"long"}},
        {long_word + "yyyy", {"long"}},  // cut to its first 64 letters
        {at_cut, {"cut"}},
        {"\"alpha\" * : ( ) NEAR(", {}},
        {"\"alpha*\":()", {"eight"}},
        {" ,.;!? ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.query;
}

TEST_F(ScoredSearch, MergesAppsByScoreAndEqualScoresKeepTheAppOrder) {
    for (auto app : {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz}) create_projection(app);
    insert_node(SuiteApp::rure, "timeentry", "same-rure", "Same", "{}", "website launch");
    insert_node(SuiteApp::riri, "meeting", "same-riri", "Same", "{}", "website launch");
    insert_node(SuiteApp::zuruz, "invoice", "best", "Best", "{}", "website website website");
    insert_node(SuiteApp::zuruz, "invoice", "weak", "Weak", "{}",
                "website with a great many other words that dilute the match considerably here");
    EXPECT_EQ(ids("website", 30), (std::vector<std::string>{"best", "same-riri", "same-rure", "weak"}));
    EXPECT_EQ(ids("website", 2), (std::vector<std::string>{"best", "same-riri"}));
    EXPECT_EQ(ids("website", 0), std::vector<std::string>{});
}

TEST_F(ScoredSearch, ExcludedTypesNeverTakeTheLimitsPlace) {
    create_projection(SuiteApp::riri);
    insert_node(SuiteApp::riri, "task", "task", "Task", "{}", "budget budget budget");
    insert_node(SuiteApp::riri, "decision", "decision", "Decision", "{}", "budget budget");
    insert_node(SuiteApp::riri, "meeting", "m1", "M1", "{}", "budget review");
    insert_node(SuiteApp::riri, "meeting", "m2", "M2", "{}", "budget review of the whole quarter");
    EXPECT_EQ(ids("budget", 1), std::vector<std::string>{"task"});
    EXPECT_EQ(ids("budget", 2, {"task", "decision"}), (std::vector<std::string>{"m1", "m2"}));
}

TEST_F(ScoredSearch, SkipsRowsWithoutAValidUrnAndFailsOnADamagedIndex) {
    create_projection(SuiteApp::riri);
    create_projection(SuiteApp::zar);
    insert_node(SuiteApp::riri, "meeting", "ok", "Ok", "{}", "planning");
    sql_out(projection_path(SuiteApp::riri),
            "INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, updatedAt) "
            "VALUES ('not a urn','meeting','riri','x','{}','planning','2025-01-01 00:00:00');");
    EXPECT_EQ(ids("planning"), std::vector<std::string>{"ok"});

    sql_out(projection_path(SuiteApp::zar), "DROP TABLE nodes_fts;");
    auto reader = GraphReader::open(dir());
    EXPECT_FALSE(reader.search_scored("planning", 30, {}).has_value());
    // A query without a word touches no database, so even a damaged one answers empty.
    auto empty = reader.search_scored("--", 30, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace rerud::graph
