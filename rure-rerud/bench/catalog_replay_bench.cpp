// The catalog of another app in the store:
// - the replay from the graph at the first start beside a suite catalog the store has not
//   taken yet: 250 to 2,000 engagements of a quarter as many organisations, none of them
//   linked, each materialised into a project and its organisation's client; beside the same
//   project and client rows written with the sqlite3 API alone, one transaction per
//   engagement as the replay saves them;
// - the catalog's states applied as at each catalog change: 250 to 2,000 of the 2,000
//   engagements archived; beside the state and project rows read with the sqlite3 API;
// - one engagement materialised again, as for each "engagement.updated" of a drain, on the
//   graph reader the events of its page share, beside 100 to 2,000 organisations; beside the
//   engagement and its organisation read with the sqlite3 API.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/rerud/sync/reconcile.hpp>
#include <rure/rerud/sync/catalog.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/storage/store.hpp>

#include "../tests/store_host.hpp"
#include "bench_check.hpp"
#include "temp_dir.hpp"

// A namespace of its own: the benchmark sources of the library compile as one unit.
namespace catalog_replay {
namespace {

namespace fs = std::filesystem;
namespace graph = ::rerud::graph;
namespace sync = rure::rerud::sync;
using rure::rerud::testing::StoreHost;

using rerud::support::testing::check;

// An empty app store and a suite container whose core holds the catalog of another app.
struct ForeignCatalog {
    rerud::support::testing::TempDir dir{"rure-catalog-replay-bench"};
    fs::path folder = dir.path();
    fs::path container;
    std::unique_ptr<rure::storage::Store> store;
    std::shared_ptr<sync::SuiteSync> sync;

    explicit ForeignCatalog(int engagements) {
        container = folder / "rerud";
        auto opened = rure::storage::Store::open(folder / "rure.sqlite", nullptr);
        check(bool(opened), "open");
        store = std::make_unique<rure::storage::Store>(std::move(opened->store));
        check(bool(store->attach_suite_container(container)), "attach");
        const int organizations = engagements / 4;
        {
            auto core = graph::CoreStore::open(container);
            check(bool(core), "core");
            const auto now = graph::graph_now();
            for (int o = 0; o < organizations; ++o) {
                graph::Organization org;
                org.id = fmt::format("org-{}", o);
                org.name = fmt::format("Organisation {}", o);
                org.createdAt = now;
                org.updatedAt = now;
                check(bool(core->upsert_organization(org)), "organisation");
            }
            for (int e = 0; e < engagements; ++e) {
                graph::Engagement engagement;
                engagement.id = fmt::format("eng-{}", e);
                engagement.title = fmt::format("Engagement {}", e);
                engagement.orgId = fmt::format("org-{}", e % organizations);
                engagement.createdAt = now;
                engagement.updatedAt = now;
                check(bool(core->upsert_engagement(engagement)), "engagement");
            }
        }
        auto host = std::make_shared<StoreHost>(*store, container);
        auto figures = std::make_shared<sync::CalcFigures>([] {
            return sync::BillingDefaults{"EUR", rure::core::calc::RoundingRule{1, rure::core::RoundingMode::nearest}};
        });
        sync::SyncOptions options;
        options.uplift_delay = std::chrono::milliseconds(0);
        sync = sync::SuiteSync::create(container, host, figures, options);
    }
    ~ForeignCatalog() {
        sync->shutdown();
        check(sync->wait_uplift_idle(std::chrono::minutes(5)), "uplift idle");
        sync.reset();
        store.reset();
    }
};

// Each size once per repetition: a run builds its catalog anew.
void catalog_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
    b->ReportAggregatesOnly(true)->UseRealTime();
}

void BM_ReplayOfAForeignCatalog(benchmark::State& state) {
    const int engagements = static_cast<int>(state.range(0));
    std::unique_ptr<ForeignCatalog> catalog;
    for (auto _ : state) {
        state.PauseTiming();
        catalog.reset();
        catalog = std::make_unique<ForeignCatalog>(engagements);
        state.ResumeTiming();
        sync::reconcile::reconcile_from_graph(*catalog->sync);
    }
    // After the loop, outside the timing.
    const auto projects = catalog->store->lock()->query_int("SELECT count(*) FROM project WHERE kg_engagement_id IS NOT NULL");
    check(projects && *projects == engagements, "every engagement a project");
    catalog.reset();
}
BENCHMARK(BM_ReplayOfAForeignCatalog)->Apply(catalog_sizes);

// The same rows into the same empty store with the sqlite3 API: a client per organisation
// and a project per engagement, each engagement in a transaction of its own.
void BM_ReplayOfAForeignCatalog_Baseline(benchmark::State& state) {
    const int engagements = static_cast<int>(state.range(0));
    const int organizations = engagements / 4;
    std::unique_ptr<ForeignCatalog> catalog;
    for (auto _ : state) {
        state.PauseTiming();
        catalog.reset();
        catalog = std::make_unique<ForeignCatalog>(engagements);
        sqlite3* db = nullptr;
        check(sqlite3_open_v2((catalog->folder / "rure.sqlite").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                  SQLITE_OK,
              "open raw");
        sqlite3_stmt* client = nullptr;
        sqlite3_stmt* project = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO client (id, name, kg_org_id) VALUES (?1, ?2, ?1)", -1, &client,
                                 nullptr) == SQLITE_OK,
              "prepare client");
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO project (id, client_id, name, kg_engagement_id) VALUES (?1, ?2, ?3, ?1)",
                                 -1, &project, nullptr) == SQLITE_OK,
              "prepare project");
        state.ResumeTiming();
        for (int e = 0; e < engagements; ++e) {
            check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
            const std::string org = fmt::format("org-{}", e % organizations);
            if (e < organizations) {
                const std::string name = fmt::format("Organisation {}", e);
                sqlite3_bind_text(client, 1, org.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(client, 2, name.c_str(), -1, SQLITE_TRANSIENT);
                check(sqlite3_step(client) == SQLITE_DONE, "client");
                sqlite3_reset(client);
            }
            const std::string id = fmt::format("eng-{}", e);
            const std::string title = fmt::format("Engagement {}", e);
            sqlite3_bind_text(project, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(project, 2, org.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(project, 3, title.c_str(), -1, SQLITE_TRANSIENT);
            check(sqlite3_step(project) == SQLITE_DONE, "project");
            sqlite3_reset(project);
            check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
        }
        state.PauseTiming();
        sqlite3_finalize(client);
        sqlite3_finalize(project);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    catalog.reset();
}
BENCHMARK(BM_ReplayOfAForeignCatalog_Baseline)->Apply(catalog_sizes);

// 2,000 engagements taken into the store, the first `archived` of them archived elsewhere and
// their projects deactivated already.
struct ArchivedCatalog {
    ForeignCatalog catalog{2000};
    explicit ArchivedCatalog(int archived) {
        sync::reconcile::reconcile_from_graph(*catalog.sync);
        sqlite3* db = nullptr;
        check(sqlite3_open((catalog.container / "core.sqlite").c_str(), &db) == SQLITE_OK, "open core");
        std::string sql = "BEGIN;";
        for (int e = 0; e < archived; ++e) {
            sql += fmt::format(
                "INSERT OR REPLACE INTO meta(key,value) VALUES ('catalog.state.rerud:core/engagement/eng-{}','archived');",
                e);
        }
        sql += "COMMIT;";
        check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK, "states");
        sqlite3_close(db);
        check(bool(sync::catalog::apply_catalog_states(*catalog.sync)), "first application");
    }
};

void BM_CatalogStatesApplied(benchmark::State& state) {
    ArchivedCatalog archived(static_cast<int>(state.range(0)));
    for (auto _ : state) check(bool(sync::catalog::apply_catalog_states(*archived.catalog.sync)), "application");
    const auto inactive = archived.catalog.store->lock()->query_int("SELECT count(*) FROM project WHERE is_active = 0");
    check(inactive && *inactive == state.range(0), "every archived engagement's project inactive");
}
BENCHMARK(BM_CatalogStatesApplied)->Arg(250)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->Iterations(10);

std::size_t read_all(sqlite3* db, const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK, "prepare read");
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) bytes += static_cast<std::size_t>(sqlite3_column_bytes(stmt, c));
    }
    sqlite3_finalize(stmt);
    return bytes;
}

void BM_CatalogStatesApplied_Baseline(benchmark::State& state) {
    ArchivedCatalog archived(static_cast<int>(state.range(0)));
    sqlite3* core = nullptr;
    sqlite3* app = nullptr;
    check(sqlite3_open_v2((archived.catalog.container / "core.sqlite").c_str(), &core, SQLITE_OPEN_READONLY, nullptr) ==
              SQLITE_OK,
          "open core");
    check(sqlite3_open_v2((archived.catalog.folder / "rure.sqlite").c_str(), &app, SQLITE_OPEN_READONLY, nullptr) ==
              SQLITE_OK,
          "open store");
    for (auto _ : state) {
        benchmark::DoNotOptimize(read_all(core, "SELECT key, value FROM meta WHERE substr(key,1,14)='catalog.state.'"));
        benchmark::DoNotOptimize(read_all(app, "SELECT * FROM project ORDER BY name"));
    }
    sqlite3_close(core);
    sqlite3_close(app);
}
BENCHMARK(BM_CatalogStatesApplied_Baseline)
    ->Arg(250)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The catalog of `organizations` organisations, four engagements each, taken into the store.
struct TakenCatalog {
    ForeignCatalog catalog;
    explicit TakenCatalog(int organizations) : catalog(organizations * 4) {
        sync::reconcile::reconcile_from_graph(*catalog.sync);
    }
};

void organization_counts(benchmark::internal::Benchmark* b) {
    b->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMicrosecond)->Iterations(200);
}

void BM_EngagementMaterialisedAgain(benchmark::State& state) {
    TakenCatalog taken(static_cast<int>(state.range(0)));
    const int engagements = static_cast<int>(state.range(0)) * 4;
    // The events of a drain's page share one reader.
    ::rerud::graph::GraphReader reader = ::rerud::graph::GraphReader::open(taken.catalog.container);
    int next = 0;
    for (auto _ : state) {
        const std::string id = fmt::format("eng-{}", next++ % engagements);
        check(bool(sync::reconcile::materialize_engagement(*taken.catalog.sync, reader, id)), "materialised");
    }
}
BENCHMARK(BM_EngagementMaterialisedAgain)->Apply(organization_counts);

void BM_EngagementMaterialisedAgain_Baseline(benchmark::State& state) {
    TakenCatalog taken(static_cast<int>(state.range(0)));
    const int engagements = static_cast<int>(state.range(0)) * 4;
    sqlite3* core = nullptr;
    check(sqlite3_open_v2((taken.catalog.container / "core.sqlite").c_str(), &core, SQLITE_OPEN_READONLY, nullptr) ==
              SQLITE_OK,
          "open core");
    sqlite3_stmt* engagement = nullptr;
    sqlite3_stmt* organization = nullptr;
    check(sqlite3_prepare_v2(core, "SELECT * FROM engagements WHERE id = ?1", -1, &engagement, nullptr) == SQLITE_OK,
          "prepare engagement");
    check(sqlite3_prepare_v2(core, "SELECT * FROM organizations WHERE id = ?1", -1, &organization, nullptr) == SQLITE_OK,
          "prepare organisation");
    int next = 0;
    for (auto _ : state) {
        const std::string id = fmt::format("eng-{}", next++ % engagements);
        sqlite3_bind_text(engagement, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(engagement) == SQLITE_ROW, "engagement");
        const std::string org(reinterpret_cast<const char*>(sqlite3_column_text(engagement, 2)));
        sqlite3_reset(engagement);
        sqlite3_bind_text(organization, 1, org.c_str(), -1, SQLITE_TRANSIENT);
        check(sqlite3_step(organization) == SQLITE_ROW, "organisation");
        sqlite3_reset(organization);
    }
    sqlite3_finalize(engagement);
    sqlite3_finalize(organization);
    sqlite3_close(core);
}
BENCHMARK(BM_EngagementMaterialisedAgain_Baseline)->Apply(organization_counts);

}  // namespace
}  // namespace catalog_replay
