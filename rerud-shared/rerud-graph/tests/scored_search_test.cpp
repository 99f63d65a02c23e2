#include <gtest/gtest.h>

#include <rerud/graph/fts_query.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/sqlite/sqlite.hpp>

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
    insert_node(SuiteApp::riri, "meeting", "edge", "Edge", "{}", std::string(63, 'x') + "b");
    insert_node(SuiteApp::riri, "meeting", "cut", "Cut", "{}", "zzz wordatthecutpointlong");
    insert_node(SuiteApp::riri, "meeting", "umlaut", "Umlaut", "{}", "M\u00fcller");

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
        // The 64th letter still counts, the 65th no longer.
        {std::string(64, 'x') + "c", {"long"}},
        {at_cut, {"cut"}},
        {"\"alpha\" * : ( ) NEAR(", {}},
        {"\"alpha*\":()", {"eight"}},
        {"Mu\u0308ller", {"umlaut"}},  // the vowel and a combining mark: one word, as "ü" is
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

// The ranking as one SQL statement per projection gives it (the merge of the projections'
// lists by score, equal scores in projection order and, within one, in SQL's order): many equal
// scores across types, excluded types, rows whose urn is no URN or whose type is no text, and
// index rows without a node.
TEST_F(ScoredSearch, EqualsTheRankedQueryOfEveryProjection) {
    const SuiteApp apps[] = {SuiteApp::riri, SuiteApp::rure, SuiteApp::zar};
    for (SuiteApp app : apps) {
        create_projection(app);
        std::string sql = "BEGIN;";
        for (int i = 0; i < 60; ++i) {
            const char* type = std::vector<const char*>{"meeting", "task", "decision", "call"}[i % 4];
            const std::string id = std::string(suite_app_name(app)) + std::to_string(i);
            const std::string urn = i % 13 == 5 ? "no urn " + id : "rerud:" + std::string(suite_app_name(app)) + "/" + type + "/" + id;
            const char* text = i % 3 == 0 ? "budget review" : (i % 3 == 1 ? "budget" : "review of the budget plan");
            sql += "INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, updatedAt) VALUES ('" + urn + "'," +
                   (i % 17 == 3 ? "CAST('task' AS BLOB)" : "'" + std::string(type) + "'") + ",'" +
                   std::string(suite_app_name(app)) + "','T','{}','" + text + "','2025-01-01');";
        }
        sql += "INSERT INTO nodes_fts(rowid, searchText) VALUES (100000, 'budget review');COMMIT;";
        sql_out(projection_path(app), sql);
    }
    auto ranked_query = [&](std::string_view query, std::uint64_t limit, const std::vector<std::string>& excluded) {
        struct Hit {
            std::string id;
            double score;
        };
        std::vector<Hit> hits;
        const auto match = suite_search::fts_query(query);
        if (!match) return std::vector<std::string>();
        std::string types = "[";
        for (const auto& t : excluded) types += (types.size() > 1 ? ",\"" : "\"") + t + "\"";
        types += "]";
        for (SuiteApp app : apps) {
            auto conn = sqlite::Connection::open(projection_path(app), sqlite::Connection::kReadOnly);
            EXPECT_TRUE(conn);
            auto stmt = conn->prepare(
                "SELECT n.urn, bm25(nodes_fts) AS score FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid "
                "WHERE nodes_fts MATCH ?1 AND n.type NOT IN (SELECT value FROM json_each(?3)) ORDER BY score ASC LIMIT ?2");
            EXPECT_TRUE(stmt && stmt->bind_all(*match, static_cast<std::int64_t>(limit), types));
            while (stmt->step().value_or(false)) {
                if (auto urn = Urn::parse(stmt->column_text_view(0))) hits.push_back({urn->id, stmt->column_double(1)});
            }
        }
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.score < b.score; });
        std::vector<std::string> out;
        for (std::size_t i = 0; i < hits.size() && i < limit; ++i) out.push_back(hits[i].id);
        return out;
    };
    const std::vector<std::vector<std::string>> exclusions = {{}, {"task", "decision"}, {"meeting"}};
    for (const char* query : {"budget", "review", "bud pla", "nothing"}) {
        for (std::uint64_t limit : {0, 1, 4, 19, 20, 21, 45, 1000}) {
            for (const auto& excluded : exclusions) {
                EXPECT_EQ(ids(query, limit, excluded), ranked_query(query, limit, excluded))
                    << query << " limit " << limit << " excluding " << excluded.size();
            }
        }
    }
}

}  // namespace
}  // namespace rerud::graph
