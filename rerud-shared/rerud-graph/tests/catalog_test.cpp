// Projection node writes, catalog state, retirement and restoration, catalog sources, and the
// guards that keep new references to deleted clients and projects out of the suite.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/change_bus.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/projection_store.hpp>

#include "test_support.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
namespace fs = std::filesystem;
using nlohmann::json;

const std::string kRefusal = std::string("store unavailable: ") + texts::kDeletedSuiteWide;

class CatalogTest : public ::testing::Test {
protected:
    void SetUp() override {
        container = dir.path() / "rerud";
        auto opened = CoreStore::open(container);
        ASSERT_TRUE(opened) << opened.error().to_string();
        core.emplace(std::move(opened).value());
    }

    void core_exec(const std::string& sql) {
        auto locked = core->lock_conn();
        ASSERT_TRUE(locked);
        ASSERT_TRUE(locked.value()->execute_batch(sql)) << sql;
    }
    std::string core_cli(const std::string& sql) { return sqlite_cli(core->database_path(), sql); }
    void set_state(const std::string& urn, const std::string& value) {
        core_exec("INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state." + urn + "','" + value + "')");
    }
    void add_org(const std::string& id) {
        Organization org{id, "Org " + id, {}, {}, {}, {}, graph_now(), graph_now()};
        ASSERT_TRUE(core->upsert_organization(org));
    }
    void add_engagement(const std::string& id, std::optional<std::string> org) {
        Engagement e;
        e.id = id;
        e.title = "Eng " + id;
        e.orgId = std::move(org);
        e.createdAt = e.updatedAt = graph_now();
        ASSERT_TRUE(core->upsert_engagement(e));
    }
    CatalogEntryState state_of(const Urn& urn) {
        auto locked = core->lock_conn();
        auto state = catalog::entry_state(locked.value().get(), urn);
        EXPECT_TRUE(state) << state.error().to_string();
        return state ? state.value() : CatalogEntryState::Active;
    }

    // The time tracker's database with the columns the reference query reads.
    sqlite::Connection make_app_db() {
        app_path = dir.path() / "rure.sqlite";
        auto conn = sqlite::Connection::open(app_path, sqlite::Connection::kReadWrite | sqlite::Connection::kCreate);
        EXPECT_TRUE(conn);
        EXPECT_TRUE(conn.value().execute_batch(
            "CREATE TABLE client (id TEXT PRIMARY KEY, name TEXT, kg_org_id TEXT);"
            "CREATE TABLE project (id TEXT PRIMARY KEY, client_id TEXT, name TEXT, kg_engagement_id TEXT);"
            "CREATE TABLE time_entry (id TEXT PRIMARY KEY, project_id TEXT, client_id TEXT, note TEXT);"));
        return std::move(conn).value();
    }

    TempDir dir;
    fs::path container;
    fs::path app_path;
    std::optional<CoreStore> core;
};

// ---- projection store and the node guard ----

TEST_F(CatalogTest, NodeUpsertReplacesEveryColumnAndTheIndex) {
    auto projection = ProjectionStore::open(container, SuiteApp::rure);
    ASSERT_TRUE(projection) << projection.error().to_string();
    Urn urn(SuiteApp::rure, "timeentry", "e1");
    GraphNode node(urn, "First title", *db::make_utc(2025, 1, 1, 0, 0, 0, 0));
    node.searchText = "alpha words";
    node.subtitle = "sub";
    node.timestamp = *db::make_utc(2025, 1, 2, 3, 4, 5, 600'000'000);
    ASSERT_TRUE(catalog::with_catalog_lock(container, projection.value(), node));
    EXPECT_EQ(sqlite_cli(projection.value().database_path(), "SELECT subtitle || '|' || timestamp FROM nodes;"),
              "sub|2025-01-02 03:04:05.600\n");
    GraphNode second(urn, "Second title", *db::make_utc(2025, 2, 1, 0, 0, 0, 0));
    second.searchText = "beta words";
    ASSERT_TRUE(catalog::with_catalog_lock(container, projection.value(), second));

    const fs::path path = projection.value().database_path();
    EXPECT_EQ(path, container / "rure.projection.sqlite");
    EXPECT_EQ(sqlite_cli(path, "SELECT rowid || '|' || title || '|' || ifnull(subtitle,'NULL') || '|' || ifnull(timestamp,'NULL') "
                               "|| '|' || propsJSON || '|' || updatedAt FROM nodes;"),
              "1|Second title|NULL|NULL|{}|2025-02-01 00:00:00.000\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"alpha\"*';"), "0\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"beta\"*';"), "1\n");

    // Deleting takes that node alone out of the table and the index.
    GraphNode other(Urn(SuiteApp::rure, "timeentry", "e2"), "Other", *db::make_utc(2025, 2, 1, 0, 0, 0, 0));
    other.searchText = "gamma words";
    ASSERT_TRUE(catalog::with_catalog_lock(container, projection.value(), other));
    ASSERT_TRUE(projection.value().delete_node(urn));
    ASSERT_TRUE(projection.value().delete_node(urn));
    EXPECT_EQ(sqlite_cli(path, "SELECT urn FROM nodes;"), "rerud:rure/timeentry/e2\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"beta\"*';"), "0\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"gamma\"*';"), "1\n");
    EXPECT_EQ(sqlite_cli(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST_F(CatalogTest, NodeWriteWaitsForTheCatalogLockOfAnotherProcess) {
    auto projection = ProjectionStore::open(container, SuiteApp::rure);
    ASSERT_TRUE(projection);
    FlockHolder holder(container / "catalog.oslock", 30, dir.path() / "ready");
    ASSERT_TRUE(holder.ready());
    GraphNode node(Urn(SuiteApp::rure, "timeentry", "e1"), "Entry", graph_now());
    auto start = std::chrono::steady_clock::now();
    auto result = catalog::with_catalog_lock(container, projection.value(), node);
    auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "lock timeout: catalog.oslock");
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_EQ(sqlite_cli(projection.value().database_path(), "SELECT count(*) FROM nodes;"), "0\n");
    // Retiring waits for the same lock (until a shorter deadline: the ten seconds are shown above).
    add_engagement("e1", std::nullopt);
    start = std::chrono::steady_clock::now();
    auto retired = catalog::retire(*core, Urn(SuiteApp::core, "engagement", "e1"), {}, std::chrono::milliseconds(300));
    ASSERT_FALSE(retired);
    EXPECT_EQ(retired.error().to_string(), "lock timeout: catalog.oslock");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(core_cli("SELECT count(*) FROM engagements; SELECT count(*) FROM meta WHERE key LIKE 'catalog.state.%';"),
              "1\n0\n");
}

TEST_F(CatalogTest, NodeRowsDecodeWithDefaults) {
    auto conn = sqlite::Connection::open_memory();
    auto stmt = conn.value().prepare(
        "SELECT 'rerud:rure/timeentry/1' AS urn, 'T' AS title, '2025-01-01' AS updatedAt, NULL AS subtitle, "
        "'garbage' AS timestamp, NULL AS propsJSON, '' AS searchText "
        "UNION ALL SELECT 'no urn', 'T', '2025-01-01', NULL, NULL, '{}', 'x'");
    ASSERT_TRUE(stmt.value().step().value());
    auto node = GraphNode::from_row(stmt.value());
    ASSERT_TRUE(node && node.value());
    EXPECT_EQ(node.value()->type, "timeentry");
    EXPECT_EQ(node.value()->app, SuiteApp::rure);
    EXPECT_EQ(node.value()->propsJSON, "{}");
    EXPECT_EQ(node.value()->searchText, "T");
    EXPECT_FALSE(node.value()->timestamp);
    ASSERT_TRUE(stmt.value().step().value());
    auto skipped = GraphNode::from_row(stmt.value());
    ASSERT_TRUE(skipped);
    EXPECT_FALSE(skipped.value());
}

TEST_F(CatalogTest, NodeGuardRefusesOnlyDeletedReferences) {
    auto projection = ProjectionStore::open(container, SuiteApp::rure);
    ASSERT_TRUE(projection);
    Urn urn(SuiteApp::rure, "timeentry", "e1");
    GraphNode node(urn, "Entry", graph_now());
    node.propsJSON = R"({"engagementId":"E1"})";
    ASSERT_TRUE(catalog::with_catalog_lock(container, projection.value(), node));

    set_state("rerud:core/engagement/e2", "archived");
    node.propsJSON = R"({"engagementId":"e2"})";
    EXPECT_TRUE(catalog::with_catalog_lock(container, projection.value(), node));

    set_state("rerud:core/engagement/e1", "deleted");
    node.propsJSON = R"({"engagementId":"E1","title":"changed"})";
    node.title = "Changed";
    auto refused = catalog::with_catalog_lock(container, projection.value(), node);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), kRefusal);
    EXPECT_EQ(sqlite_cli(projection.value().database_path(), "SELECT title || ' ' || propsJSON FROM nodes;"),
              "Entry {\"engagementId\":\"e2\"}\n");

    node.propsJSON = "this is not JSON";
    EXPECT_TRUE(catalog::with_catalog_lock(container, projection.value(), node));
}

TEST_F(CatalogTest, NodeGuardWithoutCoreWritesAndWithBrokenCoreRefuses) {
    TempDir other;
    const fs::path bare = other.path() / "c";
    auto projection = ProjectionStore::open(bare, SuiteApp::zuruz);
    ASSERT_TRUE(projection);
    GraphNode node(Urn(SuiteApp::zuruz, "invoice", "i1"), "Invoice", graph_now());
    node.propsJSON = R"({"orgId":"x"})";
    EXPECT_TRUE(catalog::with_catalog_lock(bare, projection.value(), node));
    EXPECT_FALSE(fs::exists(bare / "core.sqlite"));

    write_text(bare / "core.sqlite", "this is no database at all, just text that is long enough to fail");
    auto refused = catalog::with_catalog_lock(bare, projection.value(), node);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "store unavailable: Katalog nicht verfügbar.");
}

TEST_F(CatalogTest, NodeWritesOfOnePassSeeStatesSetBetweenThemAndACoreMadeReplacedOrRemovedAfterTheFirst) {
    auto projection = ProjectionStore::open(container, SuiteApp::rure);
    ASSERT_TRUE(projection);
    catalog::GuardedNodeWrites writes(container, projection.value());
    GraphNode node(Urn(SuiteApp::rure, "timeentry", "e1"), "Entry", graph_now());
    node.propsJSON = R"({"engagementId":"e1"})";
    ASSERT_TRUE(writes.write(node));
    set_state("rerud:core/engagement/e1", "deleted");
    node.title = "Changed";
    auto refused = writes.write(node);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), kRefusal);
    node.propsJSON = R"({"engagementId":"e2"})";
    EXPECT_TRUE(writes.write(node));

    // Another core store put in place of the one read (here with e2 deleted instead of e1), or
    // none at all, is read afresh: the pass's connection to the old file would not see it.
    const fs::path core_file = core->database_path();
    const fs::path copy = dir.path() / "core-copy.sqlite";
    ASSERT_EQ(core_cli("VACUUM INTO '" + copy.string() + "';"), "");
    ASSERT_EQ(sqlite_cli(copy, "UPDATE meta SET key = 'catalog.state.rerud:core/engagement/e2' "
                               "WHERE key = 'catalog.state.rerud:core/engagement/e1';"),
              "");
    fs::rename(copy, core_file);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(core_file.string() + suffix);
    const auto answer = [&](const char* props) {
        node.propsJSON = props;
        auto written = writes.write(node);
        return written ? std::string() : written.error().to_string();
    };
    EXPECT_EQ(answer(R"({"engagementId":"e2"})"), kRefusal);
    EXPECT_EQ(answer(R"({"engagementId":"e1"})"), "");
    fs::remove(core_file);
    EXPECT_EQ(answer(R"({"engagementId":"e1"})"), "");
    EXPECT_EQ(answer(R"({"engagementId":"e2"})"), "");

    // Without core.sqlite the first write passes; the core made afterwards guards the next.
    TempDir other;
    const fs::path bare = other.path() / "c";
    auto bare_projection = ProjectionStore::open(bare, SuiteApp::rure);
    ASSERT_TRUE(bare_projection);
    catalog::GuardedNodeWrites bare_writes(bare, bare_projection.value());
    node.propsJSON = R"({"orgId":"x"})";
    ASSERT_TRUE(bare_writes.write(node));
    auto made = CoreStore::open(bare);
    ASSERT_TRUE(made);
    {
        auto locked = made->lock_conn();
        ASSERT_TRUE(locked);
        ASSERT_TRUE(locked.value()->execute_batch(
            "INSERT INTO meta(key,value) VALUES ('catalog.state.rerud:core/org/x','deleted')"));
    }
    auto bare_refused = bare_writes.write(node);
    ASSERT_FALSE(bare_refused);
    EXPECT_EQ(bare_refused.error().to_string(), kRefusal);
}

// The nodes of one run: a refused node is left out with its refusal in its own slot, and the
// others are stored exactly as written one by one (split over statements of several sizes).
TEST_F(CatalogTest, NodeWritesOfARunLeaveOutOnlyRefusedNodesAndStoreTheRestAsSingleWrites) {
    auto projection = ProjectionStore::open(container, SuiteApp::rure);
    ASSERT_TRUE(projection);
    TempDir other;
    const fs::path single = other.path() / "c";
    auto single_projection = ProjectionStore::open(single, SuiteApp::rure);
    ASSERT_TRUE(single_projection);
    set_state("rerud:core/engagement/gone", "deleted");

    std::vector<GraphNode> nodes;
    for (int i = 0; i < 101; ++i) {
        GraphNode node(Urn(SuiteApp::rure, "timeentry", "e" + std::to_string(i)), "Entry " + std::to_string(i),
                       *db::make_utc(2025, 1, 1, 0, 0, 0, 0));
        node.searchText = "entry words " + std::to_string(i);
        if (i % 3 == 0) node.subtitle = "sub";
        if (i % 2 == 0) node.timestamp = *db::make_utc(2025, 1, 2, 3, 4, 5, 600'000'000);
        node.propsJSON = R"({"engagementId":"e)" + std::to_string(i) + "\"}";
        nodes.push_back(std::move(node));
    }
    nodes[40].propsJSON = R"({"engagementId":"GONE"})";
    nodes[70].propsJSON = "this is not JSON";
    nodes[100].urn = nodes[3].urn;  // a later write of the same node replaces the earlier
    nodes[100].title = "Entry 3 again";

    std::vector<const GraphNode*> run;
    for (const GraphNode& node : nodes) run.push_back(&node);
    std::vector<std::optional<GraphError>> refused;
    catalog::GuardedNodeWrites writes(container, projection.value());
    ASSERT_TRUE(writes.write_all(run, refused));
    ASSERT_EQ(refused.size(), nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i == 40) {
            ASSERT_TRUE(refused[i]);
            EXPECT_EQ(refused[i]->to_string(), kRefusal);
        } else {
            EXPECT_FALSE(refused[i]) << i;
            ASSERT_TRUE(catalog::with_catalog_lock(single, single_projection.value(), nodes[i]));
        }
    }
    const std::string rows =
        "SELECT urn || '|' || type || '|' || app || '|' || title || '|' || ifnull(subtitle,'NULL') || '|' || "
        "ifnull(timestamp,'NULL') || '|' || propsJSON || '|' || searchText || '|' || updatedAt FROM nodes ORDER BY urn;";
    const std::string stored = sqlite_cli(projection.value().database_path(), rows);
    EXPECT_EQ(stored, sqlite_cli(single_projection.value().database_path(), rows));
    EXPECT_EQ(stored.find("rerud:rure/timeentry/e40|"), std::string::npos);
    EXPECT_NE(stored.find("|Entry 3 again|"), std::string::npos);
    EXPECT_EQ(sqlite_cli(projection.value().database_path(),
                         "SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"words\"*';"),
              "99\n");

    // A core store that cannot be read writes none of them and leaves no slots.
    write_text(single / "core.sqlite", "this is no database at all, just text that is long enough to fail");
    catalog::GuardedNodeWrites broken(single, single_projection.value());
    auto failed = broken.write_all(run, refused);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "store unavailable: Katalog nicht verfügbar.");
    EXPECT_TRUE(refused.empty());
}

TEST(CatalogProps, ReferenceRules) {
    const Urn org(SuiteApp::core, "org", "abc");
    const Urn eng(SuiteApp::core, "engagement", "e-1");
    struct Case {
        std::string props;
        const Urn* urn;
        bool refers;
    };
    const std::vector<Case> cases = {
        {R"({"orgId":"ABC"})", &org, true},
        {R"({"OrgId":"abc"})", &org, false},
        {R"({"x":"rerud:core/org/abc/x"})", &org, false},
        {R"({"x":["y",{"z":"RERUD:core/org/ABC"}]})", &org, true},
        {R"({"x":["y",{"z":"rerud:core/org/ABC"}]})", &org, true},
        {R"({"engagementId":"abc"})", &org, false},
        {R"({"engagementId":"E-1"})", &eng, true},
        {R"({"orgId":"e-1"})", &eng, false},
        {R"({"nested":{"engagementId":"e-1"}})", &eng, true},
        {R"(["rerud:core/engagement/e-1"])", &eng, true},
        {R"({"n":1,"b":true,"z":null})", &eng, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(catalog::props_reference(json::parse(c.props), *c.urn), c.refers) << c.props;
    }
    EXPECT_EQ(catalog::normalize_org_id("rerud:core/org/AbC"), "abc");
    EXPECT_EQ(catalog::normalize_org_id("XyZ"), "xyz");
    EXPECT_EQ(catalog::org_urn("rerud:core/org/Q").to_string(), "rerud:core/org/q");
}

// ---- entry state ----

TEST_F(CatalogTest, EntryStatesAndInvalidValues) {
    Urn urn(SuiteApp::core, "engagement", "e1");
    EXPECT_EQ(state_of(urn), CatalogEntryState::Active);
    set_state(urn.to_string(), "archived");
    EXPECT_EQ(state_of(urn), CatalogEntryState::Archived);
    set_state(urn.to_string(), "deleted");
    EXPECT_EQ(state_of(urn), CatalogEntryState::Deleted);
    // Another spelling of the same id counts, and the strictest state wins.
    set_state("rerud:core/org/ABC", "deleted");
    set_state("rerud:core/org/abc", "archived");
    EXPECT_EQ(state_of(Urn(SuiteApp::core, "org", "aBc")), CatalogEntryState::Deleted);
    set_state(urn.to_string(), "active");
    auto locked = core->lock_conn();
    auto invalid = catalog::entry_state(locked.value().get(), urn);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(), "store unavailable: Ungültiger Katalogstatus.");
}

// ---- the app-store write guard ----

TEST_F(CatalogTest, WriteGuardExaminesOnlyNewOrRepointedReferences) {
    auto app = make_app_db();
    ASSERT_TRUE(app.execute_batch("INSERT INTO client VALUES ('c1','Client', NULL), ('c2','Other','ORG-2');"
                         "INSERT INTO project VALUES ('p1','c1','P1',NULL), ('p2','c1','P2','ENG-2');"
                         "INSERT INTO time_entry VALUES ('t1','p1',NULL,'x');"));
    set_state("rerud:core/engagement/p1", "deleted");

    auto guarded = [&](const std::string& sql) -> VoidResult {
        auto before = catalog::referenced_entries(app.handle(), SuiteApp::rure);
        EXPECT_TRUE(before);
        EXPECT_TRUE(app.execute_batch("SAVEPOINT w"));
        EXPECT_TRUE(app.execute_batch(sql)) << sql;
        auto result = catalog::ensure_not_deleted(container, before.value(), app.handle(), SuiteApp::rure);
        EXPECT_TRUE(app.execute_batch(result ? "RELEASE w" : "ROLLBACK TO w; RELEASE w"));
        return result;
    };
    // Editing an entry that keeps its deleted project passes.
    EXPECT_TRUE(guarded("UPDATE time_entry SET note='edited' WHERE id='t1'"));
    // Moving an entry onto the deleted project is refused and nothing remains.
    ASSERT_TRUE(app.execute_batch("INSERT INTO time_entry VALUES ('t2','p2',NULL,'x')"));
    auto moved = guarded("UPDATE time_entry SET project_id='p1' WHERE id='t2'");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().to_string(), kRefusal);
    EXPECT_EQ(app.query_text("SELECT project_id FROM time_entry WHERE id='t2'").value(), std::optional<std::string>("p2"));

    // Organisations: archived passes, deleted is refused, whatever the id's letter case.
    set_state("rerud:core/org/org-2", "archived");
    EXPECT_TRUE(guarded("INSERT INTO project VALUES ('p3','c2','P3',NULL)"));
    set_state("rerud:core/org/Org-2", "deleted");
    auto refused = guarded("INSERT INTO project VALUES ('p4','c2','P4',NULL)");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), kRefusal);

    // The same pairs as before: nothing new, nothing examined.
    auto set = catalog::referenced_entries(app.handle(), SuiteApp::rure);
    ASSERT_TRUE(set);
    EXPECT_TRUE(set.value().count({"entry:t1", "rerud:core/engagement/p1"}));
    EXPECT_TRUE(set.value().count({"entry:t1", "rerud:core/org/c1"}));
    EXPECT_TRUE(set.value().count({"project:rerud:core/engagement/eng-2", "rerud:core/org/c1"}));
    EXPECT_TRUE(catalog::ensure_not_deleted(container, set.value(), app.handle(), SuiteApp::rure));
}

TEST_F(CatalogTest, WriteGuardPassesWithoutCoreAndFailsClosedOnABrokenOne) {
    auto app = make_app_db();
    catalog::ReferenceSet empty;
    ASSERT_TRUE(app.execute_batch("INSERT INTO client VALUES ('c1','Client', NULL); INSERT INTO project VALUES ('p1','c1','P',NULL);"));
    TempDir other;
    EXPECT_TRUE(catalog::ensure_not_deleted(other.path(), empty, app.handle(), SuiteApp::rure));
    write_text(other.path() / "core.sqlite", std::string(4096, 'x'));
    auto broken = catalog::ensure_not_deleted(other.path(), empty, app.handle(), SuiteApp::rure);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().to_string(), "store unavailable: Katalog nicht verfügbar.");
    fs::remove(other.path() / "core.sqlite");
    fs::create_directory(other.path() / "core.sqlite");
    EXPECT_FALSE(catalog::ensure_not_deleted(other.path(), empty, app.handle(), SuiteApp::rure));
    // Other apps have no reference query at all.
    EXPECT_TRUE(catalog::referenced_entries(app.handle(), SuiteApp::riri).value().empty());
}

// ---- retirement ----

TEST_F(CatalogTest, UnreferencedEngagementIsDeletedWithItsOwnEdges) {
    add_engagement("e1", std::nullopt);
    Urn eng(SuiteApp::core, "engagement", "e1");
    ASSERT_TRUE(core->add_edge(GraphEdge::make(eng, Urn(SuiteApp::core, "org", "o1"), EdgeType::BelongsTo, SuiteApp::rure,
                                               graph_now())));
    const auto bus_before = ChangeBus(container).read_value().value_or(0);
    auto state = catalog::retire_engagement(*core, "e1");
    ASSERT_TRUE(state) << state.error().to_string();
    EXPECT_EQ(state.value(), CatalogEntryState::Deleted);
    EXPECT_EQ(core_cli("SELECT count(*) FROM engagements; SELECT count(*) FROM edges;"), "0\n0\n");
    EXPECT_EQ(core_cli("SELECT value FROM meta WHERE key='catalog.state.rerud:core/engagement/e1';"), "deleted\n");
    EXPECT_GT(ChangeBus(container).read_value().value_or(0), bus_before);

    const auto events = core_cli("SELECT count(*) FROM event_log;");
    auto again = catalog::retire_engagement(*core, "e1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again.value(), CatalogEntryState::Deleted);
    EXPECT_EQ(core_cli("SELECT count(*) FROM event_log;"), events);

    auto missing = catalog::retire_engagement(*core, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "store unavailable: Der Kunde oder das Projekt wurde nicht gefunden.");

    // A deleted engagement cannot be written again, nor restored.
    Engagement e;
    e.id = "e1";
    e.title = "back";
    e.createdAt = e.updatedAt = graph_now();
    EXPECT_FALSE(core->upsert_engagement(e));
    auto restored = catalog::restore(*core, Urn(SuiteApp::core, "engagement", "e1"));
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().to_string(), kRefusal);
}

TEST_F(CatalogTest, RegisteredSourceHoldsEntriesInUse) {
    add_org("o1");
    add_engagement("e1", "o1");
    add_engagement("e2", "O1");                    // another letter case
    add_engagement("e3", "rerud:core/org/o1");     // URN form
    auto app = make_app_db();
    ASSERT_TRUE(app.execute_batch("INSERT INTO client VALUES ('c1','Client','o1');"
                         "INSERT INTO project VALUES ('p1','c1','P1','e1'), ('p2','c1','P2','e2'), ('p3','c1','P3','e3');"
                         "INSERT INTO time_entry VALUES ('t1','p1',NULL,'x');"));
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, app_path));

    auto state = catalog::retire_organization(*core, "o1");
    ASSERT_TRUE(state) << state.error().to_string();
    // e1 has a time entry: archived. e2 and e3 have only their projects: deleted. The organisation
    // is still named by an archived engagement: archived.
    EXPECT_EQ(state.value(), CatalogEntryState::Archived);
    EXPECT_EQ(state_of(Urn(SuiteApp::core, "engagement", "e1")), CatalogEntryState::Archived);
    EXPECT_EQ(state_of(Urn(SuiteApp::core, "engagement", "e2")), CatalogEntryState::Deleted);
    EXPECT_EQ(state_of(Urn(SuiteApp::core, "engagement", "e3")), CatalogEntryState::Deleted);
    EXPECT_EQ(core_cli("SELECT id || ' ' || status FROM engagements;"), "e1 archived\n");
    EXPECT_EQ(core_cli("SELECT count(*) FROM organizations;"), "1\n");

    // Once the entry is gone from the app and its engagement retired, the organisation goes too.
    ASSERT_TRUE(app.execute_batch("DELETE FROM time_entry; DELETE FROM project WHERE id='p1';"));
    auto final_state = catalog::retire_organization(*core, "o1");
    ASSERT_TRUE(final_state) << final_state.error().to_string();
    EXPECT_EQ(final_state.value(), CatalogEntryState::Deleted);
    EXPECT_EQ(core_cli("SELECT count(*) FROM organizations; SELECT count(*) FROM engagements;"), "0\n0\n");
}

TEST_F(CatalogTest, ProjectOfADeletedEngagementDoesNotHoldItsOrganisation) {
    add_org("o1");
    auto app = make_app_db();
    ASSERT_TRUE(app.execute_batch("INSERT INTO client VALUES ('c1','Client','o1'); INSERT INTO project VALUES ('p1','c1','P1','gone');"));
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, app_path));
    EXPECT_EQ(catalog::retire_organization(*core, "o1").value(), CatalogEntryState::Archived);
    set_state("rerud:core/engagement/gone", "deleted");
    EXPECT_EQ(catalog::retire_organization(*core, "o1").value(), CatalogEntryState::Deleted);
}

TEST_F(CatalogTest, UnreadableOrUnregisteredPartsMakeEntriesInUse) {
    add_engagement("e1", std::nullopt);
    add_engagement("e2", std::nullopt);
    add_engagement("e3", std::nullopt);
    add_engagement("e4", std::nullopt);
    // A projection row whose properties are no JSON: everything counts as in use.
    {
        auto projection = ProjectionStore::open(container, SuiteApp::riri);
        ASSERT_TRUE(projection);
        GraphNode node(Urn(SuiteApp::riri, "meeting", "m1"), "Meeting", graph_now());
        node.propsJSON = "not json";
        ASSERT_TRUE(projection.value().upsert_node_unguarded(node));
        EXPECT_EQ(catalog::retire_engagement(*core, "e1").value(), CatalogEntryState::Archived);
        fs::remove(container / "riri.projection.sqlite");
        fs::remove(container / "riri.projection.sqlite-wal");
        fs::remove(container / "riri.projection.sqlite-shm");
    }
    // The time tracker is registered as an app but has no catalog source: in use.
    fs::create_directories(container / "runtime" / "apps");
    write_text(container / "runtime" / "apps" / "rure.json", "{}");
    EXPECT_EQ(catalog::retire_engagement(*core, "e2").value(), CatalogEntryState::Archived);
    fs::remove(container / "runtime" / "apps" / "rure.json");
    // A registration folder that cannot be looked into (here a link to itself, so every lookup
    // in it fails): whether the apps are registered is not known, so in use.
    fs::remove(container / "runtime" / "apps");
    fs::create_directory_symlink("apps", container / "runtime" / "apps");
    EXPECT_EQ(catalog::retire_engagement(*core, "e4").value(), CatalogEntryState::Archived);
    fs::remove(container / "runtime" / "apps");
    // A registered source that vanished: in use.
    auto app = make_app_db();
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, app_path));
    fs::remove(app_path);
    EXPECT_EQ(catalog::retire_engagement(*core, "e3").value(), CatalogEntryState::Archived);
}

TEST_F(CatalogTest, KeptAndProjectionReferencedEntriesAreArchived) {
    add_engagement("e1", std::nullopt);
    add_engagement("e2", std::nullopt);
    auto projection = ProjectionStore::open(container, SuiteApp::zuruz);
    ASSERT_TRUE(projection);
    GraphNode node(Urn(SuiteApp::zuruz, "invoice", "i1"), "Invoice", graph_now());
    node.propsJSON = R"({"lines":[{"engagementId":"E2"}]})";
    ASSERT_TRUE(projection.value().upsert_node_unguarded(node));
    Urn e1(SuiteApp::core, "engagement", "e1");
    EXPECT_EQ(catalog::retire(*core, e1, {e1}).value(), CatalogEntryState::Archived);
    EXPECT_EQ(catalog::retire_engagement(*core, "e2").value(), CatalogEntryState::Archived);
    EXPECT_EQ(core_cli("SELECT group_concat(status) FROM engagements;"), "archived,archived\n");
}

// A contact still working for an organisation keeps it, in any spelling of its id: archived,
// while one without contacts or engagements goes.
TEST_F(CatalogTest, AnOrganisationItsContactsNameIsArchived) {
    const struct {
        const char* org;
        const char* contact_org;
        CatalogEntryState after;
    } cases[] = {
        {"o1", "o1", CatalogEntryState::Archived},
        {"o2", "rerud:core/org/O2", CatalogEntryState::Archived},
        {"o3", "someone-else", CatalogEntryState::Deleted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.org);
        add_org(c.org);
        core_exec(std::string("INSERT INTO contacts(id,displayName,emails,orgId,createdAt,updatedAt) VALUES ('k-") + c.org +
                  "','Kim','[]','" + c.contact_org + "','2025-01-01 00:00:00.000','2025-01-01 00:00:00.000')");
        auto state = catalog::retire_organization(*core, c.org);
        ASSERT_TRUE(state) << state.error().to_string();
        EXPECT_EQ(state.value(), c.after);
    }
}

// An engagement's or a contact's orgId names an organisation exactly when normalize_org_id reads
// both ids the same, in the SQL that finds them as in C++: an id that is only the URN prefix
// keeps it, a prefix in another case is no prefix, and only ASCII letters fold.
TEST_F(CatalogTest, AnOrgIdNamesTheOrganisationAsTheNormaliserReadsIt) {
    const struct {
        const char* org;
        const char* org_id;
        bool names;
    } cases[] = {
        {"o1", "o1", true},
        {"o2", "rerud:core/org/O2", true},
        {"o3", "RERUD:core/org/o3", false},
        {"o", "O", true},
        {"rerud:core/org/", "rerud:core/org/", true},
        {"rerud:core/org/", "RERUD:CORE/ORG/", true},
        {"rerud:core/org", "rerud:core/org", true},
        {"\u00f66", "\u00d66", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.org) + " <- " + c.org_id);
        EXPECT_EQ(catalog::normalize_org_id(c.org_id) == catalog::normalize_org_id(c.org), c.names);
        for (const bool contact : {false, true}) {
            container = dir.path() / ("case-" + std::to_string(n++));
            auto opened = CoreStore::open(container);
            ASSERT_TRUE(opened) << opened.error().to_string();
            core.emplace(std::move(opened).value());
            add_org(c.org);
            if (contact) {
                auto locked = core->lock_conn();
                ASSERT_TRUE(locked);
                ASSERT_TRUE(locked.value()->execute(
                    "INSERT INTO contacts(id,displayName,emails,orgId,createdAt,updatedAt) "
                    "VALUES ('k1','Kim','[]',?1,'2025-01-01 00:00:00.000','2025-01-01 00:00:00.000')",
                    c.org_id));
            } else {
                add_engagement("e1", c.org_id);
            }
            auto state = catalog::retire_organization(*core, c.org);
            ASSERT_TRUE(state) << state.error().to_string();
            if (contact) {
                // A contact is never retired with its organisation: it keeps the organisation.
                EXPECT_EQ(state.value(), c.names ? CatalogEntryState::Archived : CatalogEntryState::Deleted) << "contact";
            } else {
                // The organisation's engagements go with it; another organisation's stays.
                EXPECT_EQ(state_of(catalog::engagement_urn("e1")), c.names ? CatalogEntryState::Deleted : CatalogEntryState::Active)
                    << "engagement";
            }
        }
    }
}

// A client's organisation id names the organisation as normalize_org_id reads it, in the pairs
// the write guard compares and in the rows that hold an organisation: a prefix in another case
// is no prefix, so such an id names the organisation of the whole id, not the one after it.
TEST_F(CatalogTest, AClientsOrgIdNamesTheOrganisationAsTheNormaliserReadsIt) {
    const struct {
        const char* org;
        const char* kg_org_id;
        bool names;
    } cases[] = {
        {"o1", "O1", true},
        {"o2", "rerud:core/org/O2", true},
        {"o3", "RERUD:core/org/o3", false},
        {"RERUD:core/org/o4", "RERUD:core/org/o4", true},
        {"rerud:core/org/", "RERUD:CORE/ORG/", true},
    };
    auto app = make_app_db();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.org) + " <- " + c.kg_org_id);
        container = dir.path() / ("client-case-" + std::to_string(n++));
        auto opened = CoreStore::open(container);
        ASSERT_TRUE(opened) << opened.error().to_string();
        core.emplace(std::move(opened).value());
        ASSERT_TRUE(app.execute_batch("DELETE FROM time_entry; DELETE FROM client;"));
        ASSERT_TRUE(app.execute("INSERT INTO client VALUES ('c1','Client',?1)", std::string(c.kg_org_id)));
        ASSERT_TRUE(app.execute_batch("INSERT INTO time_entry VALUES ('t1',NULL,'c1','x')"));
        const std::string urn = catalog::org_urn(c.org).to_string();

        auto pairs = catalog::referenced_entries(app.handle(), SuiteApp::rure);
        ASSERT_TRUE(pairs) << pairs.error().to_string();
        EXPECT_EQ(pairs.value().count({"entry:t1", urn}), c.names ? 1u : 0u);
        auto holding = catalog::references_to(app.handle(), SuiteApp::rure, {urn});
        ASSERT_TRUE(holding) << holding.error().to_string();
        EXPECT_EQ(!holding.value().empty(), c.names);

        // The entry passes the guard exactly when the organisation deleted suite-wide is not its own.
        set_state(urn, "deleted");
        auto guarded = catalog::ensure_not_deleted(container, catalog::ReferenceSet{}, app.handle(), SuiteApp::rure);
        EXPECT_EQ(!guarded, c.names);
        if (!guarded) {
            EXPECT_EQ(guarded.error().to_string(), kRefusal);
        }
    }
}

TEST_F(CatalogTest, FailedEngagementRetirementRollsBackTheOrganisation) {
    add_org("o1");
    add_engagement("e1", "o1");
    add_engagement("e2", "o1");
    set_state("rerud:core/engagement/e2", "bogus");
    const auto before = core_cli("SELECT count(*) FROM event_log; SELECT count(*) FROM meta; SELECT group_concat(status) FROM engagements;");
    auto result = catalog::retire_organization(*core, "o1");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "store unavailable: Ungültiger Katalogstatus.");
    EXPECT_EQ(core_cli("SELECT count(*) FROM event_log; SELECT count(*) FROM meta; SELECT group_concat(status) FROM engagements;"),
              before);
}

TEST_F(CatalogTest, RestoreReactivatesArchivedEntries) {
    add_org("o1");
    add_engagement("e1", "o1");
    set_state("rerud:core/engagement/e1", "archived");
    set_state("rerud:core/engagement/E1", "archived");
    core_exec("UPDATE engagements SET status='archived'");
    set_state("rerud:core/org/o1", "archived");
    core_exec("UPDATE engagements SET updatedAt='2020-01-01 00:00:00.000'");
    const auto events = std::stoi(core_cli("SELECT count(*) FROM event_log;"));
    const auto bus_before = ChangeBus(container).read_value().value_or(0);

    ASSERT_TRUE(catalog::restore(*core, Urn(SuiteApp::core, "org", "o1")));
    EXPECT_EQ(state_of(Urn(SuiteApp::core, "org", "o1")), CatalogEntryState::Active);
    EXPECT_GT(ChangeBus(container).read_value().value_or(0), bus_before);
    EXPECT_EQ(core_cli("SELECT status FROM engagements;"), "archived\n");

    ASSERT_TRUE(core->reactivate_entry(Urn(SuiteApp::core, "engagement", "e1")));
    EXPECT_EQ(state_of(Urn(SuiteApp::core, "engagement", "e1")), CatalogEntryState::Active);
    EXPECT_EQ(core_cli("SELECT status FROM engagements;"), "active\n");
    // Reactivated now, it is newer than what the apps kept of it while it was archived.
    EXPECT_EQ(core_cli("SELECT updatedAt > '2020-01-01 00:00:00.000' FROM engagements;"), "1\n");
    EXPECT_EQ(std::stoi(core_cli("SELECT count(*) FROM event_log WHERE type='catalog.changed';")), events + 2);
    // Restoring an active entry still appends its event.
    ASSERT_TRUE(catalog::restore(*core, Urn(SuiteApp::core, "org", "o1")));
    EXPECT_EQ(std::stoi(core_cli("SELECT count(*) FROM event_log;")), events + 3);
}

TEST_F(CatalogTest, SourceRegistration) {
    auto app = make_app_db();
    auto wrong = catalog::register_source(container, SuiteApp::zar, app_path);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().to_string(), "store unavailable: Katalog-Datenquelle nicht verfügbar.");
    EXPECT_FALSE(catalog::register_source(container, SuiteApp::rure, dir.path() / "missing.sqlite"));
    EXPECT_FALSE(catalog::register_source(container, SuiteApp::rure, dir.path()));
    fs::create_symlink(app_path, dir.path() / "link.sqlite");
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, dir.path() / "link.sqlite"));
    EXPECT_EQ(core_cli("SELECT value FROM meta WHERE key='catalog.source.rure';"), fs::canonical(app_path).string() + "\n");
    // Registering the same store again, as every start does, commits nothing to the core
    // database: a connection of its own sees no other connection's commit since its last look.
    auto observer = sqlite::Connection::open(core->database_path(), sqlite::Connection::kReadOnly);
    ASSERT_TRUE(observer);
    const auto data_version = [&] { return observer.value().query_int("PRAGMA data_version").value().value_or(-1); };
    const auto before_again = data_version();
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, app_path));
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, dir.path() / "link.sqlite"));
    EXPECT_EQ(data_version(), before_again);
    write_text(dir.path() / "second.sqlite", "");
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, dir.path() / "second.sqlite"));
    EXPECT_EQ(core_cli("SELECT value FROM meta WHERE key='catalog.source.rure';"),
              fs::canonical(dir.path() / "second.sqlite").string() + "\n");
    EXPECT_NE(data_version(), before_again);
    // A value of another type with the same bytes is not the path and is written over.
    core_exec("UPDATE meta SET value = CAST(value AS BLOB) WHERE key = 'catalog.source.rure'");
    ASSERT_TRUE(catalog::register_source(container, SuiteApp::rure, dir.path() / "second.sqlite"));
    EXPECT_EQ(core_cli("SELECT typeof(value) FROM meta WHERE key='catalog.source.rure';"), "text\n");
    const std::string bad = std::string("bad\xff") + ".sqlite";
    write_text(dir.path() / bad, "");
    auto invalid = catalog::register_source(container, SuiteApp::zuruz, dir.path() / bad);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().to_string(), "store unavailable: Ungültiger Datenpfad.");
}

}  // namespace
}  // namespace rerud::graph
