// Two hot paths of the graph core:
// - an FTS prefix query against one projection of 100,000 nodes;
// - retiring an organisation with 5,000 engagements while the time tracker's catalog source holds
//   100,000 entries and its projection 100,000 nodes: the in-use check runs once per engagement and
//   must finish well inside the 10 s writer-lock deadline it runs under;
// - the invoiced entries read at each change of the graph (50 draft invoice edges among 1,000 to
//   100,000 edges of entries), beside the same rows read with one statement of the SQLite API;
// - one read of a queued action's row, as an invoked action's wait polls it, through a reader of
//   core.sqlite alone beside one that also opens the four apps' projections.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/fts_query.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/projection_store.hpp>

#include "bench_check.hpp"
#include "temp_dir.hpp"

namespace {

using namespace rerud::graph;
namespace fs = std::filesystem;

using rerud::support::testing::check;
using rerud::support::testing::TempDir;

const char* kWords[] = {"budget", "planning", "review", "offer",   "invoice", "website", "design", "meeting",
                        "client", "project",  "sprint", "report",  "travel",  "support", "release", "backend",
                        "mobile", "roadmap",  "audit",  "payment", "workshop", "summary", "agenda", "contract"};

// Fills the projection of `app` with `count` time-entry nodes in one transaction.
void fill_projection(const fs::path& container, SuiteApp app, int count, int engagements) {
    auto store = ProjectionStore::open(container, app);
    check(store.has_value(), "projection open");
    auto locked = store.value().lock_conn();
    check(locked.has_value(), "projection lock");
    auto& conn = locked.value().get();
    check(conn.execute_batch("BEGIN IMMEDIATE").has_value(), "begin");
    std::mt19937 rng(42);
    const auto now = graph_now();
    for (int i = 0; i < count; ++i) {
        GraphNode node(Urn(app, "timeentry", "entry-" + std::to_string(i)), "", now);
        std::string text;
        for (int w = 0; w < 6; ++w) {
            if (w) text += ' ';
            text += kWords[rng() % std::size(kWords)];
        }
        node.title = text;
        node.searchText = text + " entry" + std::to_string(i);
        node.propsJSON = "{\"engagementId\":\"eng-" + std::to_string(i % engagements) + "\",\"minutes\":" +
                         std::to_string(i % 480) + "}";
        check(projection_store::upsert_node(conn, node).has_value(), "upsert node");
    }
    check(conn.execute_batch("COMMIT").has_value(), "commit");
}

// ---- FTS prefix query over 100,000 nodes ----

struct FtsFixture {
    TempDir dir{"rerud-fts-bench"};
    fs::path container = dir.path();
    rerud::sqlite::Connection reader;
    FtsFixture() {
        fill_projection(container, SuiteApp::rure, 100'000, 500);
        auto conn = db::open_read_only(RerudContainer::projection_path(container, SuiteApp::rure));
        check(conn.has_value(), "reader");
        reader = std::move(conn).value();
    }
    ~FtsFixture() { reader.close(); }
};

FtsFixture& fts_fixture() {
    static FtsFixture fixture;
    return fixture;
}

void BM_ProjectionFtsPrefixQuery(benchmark::State& state) {
    auto& fixture = fts_fixture();
    const std::vector<std::string> typed = {"bud", "plan rev", "invoice pay", "work sum", "mob rel audit"};
    std::size_t turn = 0;
    std::int64_t hits = 0;
    for (auto _ : state) {
        auto query = suite_search::fts_query(typed[turn++ % typed.size()]);
        auto stmt = fixture.reader.prepare_cached(
            "SELECT n.urn, n.title FROM nodes_fts JOIN nodes n ON n.rowid = nodes_fts.rowid "
            "WHERE nodes_fts MATCH ?1 ORDER BY bm25(nodes_fts) LIMIT 20");
        check(stmt.has_value(), "prepare");
        check(stmt.value().bind(1, *query).has_value(), "bind");
        while (stmt.value().step().value()) ++hits;
    }
    benchmark::DoNotOptimize(hits);
}
BENCHMARK(BM_ProjectionFtsPrefixQuery)->Unit(benchmark::kMillisecond);

// ---- catalog in-use check at heavy scale ----

constexpr int kEngagements = 5'000;
constexpr int kEntries = 100'000;

struct CatalogFixture {
    TempDir dir{"rerud-catalog-bench"};
    fs::path container = dir.path();
    fs::path template_core;
    CatalogFixture() {
        {
            auto core = CoreStore::open(container);
            check(core.has_value(), "core open");
            auto locked = core.value().lock_conn();
            auto& conn = locked.value().get();
            check(conn.execute_batch("BEGIN IMMEDIATE").has_value(), "begin");
            const std::string now = db::format_time(graph_now());
            check(conn.execute("INSERT INTO organizations (id,name,createdAt,updatedAt) VALUES ('org-1','Big client',?1,?1)", now)
                      .has_value(),
                  "org");
            for (int i = 0; i < kEngagements; ++i) {
                const std::string id = "eng-" + std::to_string(i);
                check(conn.execute("INSERT INTO engagements (id,title,orgId,status,createdAt,updatedAt) "
                                   "VALUES (?1,?2,'org-1','active',?3,?3)",
                                   id, "Project " + std::to_string(i), now)
                          .has_value(),
                      "engagement");
                check(conn.execute("INSERT INTO edges (id,fromUrn,toUrn,type,createdBy,createdAt) "
                                   "VALUES (?1,?2,'rerud:core/org/org-1','belongs_to','rure',?3)",
                                   "edge-" + id, "rerud:core/engagement/" + id, now)
                          .has_value(),
                      "edge");
            }
            check(conn.execute_batch("COMMIT").has_value(), "commit");
            check(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint");
        }
        // The time tracker's own database: one client, one project per engagement, the entries on
        // the first half of the projects.
        const fs::path app_db = container / "rure.sqlite";
        {
            auto app = rerud::sqlite::Connection::open(
                app_db, rerud::sqlite::Connection::kReadWrite | rerud::sqlite::Connection::kCreate);
            check(app.has_value(), "app db");
            auto& conn = app.value();
            check(conn.execute_batch("PRAGMA journal_mode=WAL;"
                            "CREATE TABLE client (id TEXT PRIMARY KEY, name TEXT, kg_org_id TEXT);"
                            "CREATE TABLE project (id TEXT PRIMARY KEY, client_id TEXT, name TEXT, kg_engagement_id TEXT);"
                            "CREATE TABLE time_entry (id TEXT PRIMARY KEY, project_id TEXT, client_id TEXT);"
                            "BEGIN;"
                            "INSERT INTO client VALUES ('c1','Big client','org-1');")
                      .has_value(),
                  "app schema");
            for (int i = 0; i < kEngagements; ++i) {
                check(conn.execute("INSERT INTO project VALUES (?1,'c1',?2,?3)", std::string("p").append(std::to_string(i)), "Project",
                                   "eng-" + std::to_string(i))
                          .has_value(),
                      "project");
            }
            for (int i = 0; i < kEntries; ++i) {
                check(conn.execute("INSERT INTO time_entry VALUES (?1,?2,NULL)", std::string("t").append(std::to_string(i)),
                                   std::string("p").append(std::to_string(i % (kEngagements / 2))))
                          .has_value(),
                      "entry");
            }
            check(conn.execute_batch("COMMIT").has_value(), "app commit");
        }
        check(catalog::register_source(container, SuiteApp::rure, app_db).has_value(), "register source");
        fill_projection(container, SuiteApp::rure, kEntries, kEngagements / 2);
        {
            auto core = CoreStore::open(container);
            auto locked = core.value().lock_conn();
            check(locked.value()->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value(), "checkpoint 2");
        }
        template_core = container / "core.template.sqlite";
        fs::copy_file(container / "core.sqlite", template_core);
    }
    void reset_core() {
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::error_code ec;
            fs::remove(container / (std::string("core.sqlite") + suffix), ec);
        }
        fs::copy_file(template_core, container / "core.sqlite");
    }
};

CatalogFixture& catalog_fixture() {
    static CatalogFixture fixture;
    return fixture;
}

void BM_RetireOrganisationHeavyScale(benchmark::State& state) {
    auto& fixture = catalog_fixture();
    double worst_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.reset_core();
        auto core = CoreStore::open(fixture.container);
        check(core.has_value(), "core reopen");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto retired = catalog::retire_organization(core.value(), "org-1");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        check(retired.has_value(), "retire");
        check(retired.value() == CatalogEntryState::Archived, "organisation archived");
        worst_seconds = std::max(worst_seconds, seconds);
    }
    // Share of the 10 s writer-lock deadline used by the slowest run (must stay well below 1).
    state.counters["deadline_share"] = worst_seconds / 10.0;
    state.counters["engagements"] = kEngagements;
    state.counters["entries"] = kEntries;
}
BENCHMARK(BM_RetireOrganisationHeavyScale)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- invoiced entries among the edges of many entries ----

// A core store with `entries` edges of entries to their projects and 50 draft invoice edges
// among them, written in one statement.
struct InvoicedFixture {
    TempDir dir{"rerud-invoiced-bench"};
    fs::path container = dir.path();
    explicit InvoicedFixture(int entries) {
        check(CoreStore::open(container).has_value(), "core store");
        auto conn = rerud::sqlite::Connection::open(RerudContainer::core_path(container), SQLITE_OPEN_READWRITE);
        check(conn.has_value(), "core connection");
        check(conn.value()
                  .execute_batch("INSERT INTO edges (id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt)"
                                 "  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(entries - 1) +
                                 ")"
                                 "  SELECT 'for' || i, 'rerud:rure/timeentry/e' || i, 'rerud:rure/project/p' || (i % 2000),"
                                 "         'for', NULL, 'rure', '2025-01-01 00:00:00.000' FROM n"
                                 "  UNION ALL SELECT 'draft' || i, 'rerud:zuruz/invoice/i' || (i % 5),"
                                 "         'rerud:rure/timeentry/e' || (i * 7), 'draft_covers', NULL, 'zuruz',"
                                 "         '2025-01-01 00:00:00.000' FROM n WHERE i < 50")
                  .has_value(),
              "edges");
    }
};

InvoicedFixture& invoiced_fixture(int entries) {
    static std::map<int, std::unique_ptr<InvoicedFixture>> fixtures;
    auto& held = fixtures[entries];
    if (!held) held = std::make_unique<InvoicedFixture>(entries);
    return *held;
}

void BM_InvoicedEntries(benchmark::State& state) {
    auto& fixture = invoiced_fixture(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        auto reader = GraphReader::open(fixture.container);
        auto map = core_store::invoiced_entries(reader);
        check(map.has_value(), "invoiced entries");
        found = map->size();
    }
    state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_InvoicedEntries)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_InvoicedEntries_Baseline(benchmark::State& state) {
    auto& fixture = invoiced_fixture(static_cast<int>(state.range(0)));
    std::size_t found = 0;
    for (auto _ : state) {
        auto conn = db::open_read_only(RerudContainer::core_path(fixture.container));
        check(conn.has_value(), "reader");
        auto stmt = conn.value().prepare(
            "SELECT toUrn, min(fromUrn) FROM edges WHERE fromUrn >= 'rerud:zuruz/invoice/' "
            "AND fromUrn < 'rerud:zuruz/invoice0' AND type = 'draft_covers' GROUP BY toUrn");
        check(stmt.has_value(), "prepare");
        found = 0;
        while (stmt.value().step().value()) ++found;
    }
    state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_InvoicedEntries_Baseline)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// A container with its core, one queued action and the four apps' projections, all migrated.
struct QueuedActionFixture {
    TempDir dir{"rerud-queued-action-bench"};
    fs::path container = dir.path();
    std::string id;
    QueuedActionFixture() {
        auto core = CoreStore::open(container);
        check(core.has_value(), "core store");
        auto queued = core.value().enqueue_action("rure.startTimer", "{}");
        check(queued.has_value(), "enqueue");
        id = queued.value();
        for (SuiteApp app : kAllSuiteApps) {
            if (app != SuiteApp::core) check(ProjectionStore::open(container, app).has_value(), "projection");
        }
    }
};

QueuedActionFixture& queued_action_fixture() {
    static QueuedActionFixture fixture;
    return fixture;
}

template <GraphReader (*Open)(const fs::path&)>
void queued_action_read(benchmark::State& state) {
    auto& fixture = queued_action_fixture();
    for (auto _ : state) {
        auto reader = Open(fixture.container);
        auto row = core_store::queued_action(reader, fixture.id);
        check(row.has_value() && row->has_value(), "queued action");
        benchmark::DoNotOptimize(row);
    }
}

void BM_QueuedActionReadCoreOnly(benchmark::State& state) { queued_action_read<&GraphReader::open_core>(state); }
BENCHMARK(BM_QueuedActionReadCoreOnly)->Unit(benchmark::kMicrosecond)->Iterations(200);

void BM_QueuedActionReadWholeGraph(benchmark::State& state) { queued_action_read<&GraphReader::open>(state); }
BENCHMARK(BM_QueuedActionReadWholeGraph)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
