// The core store: event log, action queue entries, organisations, engagements and edges, the
// writer-locked transaction frame, and other processes writing at the same time.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>

#include "test_support.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
namespace fs = std::filesystem;

GraphTime t(int y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0, unsigned s = 0, std::uint32_t ns = 0) {
    return *db::make_utc(y, mo, d, h, mi, s, ns);
}

class CoreStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = CoreStore::open(dir.path() / "rerud");
        ASSERT_TRUE(opened) << opened.error().to_string();
        store.emplace(std::move(opened).value());
    }
    std::string cli(const std::string& sql) { return sqlite_cli(store->database_path(), sql); }
    void exec(const std::string& sql) {
        auto locked = store->lock_conn();
        ASSERT_TRUE(locked);
        ASSERT_TRUE(locked.value()->execute_batch(sql)) << sql;
    }
    void set_state(const std::string& urn, const std::string& value) {
        exec("INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state." + urn + "','" + value + "')");
    }

    TempDir dir;
    std::optional<CoreStore> store;
};

TEST_F(CoreStoreTest, OpenCreatesThePrivateContainerAndSchema) {
    EXPECT_EQ(mode_of(dir.path() / "rerud"), 0700u);
    EXPECT_EQ(mode_of(store->database_path()), 0600u);
    EXPECT_EQ(store->database_path(), dir.path() / "rerud" / "core.sqlite");
    EXPECT_EQ(*store->writer_lock().lock_path, dir.path() / "rerud" / "core.oslock");
    EXPECT_EQ(cli("SELECT count(*) FROM grdb_migrations;"), "3\n");
}

TEST_F(CoreStoreTest, AppendedEventsReadBackInOrder) {
    Urn urn(SuiteApp::rure, "timeentry", "e1");
    const GraphTime before = graph_now();
    auto s1 = store->append_event("timeentry.updated", urn, "{\"a\":1}", SuiteApp::rure);
    auto s2 = store->append_event("timeentry.deleted", urn, "{}", SuiteApp::zar);
    const GraphTime after = graph_now();
    ASSERT_TRUE(s1 && s2);
    EXPECT_LT(s1.value(), s2.value());

    auto all = store->events_since(0, 100);
    ASSERT_TRUE(all);
    ASSERT_EQ(all.value().size(), 2u);
    EXPECT_EQ(all.value()[0].type, "timeentry.updated");
    EXPECT_EQ(all.value()[0].urn, urn);
    EXPECT_EQ(all.value()[0].payloadJSON, "{\"a\":1}");
    EXPECT_EQ(all.value()[0].app, SuiteApp::rure);
    EXPECT_EQ(all.value()[1].app, SuiteApp::zar);
    // Each event carries the time it was appended at, to the millisecond.
    for (const GraphEvent& event : all.value()) {
        EXPECT_GE(event.ts, before - std::chrono::milliseconds(1));
        EXPECT_LE(event.ts, after + std::chrono::milliseconds(1));
    }
    EXPECT_EQ(store->events_since(0, 1).value().size(), 1u);
    EXPECT_TRUE(store->events_since(s2.value(), 10).value().empty());

    // Sequence numbers are never reused, also after the newest row is removed.
    exec("DELETE FROM event_log WHERE seq = " + std::to_string(s2.value()));
    auto s3 = store->append_event("x.y", urn, "{}", SuiteApp::rure);
    ASSERT_TRUE(s3);
    EXPECT_GT(s3.value(), s2.value());
    EXPECT_EQ(cli("SELECT ts LIKE '____-__-__ __:__:__.___' FROM event_log LIMIT 1;"), "1\n");
}

TEST_F(CoreStoreTest, EventGapAgainstMinSeq) {
    struct Case {
        std::optional<std::string> min_seq;  // none: row removed
        std::int64_t after;
        std::optional<std::int64_t> gap;
    };
    const std::vector<Case> cases = {
        {"0", 0, std::nullopt},     {"0", -1, 0},           {"100", 99, 100},        {"100", 100, std::nullopt},
        {"+100", 50, 100},          {"abc", 0, std::nullopt}, {std::nullopt, 0, std::nullopt}, {"-5", -6, -5},
        // Nothing handed out yet: a cursor above 0 cannot come from this log, one at 0 can.
        {"0", 3, 0},                {"-5", 0, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.min_seq) {
            exec("INSERT OR REPLACE INTO meta(key,value) VALUES ('minSeq','" + *c.min_seq + "')");
        } else {
            exec("DELETE FROM meta WHERE key='minSeq'");
        }
        auto events = store->events_since(c.after, 10);
        if (c.gap) {
            ASSERT_FALSE(events) << c.after;
            EXPECT_EQ(events.error().kind(), GraphError::Kind::EventGap);
            EXPECT_EQ(events.error().min_seq(), *c.gap);
        } else {
            EXPECT_TRUE(events) << c.after << " " << (events ? "" : events.error().to_string());
        }
    }
    exec("INSERT OR REPLACE INTO meta(key,value) VALUES ('minSeq','100')");
    exec("INSERT INTO event_log (seq,type,urn,payloadJSON,app,ts) VALUES "
         "(100,'a','rerud:rure/x/1','{}','rure','2025-01-01 00:00:00.000'),"
         "(101,'b','rerud:rure/x/2','{}','rure','2025-01-01 00:00:00.000'),"
         "(102,'c','not a urn','{}','rure','2025-01-01 00:00:00.000'),"
         "(103,'d','rerud:rure/x/4','{}','nope','2025-01-01 00:00:00.000'),"
         "(104,'e','rerud:rure/x/5','{}','zar','2025-01-01 00:00:00.000')");
    auto events = store->events_since(100, 10);
    ASSERT_TRUE(events);
    ASSERT_EQ(events.value().size(), 2u);
    EXPECT_EQ(events.value()[0].seq, 101);
    EXPECT_EQ(events.value()[1].seq, 104);
    exec("INSERT INTO event_log (seq,type,urn,payloadJSON,app,ts) VALUES (105,'f','rerud:rure/x/6','{}','rure','not a date')");
    auto broken = store->events_since(104, 10);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(), "database error: column ts is not a date");
}

TEST_F(CoreStoreTest, UnreadableEventRowsDoNotShortenAPage) {
    exec("INSERT INTO event_log (seq,type,urn,payloadJSON,app,ts) VALUES "
         "(1,'a','rerud:rure/x/1','{}','rure','2025-01-01 00:00:00.000'),"
         "(2,'b','rerud:rure/x/2','{}','newapp','2025-01-01 00:00:00.000'),"
         "(3,'c','rerud:newapp/x/3','{}','rure','2025-01-01 00:00:00.000'),"
         "(4,'d','rerud:rure/x/4','{}','zar','2025-01-01 00:00:00.000'),"
         "(5,'e','rerud:rure/x/5','{}','riri','2025-01-01 00:00:00.000'),"
         "(6,'f','rerud:rure/x/6','{}','newapp','2025-01-01 00:00:00.000')");
    struct Case {
        std::int64_t after;
        std::int64_t limit;
        std::vector<std::int64_t> seqs;
    };
    for (const Case& c : {Case{0, 2, {1, 4}}, Case{1, 1, {4}}, Case{1, 2, {4, 5}}, Case{4, 5, {5}}, Case{5, 3, {}},
                          Case{0, 10, {1, 4, 5}}, Case{0, 0, {}}}) {
        auto events = store->events_since(c.after, c.limit);
        ASSERT_TRUE(events) << events.error().to_string();
        std::vector<std::int64_t> seqs;
        for (const auto& e : events.value()) seqs.push_back(e.seq);
        EXPECT_EQ(seqs, c.seqs) << "after " << c.after << ", limit " << c.limit;
    }
}

TEST_F(CoreStoreTest, ACursorPastAReplacedJournalIsAGap) {
    Urn urn(SuiteApp::rure, "timeentry", "e1");
    std::int64_t cursor = 0;
    for (int i = 0; i < 5; ++i) cursor = store->append_event("timeentry.updated", urn, "{}", SuiteApp::rure).value();

    // Pruned beneath the cursor: the numbers handed out are remembered, so this is no gap.
    exec("DELETE FROM event_log");
    auto pruned = store->events_since(cursor, 10);
    ASSERT_TRUE(pruned) << pruned.error().to_string();
    EXPECT_TRUE(pruned.value().empty());
    const std::int64_t next = store->append_event("timeentry.updated", urn, "{}", SuiteApp::rure).value();
    EXPECT_EQ(store->events_since(cursor, 10).value().size(), 1u);

    // The database made anew (restored from an old copy, or removed and recreated): numbering
    // starts again below the cursor. Reading on from it would pass over every new event.
    store.reset();
    fs::remove(dir.path() / "rerud" / "core.sqlite");
    auto reopened = CoreStore::open(dir.path() / "rerud");
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    store.emplace(std::move(reopened).value());
    ASSERT_TRUE(store->append_event("timeentry.deleted", urn, "{}", SuiteApp::rure));
    for (std::int64_t after : {next, std::int64_t{2}}) {
        auto ahead = store->events_since(after, 10);
        ASSERT_FALSE(ahead) << after << ": " << ahead.value().size() << " events";
        EXPECT_EQ(ahead.error().kind(), GraphError::Kind::EventGap);
        EXPECT_EQ(ahead.error().min_seq(), 0);
    }
    // The newest number itself and every one below it read as before.
    for (std::int64_t after : {std::int64_t{1}, std::int64_t{0}}) {
        auto read = store->events_since(after, 10);
        ASSERT_TRUE(read) << after << ": " << read.error().to_string();
        EXPECT_EQ(read.value().size(), after == 0 ? 1u : 0u);
    }

    // A copy that lost SQLite's record of the numbers handed out still holds its rows: a cursor
    // at the newest of them is no gap (every drain would read the whole journal again).
    const std::int64_t newest = store->append_event("timeentry.updated", urn, "{}", SuiteApp::rure).value();
    exec("DELETE FROM sqlite_sequence");
    auto kept = store->events_since(newest, 10);
    ASSERT_TRUE(kept) << kept.error().to_string();
    EXPECT_TRUE(kept.value().empty());
    EXPECT_FALSE(store->events_since(newest + 1, 10));
}

TEST_F(CoreStoreTest, QueuedActionsChooseTheirStartState) {
    exec("INSERT INTO action_registry VALUES ('zuruz.createInvoice','zuruz','t','{}','{}','2025-01-01 00:00:00.000'),"
         "('rure.startTimer','rure','t','{}','{}','2025-01-01 00:00:00.000')");
    auto a = store->enqueue_action("zuruz.createInvoice", "{}");
    auto b = store->enqueue_action("rure.startTimer", "{\"x\":1}");
    auto c = store->enqueue_action("unknown.action", "{}");
    ASSERT_TRUE(a && b && c);
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(cli("SELECT actionId || '=' || state FROM action_queue ORDER BY actionId;"),
              "rure.startTimer=pending\nunknown.action=pending\nzuruz.createInvoice=pending-app\n");
    EXPECT_EQ(cli("SELECT count(*) FROM action_queue WHERE createdAt = updatedAt;"), "3\n");

    auto once1 = store->enqueue_action_once("rure.quickTrack", "{}");
    auto once2 = store->enqueue_action_once("rure.quickTrack", "{}");
    ASSERT_TRUE(once1 && once2);
    EXPECT_TRUE(once1.value().has_value());
    EXPECT_FALSE(once2.value().has_value());
    exec("UPDATE action_queue SET state='done' WHERE actionId='rure.quickTrack'");
    auto once3 = store->enqueue_action_once("rure.quickTrack", "{}");
    ASSERT_TRUE(once3);
    EXPECT_TRUE(once3.value().has_value());

    exec("INSERT INTO action_queue (id,actionId,paramsJSON,state,createdAt,updatedAt) VALUES "
         "('q1','a','{}','pending-confirm','2025-01-01','2025-01-01'),('q2','a','{}','paused','2025-01-01','2025-01-01')");
    auto locked = store->lock_conn();
    ASSERT_TRUE(locked);
    auto stmt = locked.value()->prepare("SELECT * FROM action_queue WHERE id IN ('q1','q2') ORDER BY id");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt.value().step().value());
    auto q1 = QueuedAction::from_row(stmt.value());
    ASSERT_TRUE(q1 && q1.value());
    EXPECT_EQ(q1.value()->state, QueuedActionState::Pending);
    EXPECT_EQ(q1.value()->stateText, "pending-confirm");
    ASSERT_TRUE(stmt.value().step().value());
    auto q2 = QueuedAction::from_row(stmt.value());
    ASSERT_TRUE(q2);
    EXPECT_FALSE(q2.value());
}

TEST_F(CoreStoreTest, OrganizationUpsertKeepsCreationAndRefusesDeleted) {
    Organization org{"org-1", "Acme", "acme.test", "DE1", "Street 1", "#ff0000", t(2024, 5, 1, 9, 30), t(2024, 5, 1, 9, 30)};
    ASSERT_TRUE(store->upsert_organization(org));
    org.domain.reset();
    org.name = "Acme GmbH";
    org.createdAt = t(2030, 1, 1);
    org.updatedAt = t(2024, 6, 1);
    ASSERT_TRUE(store->upsert_organization(org));
    EXPECT_EQ(cli("SELECT name || '|' || ifnull(domain,'NULL') || '|' || createdAt || '|' || updatedAt FROM organizations;"),
              "Acme GmbH|NULL|2024-05-01 09:30:00.000|2024-06-01 00:00:00.000\n");
    EXPECT_EQ(cli("SELECT count(*) FROM event_log WHERE type='catalog.changed' AND urn='rerud:core/org/org-1' AND app='core';"),
              "2\n");
    EXPECT_EQ(read_text(dir.path() / "rerud" / "graph.changed"), "2\n");

    set_state("rerud:core/org/org-1", "deleted");
    org.name = "Changed";
    auto refused = store->upsert_organization(org);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "store unavailable: Der Kunde oder das Projekt wurde suiteweit gelöscht. Bitte die Ansicht aktualisieren.");
    EXPECT_EQ(cli("SELECT name FROM organizations;"), "Acme GmbH\n");
    EXPECT_EQ(cli("SELECT count(*) FROM event_log;"), "2\n");

    set_state("rerud:core/org/org-1", "active");
    auto invalid = store->upsert_organization(org);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(), "store unavailable: Ungültiger Katalogstatus.");
}

TEST_F(CoreStoreTest, EngagementUpsertStatusRulesAndOrganisationSpellings) {
    Engagement e;
    e.id = "eng-1";
    e.title = "Website";
    e.orgId = "org-1";
    e.defaultHourlyRate = 95.5;
    e.currencyCode = "EUR";
    e.createdAt = e.updatedAt = t(2024, 1, 1);
    ASSERT_TRUE(store->upsert_engagement(e));
    EXPECT_EQ(cli("SELECT status || '|' || defaultHourlyRate || '|' || orgId FROM engagements;"), "active|95.5|org-1\n");
    EXPECT_EQ(read_text(dir.path() / "rerud" / "graph.changed"), "1\n");

    e.status = EngagementStatus::Archived;
    ASSERT_TRUE(store->upsert_engagement(e));
    EXPECT_EQ(cli("SELECT status FROM engagements;"), "archived\n");
    EXPECT_EQ(cli("SELECT count(*) FROM meta WHERE key LIKE 'catalog.state.%';"), "0\n");

    set_state("rerud:core/engagement/eng-1", "archived");
    e.status = EngagementStatus::Active;
    ASSERT_TRUE(store->upsert_engagement(e));
    EXPECT_EQ(cli("SELECT status FROM engagements;"), "archived\n");

    // The organisation is deleted: no spelling of its id may link an engagement to it again.
    set_state("rerud:core/org/org-1", "deleted");
    for (const char* spelling : {"org-1", "ORG-1", "rerud:core/org/org-1", "rerud:core/org/Org-1"}) {
        Engagement other = e;
        other.id = std::string("eng-") + spelling;
        other.orgId = spelling;
        auto refused = store->upsert_engagement(other);
        ASSERT_FALSE(refused) << spelling;
        EXPECT_TRUE(refused.error().is_store_unavailable(texts::kDeletedSuiteWide)) << spelling;
    }
    // Three upserts were written, the refused ones posted nothing.
    EXPECT_EQ(read_text(dir.path() / "rerud" / "graph.changed"), "3\n");
    e.orgId.reset();
    e.id = "eng-2";
    EXPECT_TRUE(store->upsert_engagement(e));
    EXPECT_EQ(cli("SELECT count(*) FROM engagements;"), "2\n");

    auto locked = store->lock_conn();
    auto stmt = locked.value()->prepare("SELECT * FROM engagements ORDER BY id");
    ASSERT_TRUE(stmt.value().step().value());
    auto read = Engagement::from_row(stmt.value());
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value().orgId, std::optional<std::string>("org-1"));
    EXPECT_EQ(read.value().currencyCode, std::optional<std::string>("EUR"));
    EXPECT_EQ(read.value().createdAt, t(2024, 1, 1));
}

TEST_F(CoreStoreTest, EdgesReplacePropertiesAndRefuseDeletedEnds) {
    Urn a(SuiteApp::rure, "timeentry", "A");
    Urn b(SuiteApp::riri, "meeting", "B");
    GraphEdge edge = GraphEdge::make(a, b, EdgeType::Covers, SuiteApp::rure, t(2024, 1, 1));
    edge.propsJSON = "{\"x\":1}";
    ASSERT_TRUE(store->add_edge(edge));
    GraphEdge again = GraphEdge::make(a, b, EdgeType::Covers, SuiteApp::zar, t(2025, 1, 1));
    again.propsJSON = "{\"y\":2}";
    ASSERT_TRUE(store->add_edge(again));
    EXPECT_EQ(cli("SELECT id || '|' || propsJSON || '|' || createdBy || '|' || createdAt FROM edges;"),
              edge.id + "|{\"y\":2}|rure|2024-01-01 00:00:00.000\n");
    again.propsJSON.reset();
    ASSERT_TRUE(store->add_edge(again));
    EXPECT_EQ(cli("SELECT propsJSON IS NULL FROM edges;"), "1\n");

    Urn eng(SuiteApp::core, "engagement", "E");
    set_state(eng.to_string(), "archived");
    EXPECT_TRUE(store->add_edge(GraphEdge::make(a, eng, EdgeType::BelongsTo, SuiteApp::rure, t(2024, 1, 1))));
    set_state(eng.to_string(), "deleted");
    auto refused = store->add_edge(GraphEdge::make(a, eng, EdgeType::For, SuiteApp::rure, t(2024, 1, 1)));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_store_unavailable(texts::kDeletedSuiteWide));
    EXPECT_EQ(cli("SELECT count(*) FROM edges;"), "2\n");

    // Removing takes only the edge of that source, target and type: its neighbours stay.
    Urn c(SuiteApp::riri, "meeting", "C");
    ASSERT_TRUE(store->add_edge(GraphEdge::make(a, b, EdgeType::With, SuiteApp::rure, t(2024, 1, 1))));
    ASSERT_TRUE(store->add_edge(GraphEdge::make(b, a, EdgeType::Covers, SuiteApp::rure, t(2024, 1, 1))));
    ASSERT_TRUE(store->add_edge(GraphEdge::make(a, c, EdgeType::Covers, SuiteApp::rure, t(2024, 1, 1))));
    ASSERT_TRUE(store->remove_edge(a, b, EdgeType::Covers));
    ASSERT_TRUE(store->remove_edge(a, b, EdgeType::Covers));  // already gone: still fine
    EXPECT_EQ(cli("SELECT fromUrn || '>' || toUrn || '|' || type FROM edges ORDER BY 1;"),
              "rerud:riri/meeting/B>rerud:rure/timeentry/A|covers\n"
              "rerud:rure/timeentry/A>rerud:core/engagement/E|belongs_to\n"
              "rerud:rure/timeentry/A>rerud:riri/meeting/B|with\n"
              "rerud:rure/timeentry/A>rerud:riri/meeting/C|covers\n");
    ASSERT_TRUE(store->remove_edge(a, b, EdgeType::With));
    ASSERT_TRUE(store->remove_edge(b, a, EdgeType::Covers));
    ASSERT_TRUE(store->remove_edge(a, c, EdgeType::Covers));
    EXPECT_EQ(cli("SELECT type FROM edges;"), "belongs_to\n");

    exec("INSERT INTO edges VALUES ('x1','rerud:rure/a/1','rerud:rure/b/1','likes',NULL,'rure','2024-01-01'),"
         "('x2','rerud:rure/a/1','rerud:rure/b/1','with',NULL,'other','2024-01-01'),"
         "('x3','broken','rerud:rure/b/1','with',NULL,'rure','2024-01-01')");
    auto locked = store->lock_conn();
    auto stmt = locked.value()->prepare("SELECT * FROM edges ORDER BY id");
    int decoded = 0, skipped = 0;
    while (stmt.value().step().value()) {
        auto row = GraphEdge::from_row(stmt.value());
        ASSERT_TRUE(row);
        row.value() ? ++decoded : ++skipped;
        // The view of the row keeps and leaves out the same rows.
        auto view = GraphEdge::view_row_at(stmt.value(), GraphEdge::Columns::of(stmt.value()));
        ASSERT_TRUE(view);
        ASSERT_EQ(view.value().has_value(), row.value().has_value());
        if (view.value()) {
            EXPECT_EQ(view.value()->from.to_urn(), row.value()->fromUrn);
            EXPECT_EQ(view.value()->to_text, row.value()->toUrn.to_string());
            EXPECT_EQ(view.value()->id, row.value()->id);
        }
    }
    EXPECT_EQ(decoded, 1);
    EXPECT_EQ(skipped, 3);
}

// Many edges in one transaction: each end's catalog state is read once, a refused edge is left
// out with its refusal in its own slot, and the others are stored as one by one.
TEST_F(CoreStoreTest, EdgesWrittenTogetherRefuseOnlyTheirOwnDeletedOrInvalidEnds) {
    set_state("rerud:core/engagement/archived", "archived");
    set_state("rerud:core/engagement/gone", "deleted");
    set_state("rerud:core/engagement/odd", "bogus");
    set_state("rerud:core/org/gone", "deleted");
    const Urn entry(SuiteApp::rure, "timeentry", "e1");
    auto engagement = [](const char* id) { return Urn(SuiteApp::core, "engagement", id); };
    struct Case {
        Urn from;
        Urn to;
        const char* refusal;  // none: stored
    };
    const std::vector<Case> cases = {
        {entry, engagement("active"), nullptr},    // its type holds states, this one none
        {entry, engagement("archived"), nullptr},  // archived entries take new references
        {entry, engagement("GONE"), texts::kDeletedSuiteWide},  // the id without regard to case
        {entry, engagement("odd"), texts::kInvalidCatalogState},
        {Urn(SuiteApp::core, "org", "gone"), engagement("active"), texts::kDeletedSuiteWide},
        {entry, Urn(SuiteApp::riri, "meeting", "m1"), nullptr},  // a type without any state
    };
    std::vector<GraphEdge> edges;
    for (const Case& c : cases) edges.push_back(GraphEdge::make(c.from, c.to, EdgeType::For, SuiteApp::rure, t(2024, 1, 1)));
    // Enough edges to fill a statement of the largest size and some smaller ones.
    for (int i = 0; i < 70; ++i) {
        edges.push_back(GraphEdge::make(entry, Urn(SuiteApp::riri, "meeting", "m" + std::to_string(i + 2)), EdgeType::Covers,
                                        SuiteApp::rure, t(2024, 1, 2)));
    }
    // The same pair twice in one run: the later properties win, as with two single inserts.
    GraphEdge repeated = GraphEdge::make(entry, engagement("active"), EdgeType::For, SuiteApp::zar, t(2025, 1, 1));
    repeated.propsJSON = "{\"y\":2}";
    edges.push_back(repeated);

    std::vector<std::optional<GraphError>> refused;
    {
        auto locked = store->lock_conn();
        ASSERT_TRUE(locked);
        ASSERT_TRUE(core_store::insert_edges(locked.value().get(), edges, refused));
    }
    ASSERT_EQ(refused.size(), edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const char* expected = i < cases.size() ? cases[i].refusal : nullptr;
        SCOPED_TRACE(edges[i].fromUrn.to_string() + " -> " + edges[i].toUrn.to_string());
        if (expected == nullptr) {
            EXPECT_FALSE(refused[i]) << refused[i]->to_string();
        } else {
            ASSERT_TRUE(refused[i]);
            EXPECT_TRUE(refused[i]->is_store_unavailable(expected)) << refused[i]->to_string();
        }
    }
    EXPECT_EQ(cli("SELECT toUrn || '|' || id || '|' || ifnull(propsJSON,'NULL') || '|' || createdBy || '|' || createdAt "
                  "FROM edges WHERE type = 'for' ORDER BY toUrn;"),
              "rerud:core/engagement/active|" + edges[0].id + "|{\"y\":2}|rure|2024-01-01 00:00:00.000\n"
              "rerud:core/engagement/archived|" + edges[1].id + "|NULL|rure|2024-01-01 00:00:00.000\n"
              "rerud:riri/meeting/m1|" + edges[5].id + "|NULL|rure|2024-01-01 00:00:00.000\n");
    EXPECT_EQ(cli("SELECT count(*), count(DISTINCT toUrn), min(createdAt) FROM edges WHERE type = 'covers';"),
              "70|70|2024-01-02 00:00:00.000\n");
}

TEST_F(CoreStoreTest, EdgesLeavingManyUrnsReadTogetherAreThoseEachReadAloneGives) {
    // Entry i has i % 3 `for` edges and one `covers` edge; 100 entries fill statements of
    // several sizes.
    auto entry = [](int i) { return Urn(SuiteApp::rure, "timeentry", "e" + std::to_string(i)); };
    std::vector<GraphEdge> edges;
    for (int i = 0; i < 100; ++i) {
        for (int k = 0; k < i % 3; ++k) {
            edges.push_back(GraphEdge::make(entry(i), Urn(SuiteApp::core, "engagement", "g" + std::to_string(k)),
                                            EdgeType::For, SuiteApp::rure, t(2024, 1, 1)));
        }
        edges.push_back(GraphEdge::make(entry(i), Urn(SuiteApp::riri, "meeting", "m"), EdgeType::Covers, SuiteApp::rure,
                                        t(2024, 1, 1)));
    }
    auto locked = store->lock_conn();
    ASSERT_TRUE(locked);
    sqlite::Connection& conn = locked.value().get();
    std::vector<std::optional<GraphError>> refused;
    ASSERT_TRUE(core_store::insert_edges(conn, edges, refused));

    // Every entry in reverse order; e5 again in the same statement and e2 again in another;
    // a URN without any edge, and the same text in another case, which names another node.
    std::vector<std::string> from;
    for (int i = 99; i >= 0; --i) from.push_back(entry(i).to_string());
    from.insert(from.begin() + 10, entry(5).to_string());
    from.push_back(entry(2).to_string());
    from.push_back(Urn(SuiteApp::rure, "timeentry", "none").to_string());
    from.push_back(Urn(SuiteApp::rure, "timeentry", "E4").to_string());

    auto together = core_store::edges_from_each(conn, from, EdgeType::For);
    ASSERT_TRUE(together) << together.error().to_string();
    ASSERT_EQ(together->size(), from.size());
    auto targets = [](const std::vector<GraphEdge>& list) {
        std::multiset<std::string> out;
        for (const GraphEdge& edge : list) out.insert(edge.toUrn.to_string() + " " + edge.id);
        return out;
    };
    std::size_t found = 0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        SCOPED_TRACE(from[i]);
        auto alone = core_store::edges_from(conn, from[i], EdgeType::For);
        ASSERT_TRUE(alone);
        EXPECT_EQ(targets((*together)[i]), targets(*alone));
        found += (*together)[i].size();
    }
    // 33 entries with one edge and 33 with two, e5 (two) and e2 (two) twice.
    EXPECT_EQ(found, 33u + 2 * 33u + 2 + 2);
}

TEST_F(CoreStoreTest, WriteTransactionRetriesBusyAndLocked) {
    struct Case {
        std::vector<int> failures;  // result codes of the attempts before success (0 = succeed)
        int expected_runs;
        bool ok;
    };
    const std::vector<Case> cases = {
        {{SQLITE_BUSY, SQLITE_LOCKED}, 3, true},
        {{SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY, SQLITE_BUSY}, 5, false},
        {{SQLITE_CONSTRAINT}, 1, false},
    };
    for (const auto& c : cases) {
        int runs = 0;
        auto start = std::chrono::steady_clock::now();
        auto result = store->write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) -> Result<int> {
            RERUD_TRY(conn.execute("INSERT INTO meta(key,value) VALUES (?1, 'x')", "attempt-" + std::to_string(runs)));
            int code = runs < static_cast<int>(c.failures.size()) ? c.failures[static_cast<std::size_t>(runs)] : 0;
            ++runs;
            if (code) return fail(GraphError::sqlite(code, "simulated"));
            return runs;
        });
        auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(runs, c.expected_runs);
        EXPECT_EQ(result.has_value(), c.ok);
        if (c.expected_runs > 1) {
            EXPECT_GE(elapsed, std::chrono::milliseconds(50 * (c.expected_runs - 1)));
        }
        // Failed attempts left nothing behind.
        EXPECT_EQ(cli("SELECT count(*) FROM meta WHERE key LIKE 'attempt-%';"), c.ok ? "1\n" : "0\n");
        exec("DELETE FROM meta WHERE key LIKE 'attempt-%'");
    }
}

// A COMMIT refused for another reason than busy (here a deferred foreign key) is not repeated;
// the transaction is rolled back, so the operation's value is dropped, nothing stays and the
// connection is free for the next write.
TEST_F(CoreStoreTest, ACommitRefusedIsRolledBackAndNotRepeated) {
    int runs = 0;
    auto result = store->write_transaction(kGraphWriteDeadline, [&](sqlite::Connection& conn) -> Result<int> {
        ++runs;
        RERUD_TRY(conn.execute_batch(
            "CREATE TABLE commit_parent (id INTEGER PRIMARY KEY);"
            "CREATE TABLE commit_child (pid INTEGER REFERENCES commit_parent(id) DEFERRABLE INITIALLY DEFERRED);"
            "INSERT INTO commit_child VALUES (1);"
            "INSERT INTO meta(key,value) VALUES ('commit-refused', 'x');"));
        return 42;
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), GraphError::Kind::Sqlite);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE name LIKE 'commit_%';"), "0\n");
    EXPECT_EQ(cli("SELECT count(*) FROM meta WHERE key = 'commit-refused';"), "0\n");

    auto next = store->append_event("a.b", Urn(SuiteApp::rure, "x", "1"), "{}", SuiteApp::rure);
    EXPECT_TRUE(next) << next.error().to_string();
}

TEST_F(CoreStoreTest, AConnectionLeftByAnExceptionIsPoisoned) {
    EXPECT_THROW((void)store->write_transaction(kGraphWriteDeadline,
                                                [&](sqlite::Connection&) -> VoidResult { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto next = store->append_event("a.b", Urn(SuiteApp::rure, "x", "1"), "{}", SuiteApp::rure);
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().to_string(), "store unavailable: core connection poisoned");
    EXPECT_FALSE(store->events_since(0, 1));
    // The lock file was released: another store of the same container still writes.
    auto other = CoreStore::open(dir.path() / "rerud");
    ASSERT_TRUE(other);
    EXPECT_TRUE(other.value().append_event("a.b", Urn(SuiteApp::rure, "x", "1"), "{}", SuiteApp::rure));
}

TEST_F(CoreStoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int kPerProcess = 25;
    const std::string container = (dir.path() / "rerud").string();
    {
        Child first({RERUD_GRAPH_TEST_WRITER, container, std::to_string(kPerProcess), "p1"});
        Child second({RERUD_GRAPH_TEST_WRITER, container, std::to_string(kPerProcess), "p2"});
        ASSERT_TRUE(first.started() && second.started());
        for (int i = 0; i < kPerProcess; ++i) {
            ASSERT_TRUE(store->append_event("test.written", Urn(SuiteApp::rure, "probe", "me-" + std::to_string(i)), "{}",
                                            SuiteApp::rure));
        }
        EXPECT_EQ(first.wait(), 0);
        EXPECT_EQ(second.wait(), 0);
    }
    EXPECT_EQ(cli("SELECT count(*), count(DISTINCT seq), count(DISTINCT urn) FROM event_log;"), "75|75|75\n");
    EXPECT_EQ(cli("SELECT count(*), count(DISTINCT id) FROM action_queue;"), "50|50\n");
    auto events = store->events_since(0, 1000);
    ASSERT_TRUE(events);
    ASSERT_EQ(events.value().size(), 75u);
    for (std::size_t i = 1; i < events.value().size(); ++i) EXPECT_LT(events.value()[i - 1].seq, events.value()[i].seq);
    EXPECT_EQ(cli("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(cli("PRAGMA foreign_key_check;"), "");
}

TEST_F(CoreStoreTest, AWriteWaitsForAnotherProcessThenTimesOut) {
    ASSERT_TRUE(store->append_event("before", Urn(SuiteApp::rure, "x", "1"), "{}", SuiteApp::rure));
    const fs::path lock = dir.path() / "rerud" / "core.oslock";
    FlockHolder holder(lock, 30, dir.path() / "ready");
    ASSERT_TRUE(holder.ready());
    auto start = std::chrono::steady_clock::now();
    auto result = store->append_event("during", Urn(SuiteApp::rure, "x", "2"), "{}", SuiteApp::rure);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "lock timeout: core.oslock");
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_EQ(cli("SELECT group_concat(type) FROM event_log;"), "before\n");
    EXPECT_EQ(cli("PRAGMA integrity_check;"), "ok\n");
}

// An app that dies holding core.oslock leaves the file behind but no lock: a write waiting for it
// goes ahead once, within its deadline, and the file stays for the next writer.
TEST_F(CoreStoreTest, AWriteWaitingOnAHolderThatDiesGoesAheadOnce) {
    const fs::path lock = dir.path() / "rerud" / "core.oslock";
    std::optional<FlockHolder> holder(std::in_place, lock, 30, dir.path() / "ready");
    ASSERT_TRUE(holder->ready());
    std::thread death([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
    });
    auto result = store->append_event("after.death", Urn(SuiteApp::rure, "x", "1"), "{}", SuiteApp::rure);
    death.join();
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(cli("SELECT count(*), group_concat(type) FROM event_log;"), "1|after.death\n");
    EXPECT_TRUE(fs::exists(lock));
    auto next = MigrationLock::try_lock_file(lock);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next.value().has_value());
}

}  // namespace
}  // namespace rerud::graph
