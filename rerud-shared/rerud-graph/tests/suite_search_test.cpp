#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

#include <sqlite3.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/suite_search.hpp>

#include "graph2_fixture.hpp"

namespace rerud::graph {
namespace {

using namespace std::chrono;
namespace ss = suite_search;

TEST(SearchTerms, DatesAndAmounts) {
    EXPECT_EQ(ss::date_terms(std::string("2025-03-14T09:30:00Z")), (std::vector<std::string>{"2025-03-14", "14.03.2025"}));
    EXPECT_EQ(ss::date_terms(std::string("2025-03-14")), (std::vector<std::string>{"2025-03-14", "14.03.2025"}));
    EXPECT_TRUE(ss::date_terms(std::string("2025-3-14")).empty());
    EXPECT_TRUE(ss::date_terms(std::string("2025/03/14")).empty());
    EXPECT_TRUE(ss::date_terms(std::string("2025-03-1\xC3\xA4")).empty());
    EXPECT_TRUE(ss::date_terms(std::string("2025-03-14\x80")).empty());  // byte 10 is no character start
    EXPECT_TRUE(ss::date_terms(std::nullopt).empty());
    EXPECT_EQ(ss::amount_terms(123456), (std::vector<std::string>{"1234,56", "1.234,56", "1234.56"}));
    EXPECT_EQ(ss::amount_terms(-5), (std::vector<std::string>{"-0,05", "-0,05", "-0.05"}));
    EXPECT_EQ(ss::amount_terms(123456789012), (std::vector<std::string>{"1234567890,12", "1.234.567.890,12", "1234567890.12"}));
    EXPECT_EQ(ss::amount_terms(INT64_MIN)[2], "-92233720368547758.08");
    EXPECT_TRUE(ss::amount_terms(std::nullopt).empty());
    EXPECT_EQ(ss::clamp_limit(0), 1u);
    EXPECT_EQ(ss::clamp_limit(80), 50u);
    EXPECT_EQ(ss::clamp_limit(7), 7u);
}

TEST(SearchKinds, OfIsExact) {
    EXPECT_EQ(search_kind_of(SuiteApp::riri, "decision"), SearchKind::decision);
    EXPECT_EQ(search_kind_of(SuiteApp::zuruz, "expense"), SearchKind::expense);
    EXPECT_FALSE(search_kind_of(SuiteApp::zuruz, "meeting"));
    EXPECT_FALSE(search_kind_of(SuiteApp::riri, "Meeting"));
}

class Search : public testing::TempContainer {
protected:
    void SetUp() override {
        TempContainer::SetUp();
        core_.emplace(open_core());
        for (SuiteApp app : {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz, SuiteApp::zar}) create_projection(app);
    }
    std::vector<std::string> urns(const std::vector<SuiteSearchHit>& hits) {
        std::vector<std::string> out;
        for (const auto& h : hits) out.push_back(h.urn);
        return out;
    }
    static std::vector<nlohmann::ordered_json> encoded(const std::vector<SuiteSearchHit>& hits) {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& h : hits) out.push_back(to_json(h));
        return out;
    }
    // The hits of a fresh reader; the palette's searcher, kept across the test's calls and
    // writes, must answer the same.
    std::vector<SuiteSearchHit> search(std::string_view q, SuiteApp exclude = SuiteApp::rure, std::uint64_t limit = 3) {
        auto reader = GraphReader::open(dir());
        auto hits = ss::search(reader, q, exclude, limit);
        EXPECT_TRUE(hits) << hits.error().to_string();
        if (!hits) return {};
        if (!searcher_) searcher_.emplace(dir());
        auto kept = searcher_->search(q, exclude, limit);
        EXPECT_TRUE(kept) << kept.error().to_string();
        if (kept) {
            EXPECT_EQ(encoded(*kept), encoded(*hits)) << q;
        }
        return *hits;
    }
    std::optional<CoreStore> core_;
    std::optional<ss::SuiteSearcher> searcher_;
};

// Props texts and integers of expenses and time entries read as the JSON document reads: plain
// texts and every other form (escapes, repeated keys, numbers that are no integer, broken JSON).
TEST_F(Search, PropsOfExpensesAndTimeEntriesReadAsJson) {
    struct Case {
        const char* name;
        const char* title;
        const char* props;
        const char* fields;
        std::optional<std::int64_t> cents;
        std::optional<std::string> date;
    };
    const Case cases[] = {
        {"plain", "T", R"({"vendorName":"Bahn","grossCents":4590,"expenseDate":"2025-03-14"})",
         "T Bahn 45,90 45,90 45.90 2025-03-14 14.03.2025", 4590, "2025-03-14"},
        {"escaped text", "T", R"({"vendorName":"B\u00e4hn","category":"a\"b"})", "T B\xC3\xA4hn a\"b", {}, {}},
        {"repeated key, the last counts", "T", R"({"grossCents":1,"grossCents":250})", "T 2,50 2,50 2.50", 250, {}},
        {"fraction", "T", R"({"grossCents":45.9})", "T", {}, {}},
        {"beyond i64", "T", R"({"grossCents":9223372036854775808})", "T", {}, {}},
        {"i64 min", "T", R"({"grossCents":-9223372036854775808})",
         "T -92233720368547758,08 -92.233.720.368.547.758,08 -92233720368547758.08", INT64_MIN, {}},
        {"broken JSON", "T", R"({"vendorName":"Bahn")", "T", {}, {}},
        {"no object", "T", R"(["Bahn"])", "T", {}, {}},
        {"date of another type", "T", R"({"expenseDate":5,"paymentDate":"2025-01-02"})", "T 2025-01-02 02.01.2025", {},
         "2025-01-02"},
        {"null text", "T", R"({"vendorName":null,"category":"Travel"})", "T Travel", {}, {}},
        {"empty title", "", R"({"vendorName":"Bahn"})", "Bahn", {}, {}},
    };
    auto reader = GraphReader::open(dir());
    ss::SearchLookups lookups(reader);
    for (const auto& c : cases) {
        GraphNode node(*Urn::parse("rerud:zuruz/expense/x1"), c.title, GraphTime{});
        node.propsJSON = c.props;
        EXPECT_EQ(ss::candidate_fields(node, SearchKind::expense, lookups), c.fields) << c.name;
        const auto hit = ss::build_hit(node, SearchKind::expense, lookups);
        const auto* facts = std::get_if<ExpenseFacts>(&hit.facts);
        ASSERT_NE(facts, nullptr) << c.name;
        EXPECT_EQ(facts->grossCents, c.cents) << c.name;
        EXPECT_EQ(facts->date, c.date) << c.name;
    }
    const std::pair<const char*, std::optional<std::int64_t>> minutes[] = {
        {R"({"durationSeconds":5400})", 90},
        {R"({"durationSeconds":5400,"durationSeconds":60})", 1},
        {R"({"durationMinutes":1.5})", std::nullopt},
        {R"({"durationMinutes":1.5,"durationSeconds":120})", 2},
        {R"({"durationMinutes" : 12 , "durationSeconds":5400} )", 12},
        {R"({"durationMinutes":12,})", std::nullopt},
    };
    for (const auto& [props, want] : minutes) {
        GraphNode node(*Urn::parse("rerud:rure/timeentry/t1"), "T", GraphTime{});
        node.propsJSON = props;
        const auto hit = ss::build_hit(node, SearchKind::timeentry, lookups);
        const auto* facts = std::get_if<TimeEntryFacts>(&hit.facts);
        ASSERT_NE(facts, nullptr) << props;
        EXPECT_EQ(facts->durationMinutes, want) << props;
    }
}

TEST_F(Search, QueriesWithoutWordsGiveNothing) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Budget");
    EXPECT_TRUE(search("   ").empty());
    EXPECT_TRUE(search("*:()\"").empty());
    EXPECT_EQ(search("b").size(), 1u);                        // a one-letter query is a prefix
    EXPECT_EQ(search("\"budget\" AND (b*)").size(), 0u);  // "and" becomes a required word
    EXPECT_EQ(search("budget OR").size(), 0u);
    insert_node(SuiteApp::riri, "meeting", "m2", "budget or not");
    EXPECT_EQ(urns(search("budget OR")), (std::vector<std::string>{"rerud:riri/meeting/m2"}));
}

// A letter stored or typed as its base and a combining mark ("u" and U+0308, as pasted or synced
// text arrives) is found as the one composed letter is: the index folds both to "muller".
TEST_F(Search, EitherSpellingOfAMarkedLetterFindsEither) {
    insert_node(SuiteApp::riri, "meeting", "composed", "M\u00fcller GmbH");
    insert_node(SuiteApp::riri, "meeting", "decomposed", "Mu\u0308ller GmbH");
    const std::vector<std::string> both{"rerud:riri/meeting/composed", "rerud:riri/meeting/decomposed"};
    const struct {
        const char* name;
        std::string query;
        std::vector<std::string> found;
    } cases[] = {
        {"composed", "M\u00fcller", both},
        {"decomposed", "Mu\u0308ller", both},
        {"decomposed prefix in capitals", "MU\u0308L", both},
        {"decomposed after another word", "gmbh mu\u0308ller", both},
        {"two marks on one letter", "Mu\u0308\u0301ller", both},
        {"a mark at the start of the query", "\u0308M\u00fcller", both},
        {"a mark after a space", "gmbh \u0308mu\u0308ller", both},
        {"a mark standing alone beside a word", "mu\u0308ller \u0308", both},
        {"only marks", "\u0308\u0301", {}},
    };
    for (const auto& c : cases) {
        auto found = urns(search(c.query));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.found) << c.name;
    }
}

TEST_F(Search, SecondStageUsesFieldTextOnly) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Weekly sync", R"({"attendees":["Anna"],"start":"2025-03-14T09:30:00Z"})",
                "Weekly sync budget review");
    insert_node(SuiteApp::riri, "meeting", "m2", "Budget planning", "{}");
    EXPECT_EQ(urns(search("budget")), (std::vector<std::string>{"rerud:riri/meeting/m2"}));
    // The attendee and the date in two notations are field terms.
    insert_node(SuiteApp::riri, "meeting", "m3", "Kickoff", R"({"attendees":["Zoe"],"start":"2025-03-14T09:30:00Z"})",
                "Kickoff Zoe 14.03.2025");
    EXPECT_EQ(urns(search("zoe 14.03.2025")), (std::vector<std::string>{"rerud:riri/meeting/m3"}));
    // A call's participants and start are field terms as well.
    insert_node(SuiteApp::zar, "call", "c1", "Standup", R"({"participants":["Zoe"],"start":"2025-03-14T08:00:00Z"})",
                "Standup Zoe 14.03.2025");
    EXPECT_EQ(urns(search("zoe 14.03.2025")), (std::vector<std::string>{"rerud:riri/meeting/m3", "rerud:zar/call/c1"}));
}

// The first pass offers a kind's 200 best full-text matches, no more: a meeting whose field text
// ranks best is found while it is the 200th match of its search text, not as the 201st.
TEST_F(Search, FirstPassOffersTheBest200MatchesOfAKind) {
    const auto row = [](const std::string& id, const std::string& title, const std::string& search) {
        return "INSERT INTO nodes (urn, type, app, title, timestamp, propsJSON, searchText, updatedAt) VALUES ('rerud:riri/meeting/" +
               id + "','meeting','riri','" + title + "','2025-01-01','{}','" + search + "','2025-01-01');";
    };
    // A longer search text ranks lower; a longer title too.
    std::string sql = "BEGIN;";
    for (int i = 0; i < 199; ++i) sql += row("f" + std::to_string(i), "Weekly a b c d e f g", "weekly");
    std::string padding;
    for (int i = 0; i < 30; ++i) padding += " pad";
    sql += row("at200", "Weekly", "weekly" + padding);
    sql += row("at201", "Weekly", "weekly" + padding + padding);
    sql_out(projection_path(SuiteApp::riri), sql + "COMMIT;");
    const auto found = urns(search("weekly", SuiteApp::rure, 2));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], "rerud:riri/meeting/at200");
    EXPECT_NE(found[1], "rerud:riri/meeting/at201");
}

TEST_F(Search, InvoicesAndExpensesFoundThroughRecentRows) {
    insert_node(SuiteApp::zuruz, "expense", "x1", "Train ticket", R"({"expenseDate":"2025-03-14","grossCents":4590})");
    insert_node(SuiteApp::zuruz, "invoice", "i1", "Invoice", R"({"grossCents":123456,"number":"R-2025-7"})");
    insert_node(SuiteApp::zuruz, "invoice", "i2", "Invoice", R"({"grossCents":99,"number":"R-2025-8"})");
    EXPECT_EQ(urns(search("14.03.2025")), (std::vector<std::string>{"rerud:zuruz/expense/x1"}));
    EXPECT_EQ(urns(search("1.234")), (std::vector<std::string>{"rerud:zuruz/invoice/i1"}));
    EXPECT_EQ(urns(search("1234,56")), (std::vector<std::string>{"rerud:zuruz/invoice/i1"}));
    // Equal scores keep the order in which candidates came (newest recent rows first).
    EXPECT_EQ(urns(search("invoice")), (std::vector<std::string>{"rerud:zuruz/invoice/i2", "rerud:zuruz/invoice/i1"}));
}

// Amounts are no part of these search texts: an invoice is found by one only while it is among
// the 2000 newest.
TEST_F(Search, OnlyThe2000NewestInvoicesAreFoundByFieldTermsAlone) {
    sql_out(projection_path(SuiteApp::zuruz),
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2001) "
            "INSERT INTO nodes (urn, type, app, title, timestamp, propsJSON, searchText, updatedAt) "
            "SELECT 'rerud:zuruz/invoice/i' || i, 'invoice', 'zuruz', 'Invoice', 1000000 + i, "
            "'{\"grossCents\":' || CASE i WHEN 1 THEN 777777 WHEN 2 THEN 888888 ELSE 100 END || '}', 'Invoice', "
            "'2025-01-01' FROM n;");
    EXPECT_EQ(urns(search("8888,88")), (std::vector<std::string>{"rerud:zuruz/invoice/i2"}));  // the 2000th newest
    EXPECT_TRUE(search("7777,77").empty());                                                     // the 2001st
}

TEST_F(Search, TasksDoneSinkArchivedNeverShow) {
    insert_node(SuiteApp::riri, "task", "done", "Offer offer offer", R"({"text":"offer","done":true})", "", "2025-01-05");
    for (int i = 0; i < 4; ++i) {
        insert_node(SuiteApp::riri, "task", "open" + std::to_string(i), "Send offer " + std::string(i * 20, 'x'),
                    R"({"text":"prepare it"})", "", "2025-01-0" + std::to_string(i + 1));
    }
    insert_node(SuiteApp::riri, "decision", "arch", "Offer decided", R"({"text":"offer","archived":true})");
    insert_node(SuiteApp::riri, "decision", "d1", "Offer accepted", R"({"text":"offer","done":true})");
    const auto hits = search("offer");
    std::vector<std::string> tasks;
    for (const auto& h : hits) {
        EXPECT_NE(h.urn, "rerud:riri/task/done");
        EXPECT_NE(h.urn, "rerud:riri/decision/arch");
        if (h.kind == "task") tasks.push_back(h.urn);
    }
    EXPECT_EQ(tasks.size(), 3u);
    ASSERT_EQ(hits.back().urn, "rerud:riri/decision/d1");
    EXPECT_EQ(std::get<TaskFacts>(hits.back().facts).done, true);

    auto reader = GraphReader::open(dir());
    auto recent = ss::recent(reader, SuiteApp::rure, 50);
    ASSERT_TRUE(recent);
    for (const auto& h : *recent) EXPECT_NE(h.urn, "rerud:riri/decision/arch");
    EXPECT_EQ(recent->size(), 6u);

    // With a limit of 1 the done task with the best score still comes after an open one.
    auto single = ss::search(reader, "offer", SuiteApp::rure, 1);
    ASSERT_TRUE(single);
    EXPECT_EQ((*single)[0].kind, "task");
    EXPECT_NE((*single)[0].urn, "rerud:riri/task/done");
}

TEST_F(Search, ExcludeLimitsAndInvalidRows) {
    insert_node(SuiteApp::rure, "timeentry", "t1", "Report writing");
    insert_node(SuiteApp::riri, "meeting", "m1", "Report review");
    insert_node(SuiteApp::riri, "task", "k1", "Report", R"({"text":"x"})");
    sql_out(projection_path(SuiteApp::riri), "INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, updatedAt) "
                                             "VALUES ('rerud:RIRI/meeting/bad','meeting','riri','Report bad','{}','Report bad','2025-01-01');");
    EXPECT_EQ(urns(search("report", SuiteApp::rure)),
              (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:riri/task/k1"}));
    EXPECT_EQ(urns(search("report", SuiteApp::riri)), (std::vector<std::string>{"rerud:rure/timeentry/t1"}));

    for (int i = 0; i < 60; ++i) insert_node(SuiteApp::zar, "contact", "c" + std::to_string(i), "Reporter " + std::to_string(i));
    EXPECT_EQ(search("reporter", SuiteApp::rure, 0).size(), 1u);
    EXPECT_EQ(search("reporter", SuiteApp::rure, 80).size(), 50u);
    auto reader = GraphReader::open(dir());
    auto recent = ss::recent(reader, SuiteApp::riri, 80);
    ASSERT_TRUE(recent);
    std::size_t contacts = 0;
    for (const auto& h : *recent) contacts += h.kind == "contact";
    EXPECT_EQ(contacts, 50u);
}

// A row whose type column names another kind than its URN is listed under neither in recent:
// its facts and deep link would be of the wrong kind.
TEST_F(Search, RecentSkipsRowsWhoseUrnNamesAnotherKind) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Planning");
    sql_out(projection_path(SuiteApp::riri), "INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, updatedAt) "
                                             "VALUES ('rerud:riri/task/odd','meeting','riri','Odd','{}','Odd','2025-01-01');");
    auto reader = GraphReader::open(dir());
    auto recent = ss::recent(reader, SuiteApp::rure, 10);
    ASSERT_TRUE(recent) << recent.error().to_string();
    EXPECT_EQ(urns(*recent), (std::vector<std::string>{"rerud:riri/meeting/m1"}));
}

TEST_F(Search, BrokenProjectionIsSkipped) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Quarterly plan");
    insert_node(SuiteApp::zar, "contact", "c1", "Quarterly Quinn");
    sql_out(projection_path(SuiteApp::zar), "DROP TRIGGER nodes_ai; DROP TRIGGER nodes_ad; DROP TRIGGER nodes_au; DROP TABLE nodes_fts;");
    rerud::base::log::Capture capture;
    EXPECT_EQ(urns(search("quarterly")), (std::vector<std::string>{"rerud:riri/meeting/m1"}));
    bool warned = false;
    for (const auto& l : capture.lines()) warned = warned || l.find("skipping a projection that cannot be searched") != std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(Search, SearcherDropsRowsWhenCoreChanges) {
    sql_out(core_path(),
            "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Acme','2025-01-01','2025-01-01');"
            "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
            "('e1','Website','o1','active','2025-01-01','2025-01-01');");
    insert_node(SuiteApp::rure, "timeentry", "t1", "Entry", R"({"engagementId":"e1"})", "Entry Website");
    EXPECT_EQ(urns(search("website", SuiteApp::riri)), (std::vector<std::string>{"rerud:rure/timeentry/t1"}));
    // The project name is part of the field text: renamed, the entry no longer matches.
    sql_out(core_path(), "UPDATE engagements SET title = 'Shop' WHERE id = 'e1';");
    EXPECT_TRUE(search("website", SuiteApp::riri).empty());
    // A projection made anew (another file) is read afresh.
    insert_node(SuiteApp::zar, "contact", "c1", "Website Wendy");
    EXPECT_EQ(urns(search("website", SuiteApp::riri)), (std::vector<std::string>{"rerud:zar/contact/c1"}));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(projection_path(SuiteApp::zar).string() + suffix);
    }
    create_projection(SuiteApp::zar);
    insert_node(SuiteApp::zar, "contact", "c2", "Website Will");
    const auto hits = search("website", SuiteApp::riri);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].title, "Website Will");
}

// The newest rows of several kinds are picked in one pass as SQL's ORDER BY timestamp DESC,
// rowid DESC picks them: every storage class of the timestamp column, integers against reals,
// ties, rows of other types (also a type stored as a blob of a kind's bytes) and rows whose urn
// is no URN; also where an index gives the order, in a database that stores text in UTF-16
// (where text sorts otherwise) and in one whose columns compare text without case. The same
// rows come of the table read in two halves on two connections, also with rowids across the
// whole range of integers, and of an empty table.
TEST_F(Search, RecentOfSeveralKindsInOnePassOrdersAsSql) {
    const std::vector<std::string> stamps = {
        "NULL", "5", "5.0", "5.5", "6", "-1", "9007199254740993", "9007199254740992.0", "9223372036854775807",
        "9.3e18", "-9.3e18", "1e300", "'2025-01-01'", "'2025-01-01 00:00:00'", "'a'", "'ā'", "''", "x'00'",
        "x'ff'", "x''", "'5'"};
    // `spread`: rowids from the smallest integer to the largest instead of 1, 2, 3 ...
    auto fill = [&](const std::filesystem::path& db, bool spread = false) {
        std::string sql = "BEGIN;";
        int n = 0;
        constexpr std::uint64_t kRows = 2 * 21 * 3 + 4;
        const auto rowid = [&] {
            if (!spread) return std::string("NULL");
            const std::uint64_t step = std::numeric_limits<std::uint64_t>::max() / (kRows - 1);
            const std::uint64_t at = static_cast<std::uint64_t>(n - 1) == kRows - 1
                                         ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(n - 1) * step;
            return std::to_string(static_cast<std::int64_t>(at + static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min())));
        };
        for (int round = 0; round < 2; ++round) {
            for (const auto& stamp : stamps) {
                for (const char* type : {"invoice", "expense", "offer"}) {
                    const std::string id = std::to_string(n++);
                    const std::string urn = n % 17 == 0 ? "bad urn " + id : "rerud:zuruz/" + std::string(type) + "/" + id;
                    sql += "INSERT INTO nodes (rowid, urn, type, app, title, timestamp, updatedAt) VALUES (" + rowid() + ",'" +
                           urn + "','" + type + "','zuruz','T" + id + "'," + stamp + ",'2025-01-01');";
                }
            }
        }
        for (const char* type : {"CAST('invoice' AS BLOB)", "CAST('expense' AS BLOB)", "'INVOICE'", "'Expense'"}) {
            const std::string id = std::to_string(n++);
            sql += "INSERT INTO nodes (rowid, urn, type, app, title, timestamp, updatedAt) VALUES (" + rowid() +
                   ",'rerud:zuruz/invoice/" + id + "'," + type + ",'zuruz','T" + id + "','9999-01-01','2025-01-01');";
        }
        sql_out(db, sql + "COMMIT;");
        if (spread) {
            EXPECT_EQ(sql_out(db, "SELECT min(rowid) || ' ' || max(rowid) || ' ' || count(*) FROM nodes;"),
                      "-9223372036854775808 9223372036854775807 " + std::to_string(kRows));
        }
    };
    auto expect_as_sql = [&](const std::filesystem::path& container, const std::string& form) {
        auto reader = GraphReader::open(container);
        sqlite::Connection* conn = reader.projection(SuiteApp::zuruz);
        ASSERT_NE(conn, nullptr);
        auto upper = db::open_read_only(RerudContainer::projection_path(container, SuiteApp::zuruz));
        ASSERT_TRUE(upper);
        const SearchKind kinds[] = {SearchKind::invoice, SearchKind::expense};
        for (std::int64_t limit : {0, 1, 3, 7, 40, 1000, -1}) {
            auto together = ss::recent_of_types(*conn, kinds, limit);
            auto halves = ss::recent_of_types_beside(*conn, *upper, kinds, limit);
            ASSERT_TRUE(together) << together.error().to_string();
            ASSERT_TRUE(halves) << halves.error().to_string();
            ASSERT_EQ(together->size(), 2u);
            ASSERT_EQ(halves->size(), 2u);
            for (std::size_t k = 0; k < 2; ++k) {
                auto alone = ss::recent_of_type(*conn, kinds[k], limit);
                ASSERT_TRUE(alone);
                std::vector<std::string> want;
                for (const auto& n : *alone) want.push_back(n.urn.to_string());
                for (const auto* read : {&*together, &*halves}) {
                    std::vector<std::string> got;
                    for (const auto& n : (*read)[k]) got.push_back(n.urn.to_string());
                    EXPECT_EQ(got, want) << form << " limit " << limit << " kind " << k
                                         << (read == &*halves ? " in halves" : " in one pass");
                }
            }
        }
    };
    expect_as_sql(dir(), "empty");
    testing::TempDir spread;
    sql_out(spread.path() / "zuruz.projection.sqlite",
            sql_out(projection_path(SuiteApp::zuruz), "SELECT sql || ';' FROM sqlite_master WHERE name = 'nodes';"));
    fill(spread.path() / "zuruz.projection.sqlite", true);
    expect_as_sql(spread.path(), "rowids across the whole range");

    fill(projection_path(SuiteApp::zuruz));
    expect_as_sql(dir(), "scanned");
    sql_out(projection_path(SuiteApp::zuruz), "CREATE INDEX nodes_type_time ON nodes(type, timestamp);");
    expect_as_sql(dir(), "indexed");

    testing::TempDir utf16;
    const auto schema = sql_out(projection_path(SuiteApp::zuruz), "SELECT sql || ';' FROM sqlite_master WHERE name = 'nodes';");
    const auto path = utf16.path() / "zuruz.projection.sqlite";
    sql_out(path, "PRAGMA encoding = 'UTF-16le';" + schema);
    fill(path);
    expect_as_sql(utf16.path(), "utf-16");

    testing::TempDir nocase;
    std::string folded = schema;
    for (const char* column : {"type TEXT NOT NULL", "timestamp DATETIME"}) {
        const auto at = folded.find(column);
        ASSERT_NE(at, std::string::npos) << column;
        folded.insert(at + std::string(column).size(), " COLLATE NOCASE");
    }
    sql_out(nocase.path() / "zuruz.projection.sqlite", folded);
    fill(nocase.path() / "zuruz.projection.sqlite");
    expect_as_sql(nocase.path(), "nocase");
}

// The first pass takes a kind's rows as SQL's `type = ?` compares the type column, as recent
// lists them: in a projection whose column compares bytewise a type stored as a blob of the
// kind's bytes or in another case is no kind's; in one whose column compares text without case
// the other case is.
TEST_F(Search, FirstPassTakesTheRowsOfAKindAsSqlComparesTheirType) {
    testing::TempDir nocase;
    const auto schema = sql_out(projection_path(SuiteApp::riri),
                                "SELECT group_concat(sql || ';', ' ') FROM sqlite_master WHERE sql IS NOT NULL "
                                "AND name NOT LIKE 'nodes^_fts^_%' ESCAPE '^';");
    std::string folded = schema;
    const auto at = folded.find("type TEXT NOT NULL");
    ASSERT_NE(at, std::string::npos);
    folded.insert(at + std::string("type TEXT NOT NULL").size(), " COLLATE NOCASE");
    sql_out(nocase.path() / "riri.projection.sqlite", folded);

    struct Case {
        const char* form;
        std::filesystem::path container;
        std::vector<std::string> found;  // of the ids a (text), b (a blob) and c (another case)
    };
    const Case cases[] = {
        {"bytewise", dir(), {"rerud:riri/meeting/a"}},
        {"without case", nocase.path(), {"rerud:riri/meeting/a", "rerud:riri/meeting/c"}},
    };
    for (const auto& c : cases) {
        const auto riri = RerudContainer::projection_path(c.container, SuiteApp::riri);
        for (const auto& [id, type] : {std::pair{"a", "'meeting'"}, {"b", "CAST('meeting' AS BLOB)"}, {"c", "'Meeting'"}}) {
            sql_out(riri, std::string("INSERT INTO nodes (urn, type, app, title, timestamp, searchText, updatedAt) VALUES ") +
                              "('rerud:riri/meeting/" + id + "'," + type + ",'riri','Harbour " + id +
                              "','2025-01-01','Harbour " + id + "','2025-01-01');");
        }
        auto reader = GraphReader::open(c.container);
        auto recent = ss::recent(reader, SuiteApp::rure, 10);
        auto found = ss::search(reader, "harbour", SuiteApp::rure, 10);
        ss::SuiteSearcher searcher(c.container);
        auto kept = searcher.search("harbour", SuiteApp::rure, 10);
        ASSERT_TRUE(recent && found && kept) << c.form;
        auto sorted = [&](const std::vector<SuiteSearchHit>& hits) {
            auto out = urns(hits);
            std::sort(out.begin(), out.end());
            return out;
        };
        EXPECT_EQ(sorted(*recent), c.found) << c.form;
        EXPECT_EQ(sorted(*found), c.found) << c.form;
        EXPECT_EQ(sorted(*kept), c.found) << c.form;
    }
}

// A fresh search reads the files its reader opened, also when the zuruz projection was replaced
// since by one of the same size (renamed over it, or deleted and made anew): the newest invoices
// come of the same file as the matches, not of the one the path now names.
TEST_F(Search, FreshSearchReadsTheFilesItsReaderOpened) {
    const std::string props = R"({"grossCents":123456})";
    const auto zuruz = projection_path(SuiteApp::zuruz);
    const std::pair<const char*, std::function<void()>> replacements[] = {
        {"renamed over it",
         [&] {
             const auto next = dir() / "next";
             ASSERT_TRUE(ProjectionStore::open(next, SuiteApp::zuruz));
             const auto made = next / zuruz.filename();
             sql_out(made, "INSERT INTO nodes (urn, type, app, title, timestamp, propsJSON, searchText, updatedAt) "
                           "VALUES ('rerud:zuruz/invoice/i2','invoice','zuruz','Invoice','2025-01-01'," +
                               std::string("'") + props + "','Invoice','2025-01-01');");
             EXPECT_EQ(sql_out(made, "PRAGMA page_count;"), sql_out(zuruz, "PRAGMA page_count;"));
             std::filesystem::rename(made, zuruz);
         }},
        {"deleted and made anew",
         [&] {
             const auto pages = sql_out(zuruz, "PRAGMA page_count;");
             for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(zuruz.string() + suffix);
             create_projection(SuiteApp::zuruz);
             insert_node(SuiteApp::zuruz, "invoice", "i2", "Invoice", props);
             EXPECT_EQ(sql_out(zuruz, "PRAGMA page_count;"), pages);
         }},
    };
    for (const auto& [name, replace] : replacements) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(zuruz.string() + suffix);
        create_projection(SuiteApp::zuruz);
        insert_node(SuiteApp::zuruz, "invoice", "i1", "Invoice", props);
        auto reader = GraphReader::open(dir());
        replace();
        auto hits = ss::search(reader, "1234,56", SuiteApp::rure, 3);
        ASSERT_TRUE(hits) << hits.error().to_string();
        EXPECT_EQ(urns(*hits), (std::vector<std::string>{"rerud:zuruz/invoice/i1"})) << name;
    }
}

// The palette's searcher answers a repeated question from what it keeps, but never after a
// write: by another process, by another connection of this one, to a projection or to
// core.sqlite, nor after a projection that was no database was written in place.
TEST_F(Search, SearcherAnswersNeverOutliveAWrite) {
    // search() asks the fixture's searcher, kept for the whole test, and a fresh reader.
    auto kept = [&](std::string_view q) { return urns(search(q)); };
    auto kept_recent = [&] {
        auto hits = searcher_->recent(SuiteApp::rure, 3);
        auto reader = GraphReader::open(dir());
        auto fresh = ss::recent(reader, SuiteApp::rure, 3);
        EXPECT_TRUE(hits && fresh);
        if (!hits || !fresh) return std::vector<std::string>();
        EXPECT_EQ(encoded(*hits), encoded(*fresh));
        return urns(*hits);
    };
    insert_node(SuiteApp::riri, "meeting", "m1", "Harbour review");
    EXPECT_EQ(kept("harbour"), (std::vector<std::string>{"rerud:riri/meeting/m1"}));
    EXPECT_EQ(kept("harbour"), (std::vector<std::string>{"rerud:riri/meeting/m1"}));
    EXPECT_EQ(kept_recent(), (std::vector<std::string>{"rerud:riri/meeting/m1"}));

    // Another process.
    insert_node(SuiteApp::riri, "meeting", "m2", "Harbour review again", "{}", "", "2025-02-01 00:00:00.000");
    EXPECT_EQ(kept("harbour"), (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:riri/meeting/m2"}));
    EXPECT_EQ(kept_recent(), (std::vector<std::string>{"rerud:riri/meeting/m2", "rerud:riri/meeting/m1"}));

    // Another connection of this process.
    {
        auto store = ProjectionStore::open(dir(), SuiteApp::zar);
        ASSERT_TRUE(store);
        GraphNode contact(*Urn::parse("rerud:zar/contact/c1"), "Harbour master", graph_now());
        ASSERT_TRUE(store->upsert_node_unguarded(contact));
    }
    EXPECT_EQ(kept("harbour"),
              (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:riri/meeting/m2", "rerud:zar/contact/c1"}));

    // core.sqlite: the client of an invoice is part of its field text.
    sql_out(core_path(), "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Quay','2025-01-01','2025-01-01');");
    insert_node(SuiteApp::zuruz, "invoice", "i1", "Invoice 1", R"({"orgId":"o1"})");
    EXPECT_EQ(kept("quay"), (std::vector<std::string>{"rerud:zuruz/invoice/i1"}));
    auto core = CoreStore::open(dir());
    ASSERT_TRUE(core);
    {
        auto lock = core->lock_conn();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(lock->get().execute_batch("UPDATE organizations SET name = 'Pier' WHERE id = 'o1'"));
    }
    EXPECT_TRUE(kept("quay").empty());
    EXPECT_EQ(kept("pier"), (std::vector<std::string>{"rerud:zuruz/invoice/i1"}));

    // A projection that is no database, then written in place (same file, same inode).
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(projection_path(SuiteApp::zar).string() + suffix);
    write_file(projection_path(SuiteApp::zar), std::string(4096, 'Z'));
    EXPECT_EQ(kept("harbour"), (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:riri/meeting/m2"}));
    testing::TempDir other;
    {
        auto store = ProjectionStore::open(other.path(), SuiteApp::zar);
        ASSERT_TRUE(store);
        GraphNode contact(*Urn::parse("rerud:zar/contact/c2"), "Harbour pilot", graph_now());
        ASSERT_TRUE(store->upsert_node_unguarded(contact));
        ASSERT_TRUE(store->lock_conn()->get().execute_batch("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode = DELETE"));
    }
    std::ifstream made(other.path() / "zar.projection.sqlite", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
    std::ofstream(projection_path(SuiteApp::zar), std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc) << bytes;
    EXPECT_EQ(kept("harbour"),
              (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:riri/meeting/m2", "rerud:zar/contact/c2"}));
}

// Reads of one database's main file that fail with an I/O error while `failing` is set, from its
// second page on: the file opens and its first page reads, the pages further in do not, as on a
// disk that fails half-way. A file system layer in front of SQLite's default one, made the
// default while it lives; it offers no mapped reads, so every page is read through it.
class FailingReads {
public:
    explicit FailingReads(const std::filesystem::path& file) {
        real_ = sqlite3_vfs_find(nullptr);
        watched_ = std::filesystem::weakly_canonical(file).string();
        vfs_ = *real_;
        vfs_.iVersion = 2;
        vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
        vfs_.zName = "rerud-test-failing-reads";
        vfs_.pNext = nullptr;
        vfs_.xOpen = open;
        vfs_.xDelete = [](sqlite3_vfs*, const char* name, int sync) { return real_->xDelete(real_, name, sync); };
        vfs_.xAccess = [](sqlite3_vfs*, const char* name, int flags, int* out) {
            return real_->xAccess(real_, name, flags, out);
        };
        vfs_.xFullPathname = [](sqlite3_vfs*, const char* name, int n, char* out) {
            return real_->xFullPathname(real_, name, n, out);
        };
        vfs_.xRandomness = [](sqlite3_vfs*, int n, char* out) { return real_->xRandomness(real_, n, out); };
        vfs_.xSleep = [](sqlite3_vfs*, int us) { return real_->xSleep(real_, us); };
        vfs_.xCurrentTime = [](sqlite3_vfs*, double* out) { return real_->xCurrentTime(real_, out); };
        vfs_.xGetLastError = [](sqlite3_vfs*, int n, char* out) { return real_->xGetLastError(real_, n, out); };
        vfs_.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* out) { return real_->xCurrentTimeInt64(real_, out); };
        EXPECT_EQ(sqlite3_vfs_register(&vfs_, 1), SQLITE_OK);
    }
    ~FailingReads() {
        sqlite3_vfs_unregister(&vfs_);
        sqlite3_vfs_register(real_, 1);
    }
    FailingReads(const FailingReads&) = delete;
    FailingReads& operator=(const FailingReads&) = delete;

    static inline std::atomic<bool> failing{false};

private:
    struct File {
        sqlite3_file base;
        sqlite3_file* real;
        bool watched;
    };
    static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out) {
        auto* f = reinterpret_cast<File*>(file);
        f->real = reinterpret_cast<sqlite3_file*>(f + 1);
        f->watched = name != nullptr && (flags & SQLITE_OPEN_MAIN_DB) != 0 && watched_ == name;
        const int rc = real_->xOpen(real_, name, f->real, flags, out);
        f->base.pMethods = f->real->pMethods ? &kMethods : nullptr;
        return rc;
    }
    static int read(sqlite3_file* f, void* into, int n, sqlite3_int64 at) {
        if (failing && reinterpret_cast<File*>(f)->watched && at >= 4096) return SQLITE_IOERR_READ;
        return real(f)->pMethods->xRead(real(f), into, n, at);
    }

    static constexpr sqlite3_io_methods kMethods = {
        2,
        [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
        read,
        [](sqlite3_file* f, const void* from, int n, sqlite3_int64 at) {
            return real(f)->pMethods->xWrite(real(f), from, n, at);
        },
        [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
        [](sqlite3_file* f, int flags) { return real(f)->pMethods->xSync(real(f), flags); },
        [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
        [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
        [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
        [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
        [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
        [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
        [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
        [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
            return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
        },
        [](sqlite3_file* f, int offset, int n, int flags) { return real(f)->pMethods->xShmLock(real(f), offset, n, flags); },
        [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
        [](sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); },
        nullptr,
        nullptr,
    };
    static inline sqlite3_vfs* real_ = nullptr;
    static inline std::string watched_;
    sqlite3_vfs vfs_{};
};

// A projection whose reads failed half-way is left out of that answer only: once it reads
// again, the palette's searcher answers as a fresh reader does, also where nothing was written.
TEST_F(Search, SearcherKeepsNoAnswerThatLeftOutAProjectionThatFailed) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Harbour review");
    insert_node(SuiteApp::zar, "contact", "c1", "Harbour master");
    FailingReads reads(projection_path(SuiteApp::riri));
    // A searcher of its own for each list: one that has read the pages keeps them.
    std::optional<ss::SuiteSearcher> searcher;
    auto both = [&](bool recent) {
        auto reader = GraphReader::open(dir());
        auto fresh = recent ? ss::recent(reader, SuiteApp::rure, 3) : ss::search(reader, "harbour", SuiteApp::rure, 3);
        auto kept = recent ? searcher->recent(SuiteApp::rure, 3) : searcher->search("harbour", SuiteApp::rure, 3);
        EXPECT_TRUE(fresh && kept);
        if (!fresh || !kept) return std::vector<std::string>();
        EXPECT_EQ(encoded(*kept), encoded(*fresh)) << (recent ? "recent" : "search");
        return urns(*kept);
    };
    for (bool recent : {false, true}) {
        searcher.emplace(dir());
        FailingReads::failing = true;
        EXPECT_EQ(both(recent), (std::vector<std::string>{"rerud:zar/contact/c1"})) << recent;
        FailingReads::failing = false;
        EXPECT_EQ(both(recent), (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:zar/contact/c1"})) << recent;
    }
}

TEST_F(Search, BrokenProjectionsSkippedBusyOnesFail) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Quarterly plan");
    insert_node(SuiteApp::zar, "contact", "c1", "Quarterly Quinn");
    rerud::base::log::Capture capture;
    // A file that is no database the reader leaves out; a database whose nodes cannot be
    // searched the search skips, saying so.
    const std::filesystem::path zuruz = projection_path(SuiteApp::zuruz);
    for (const bool database : {false, true}) {
        SCOPED_TRACE(database ? "no projection's nodes" : "no database");
        std::filesystem::remove(zuruz);
        if (database) {
            sql_out(zuruz, "CREATE TABLE nodes (urn TEXT);");
        } else {
            write_file(zuruz, std::string(4096, '\x5a') + "random bytes, no database");
        }
        EXPECT_EQ(urns(search("quarterly")), (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:zar/contact/c1"}));
        for (auto* searcher : {static_cast<ss::SuiteSearcher*>(nullptr), &*searcher_}) {
            auto reader = GraphReader::open(dir());
            auto recent = searcher ? searcher->recent(SuiteApp::rure, 10) : ss::recent(reader, SuiteApp::rure, 10);
            ASSERT_TRUE(recent) << recent.error().to_string();
            EXPECT_EQ(urns(*recent), (std::vector<std::string>{"rerud:riri/meeting/m1", "rerud:zar/contact/c1"}));
        }
    }
    bool warned = false;
    for (const auto& l : capture.lines()) warned = warned || l.find("skipping a projection that cannot be read") != std::string::npos;
    EXPECT_TRUE(warned);

    // Another connection holds the riri projection exclusively: busy is an error, not a skip.
    searcher_.reset();
    auto holder = sqlite::Connection::open(projection_path(SuiteApp::riri), sqlite::Connection::kReadWrite);
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;"));
    auto reader = GraphReader::open(dir());
    ASSERT_TRUE(reader.projection(SuiteApp::riri)->set_busy_timeout(0));
    auto found = ss::search(reader, "quarterly", SuiteApp::rure, 3);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().is_busy_or_locked()) << found.error().to_string();
    auto recent = ss::recent(reader, SuiteApp::rure, 3);
    ASSERT_FALSE(recent);
    EXPECT_TRUE(recent.error().is_busy_or_locked()) << recent.error().to_string();
}

class Hits : public Search {
protected:
    SuiteSearchHit hit_of(const std::string& urn, const std::string& title, const std::string& props,
                          std::optional<std::string> subtitle = std::nullopt) {
        GraphNode node(*Urn::parse(urn), title, graph_now());
        node.propsJSON = props;
        node.subtitle = std::move(subtitle);
        auto reader = GraphReader::open(dir());
        ss::SearchLookups lookups(reader);
        return ss::build_hit(node, *search_kind_of(node.urn.app, node.urn.type), lookups);
    }
};

TEST_F(Hits, TimeEntryFacts) {
    sql_out(core_path(),
            "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Acme','2025-01-01','2025-01-01');"
            "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
            "('e1','Website','rerud:core/org/o1','active','2025-01-01','2025-01-01'),"
            "('e2','Shop','o1','active','2025-01-01','2025-01-01');");
    struct Case {
        std::string props;
        std::optional<std::string> subtitle;
        std::optional<std::string> project;
        std::optional<std::string> client;
        std::optional<std::int64_t> minutes;
    };
    const std::string acme_web = "Acme \u00B7 Website";
    const Case cases[] = {
        {R"({"engagementId":"e1","durationSeconds":5400})", std::nullopt, "Website", "Acme", 90},
        {R"({"engagementId":"e2","durationSeconds":5400,"durationMinutes":12})", std::nullopt, "Shop", "Acme", 12},
        {R"({"durationMinutes":1.5})", acme_web, "Website", std::nullopt, std::nullopt},
        {"{}", std::string("Acme"), std::nullopt, std::nullopt, std::nullopt},
        // The project is all after the first separator.
        {"{}", acme_web + " \u00B7 Shop", "Website \u00B7 Shop", std::nullopt, std::nullopt},
        {R"({"engagementId":"missing","durationSeconds":-119})", acme_web, "Website", std::nullopt, -1},
    };
    for (const Case& c : cases) {
        const auto hit = hit_of("rerud:rure/timeentry/t-1", "Entry", c.props, c.subtitle);
        const auto& f = std::get<TimeEntryFacts>(hit.facts);
        EXPECT_EQ(f.project, c.project) << c.props;
        EXPECT_EQ(f.client, c.client) << c.props;
        EXPECT_EQ(f.durationMinutes, c.minutes) << c.props;
        EXPECT_EQ(hit.deepLink, "rure://timeentry?id=t-1");
    }
}

TEST_F(Hits, MeetingLinksOfTasksAndDeepLinkIds) {
    insert_node(SuiteApp::riri, "meeting", "m1", "Planning", R"({"start":"2025-03-14T09:00:00Z","attendees":["A","B"]})");
    auto linked = hit_of("rerud:riri/decision/d1", "Go", R"({"text":"go","meetingURN":"rerud:riri/meeting/m1"})");
    const auto& lf = std::get<TaskFacts>(linked.facts);
    ASSERT_TRUE(lf.meeting);
    EXPECT_EQ(lf.meeting->title, "Planning");
    EXPECT_EQ(lf.meeting->start, "2025-03-14T09:00:00Z");
    EXPECT_EQ(linked.kind, "decision");
    EXPECT_EQ(linked.deepLink, "riri://meeting?uuid=m1");

    auto missing = hit_of("rerud:riri/decision/d2", "Go", R"({"text":"go","meetingURN":"rerud:riri/meeting/gone"})");
    const auto& mf = std::get<TaskFacts>(missing.facts);
    ASSERT_TRUE(mf.meeting);
    EXPECT_EQ(mf.meeting->urn, "rerud:riri/meeting/gone");
    EXPECT_FALSE(mf.meeting->title);
    EXPECT_EQ(missing.deepLink, "riri://meeting?uuid=gone");

    // Only a riri meeting is a task's meeting.
    for (const char* other : {"rerud:zar/call/c1", "rerud:riri/task/k9", "rerud:zar/meeting/m1"}) {
        auto linked_elsewhere = hit_of("rerud:riri/task/k1", "Call", R"({"text":"x","meetingURN":")" + std::string(other) + "\"}");
        EXPECT_FALSE(std::get<TaskFacts>(linked_elsewhere.facts).meeting) << other;
        EXPECT_FALSE(linked_elsewhere.deepLink) << other;
    }
    // The meeting's id, not the task's, must suit a deep link.
    auto odd = hit_of("rerud:riri/task/k3", "Odd", R"({"text":"x","meetingURN":"rerud:riri/meeting/a.b"})");
    ASSERT_TRUE(std::get<TaskFacts>(odd.facts).meeting);
    EXPECT_FALSE(odd.deepLink);
    auto broken = hit_of("rerud:riri/task/k2", "Broken", R"({"done":true})");
    EXPECT_FALSE(std::get<TaskFacts>(broken.facts).done);

    for (const std::string& id : std::vector<std::string>{"a/b", "a.b", std::string(161, 'a')}) {
        EXPECT_FALSE(hit_of("rerud:riri/meeting/" + id, "M", "{}").deepLink) << id;
    }
    for (const std::string& id : std::vector<std::string>{std::string(160, 'a'), "Ab_9-z"}) {
        EXPECT_EQ(hit_of("rerud:riri/meeting/" + id, "M", "{}").deepLink, "riri://meeting?uuid=" + id);
    }
    auto meeting = hit_of("rerud:riri/meeting/m9", "M", R"({"attendees":["A","B"],"durationSeconds":60})");
    EXPECT_EQ(std::get<MeetingFacts>(meeting.facts).attendeeCount, 2u);
    EXPECT_EQ(std::get<MeetingFacts>(meeting.facts).durationSeconds, 60);
    auto bad = hit_of("rerud:riri/meeting/m8", "M", R"({"attendees":["A"],"durationSeconds":1.5})");
    EXPECT_EQ(std::get<MeetingFacts>(bad.facts).attendeeCount, 0u);
    auto invoice = hit_of("rerud:zuruz/invoice/i-1", "I", R"({"grossCents":100,"number":"R1","state":"paid"})");
    EXPECT_EQ(invoice.deepLink, "zuruz://invoice?id=i-1");
    EXPECT_EQ(std::get<InvoiceFacts>(invoice.facts).number, "R1");
    auto expense = hit_of("rerud:zuruz/expense/x1", "E", R"({"vendorName":"DB","paymentDate":"2025-01-02","grossCents":5})");
    EXPECT_FALSE(expense.deepLink);
    EXPECT_EQ(std::get<ExpenseFacts>(expense.facts).date, "2025-01-02");
}

TEST_F(Hits, ContactActionsAndPresence) {
    sql_out(core_path(), "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt) VALUES "
                         "('zar.openContactChat','zar','Open chat','{}','{\"safe\":true,\"title\":{\"de\":\"Chat öffnen\"}}','2025-01-01'),"
                         "('zar.knockContact','zar','Knock','{}','{}','2025-01-01');");
    auto hit = hit_of("rerud:zar/contact/c1", "Quinn", "{}");
    ASSERT_EQ(hit.actions.size(), 1u);
    EXPECT_EQ(hit.actions[0].actionId, "zar.openContactChat");
    EXPECT_EQ(hit.actions[0].titleDe, "Chat öffnen");
    EXPECT_EQ(hit.actions[0].params, (nlohmann::json{{"contactId", "c1"}}));
    EXPECT_EQ(to_json(hit).dump(),
              R"({"kind":"contact","app":"zar","urn":"rerud:zar/contact/c1","title":"Quinn","facts":{"type":"contact","status":null,"observedAt":null,"zarRunning":false},"deepLink":null,"actions":[{"actionId":"zar.openContactChat","title":"Open chat","titleDe":"Chat öffnen","titleEn":null,"params":{"contactId":"c1"}}]})");
    // Both actions safe: knocking comes first.
    sql_out(core_path(), "UPDATE action_registry SET dispatchJSON = '{\"safe\":true}' WHERE actionId = 'zar.knockContact';");
    std::vector<std::string> offered;
    for (const auto& a : hit_of("rerud:zar/contact/c1", "Quinn", "{}").actions) offered.push_back(a.actionId);
    EXPECT_EQ(offered, (std::vector<std::string>{"zar.knockContact", "zar.openContactChat"}));

    // A whole second, so that the entries written at the bounds lie exactly on them.
    const GraphTime now = floor<seconds>(graph_now());
    auto iso = [&](seconds offset) {
        const auto t = floor<seconds>(now + offset);
        const auto days = floor<std::chrono::days>(t);
        const year_month_day ymd{days};
        const hh_mm_ss hms{t - days};
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", int(ymd.year()), unsigned(ymd.month()),
                      unsigned(ymd.day()), static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                      static_cast<long long>(hms.seconds().count()));
        return std::string(buf);
    };
    write_file(dir() / "runtime" / "zar-contacts.json",
               R"({"version":1,"contacts":{"old":{"status":"busy","observedAt":")" + iso(seconds(-301)) +
                   R"("},"soon":{"status":"dnd","observedAt":")" + iso(seconds(59)) +
                   R"("},"far":{"status":"away","observedAt":")" + iso(seconds(120)) +
                   R"("},"oldest":{"status":"busy","observedAt":")" + iso(seconds(-300)) +
                   R"("},"latest":{"status":"away","observedAt":")" + iso(seconds(60)) +
                   R"("},"beyond":{"status":"away","observedAt":")" + iso(seconds(61)) + R"("}}})");
    std::vector<SuiteSearchHit> hits{hit_of("rerud:zar/contact/old", "Old", "{}"), hit_of("rerud:zar/contact/soon", "Soon", "{}"),
                                     hit_of("rerud:zar/contact/far", "Far", "{}"), hit_of("rerud:riri/meeting/m", "M", "{}")};
    // Entries observed 300 s before now and 60 s after it are still used; 61 s after it no longer.
    const std::pair<const char*, std::optional<ContactPresence>> bounds[] = {
        {"oldest", ContactPresence::busy}, {"latest", ContactPresence::away}, {"beyond", std::nullopt}};
    for (const auto& b : bounds) hits.push_back(hit_of("rerud:zar/contact/" + std::string(b.first), b.first, "{}"));
    ss::attach_contact_presence(dir(), hits, now);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(std::get<ContactFacts>(hits[i].facts).zarRunning);

    auto zar = AppRegistry::register_app(dir(), SuiteApp::zar, "/usr/bin/zar", "1");
    ASSERT_TRUE(zar);
    ss::attach_contact_presence(dir(), hits, now);
    const auto& old = std::get<ContactFacts>(hits[0].facts);
    EXPECT_TRUE(old.zarRunning);
    EXPECT_FALSE(old.status);
    const auto& soon = std::get<ContactFacts>(hits[1].facts);
    EXPECT_EQ(soon.status, ContactPresence::dnd);
    EXPECT_EQ(soon.observedAt, iso(seconds(59)));
    EXPECT_FALSE(std::get<ContactFacts>(hits[2].facts).status);
    for (std::size_t i = 0; i < std::size(bounds); ++i) {
        const auto& f = std::get<ContactFacts>(hits[4 + i].facts);
        EXPECT_TRUE(f.zarRunning) << bounds[i].first;
        EXPECT_EQ(f.status, bounds[i].second) << bounds[i].first;
    }
}

// The palette's searcher and a reader kept between calls hold no read transaction while idle:
// another process's write and truncating checkpoint then copy each file's whole log back and
// empty it, where a snapshot held on would keep that log growing with every write for as long
// as the program runs.
TEST_F(Search, KeptReadersHoldNoSnapshotBetweenCalls) {
    sql_out(core_path(),
            "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1','Acme','2025-01-01','2025-01-01');"
            "INSERT INTO engagements (id, title, orgId, status, createdAt, updatedAt) VALUES "
            "('e1','Website','o1','active','2025-01-01','2025-01-01');");
    for (int i = 0; i < 30; ++i) {
        insert_node(SuiteApp::rure, "timeentry", "t" + std::to_string(i), "Entry", R"({"engagementId":"e1"})",
                    "Entry Website");
    }
    insert_node(SuiteApp::zar, "contact", "c1", "Website Wendy");
    insert_node(SuiteApp::riri, "meeting", "m1", "Website meeting");
    ss::SuiteSearcher searcher(dir());
    auto reader = GraphReader::open(dir());
    int round = 0;
    auto each_file_empties_its_log = [&](const char* after) {
        SCOPED_TRACE(after);
        ++round;
        sql_out(core_path(), "UPDATE engagements SET updatedAt = '2025-01-0" + std::to_string(round) + "';");
        EXPECT_EQ(sql_out(core_path(), "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0");
        EXPECT_EQ(std::filesystem::file_size(core_path().string() + "-wal"), 0u);
        for (SuiteApp app : {SuiteApp::riri, SuiteApp::rure, SuiteApp::zuruz, SuiteApp::zar}) {
            SCOPED_TRACE(suite_app_name(app));
            insert_node(app, "contact", "probe" + std::to_string(round), "Probe");
            EXPECT_EQ(sql_out(projection_path(app), "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0");
            EXPECT_EQ(std::filesystem::file_size(projection_path(app).string() + "-wal"), 0u);
        }
    };
    ASSERT_TRUE(searcher.search("website", SuiteApp::riri, 5));
    each_file_empties_its_log("a fresh search");
    ASSERT_TRUE(searcher.search("website", SuiteApp::riri, 5));
    ASSERT_TRUE(searcher.search("website", SuiteApp::riri, 5));
    each_file_empties_its_log("a search answered from the kept rows");
    ASSERT_TRUE(searcher.recent(SuiteApp::riri, 5));
    each_file_empties_its_log("the recent rows");
    ASSERT_TRUE(ss::search(reader, "website", SuiteApp::riri, 5));
    ASSERT_TRUE(reader.search_scored("website", 5, {}));
    ASSERT_TRUE(reader.node(*Urn::parse("rerud:rure/timeentry/t1")));
    each_file_empties_its_log("a kept reader's search and node");
}

}  // namespace
}  // namespace rerud::graph
