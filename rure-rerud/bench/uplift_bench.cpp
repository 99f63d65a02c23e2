// The uplift over a heavy user's store: 200 clients, 2,000 projects and 110,000 finished entries.
// - the first uplift into an empty graph, with the longest stretch during which another
//   process could not take core.oslock or catalog.oslock (probed every millisecond);
//   beside the same graph rows written with the sqlite3 API alone;
// - the full repair of an unchanged store, after a repair with nothing to write and as the
//   first repair after a start (with the longest wait for the store's connection meanwhile),
//   beside one SQL query reading the same nodes;
// - the incremental pass after one edited entry (from the queued change to the idle thread);
// - the replay from the graph at a start, beside the same rows read once with the sqlite3 API.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/core/time.hpp>
#include <rure/rerud/sync/reconcile.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/storage/store.hpp>

#include "../tests/store_host.hpp"
#include "bench_check.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace core = rure::core;
namespace storage = rure::storage;
namespace sync = rure::rerud::sync;
using core::time::UtcDateTime;
using rure::rerud::testing::StoreHost;

// RURE_UPLIFT_BENCH_ENTRIES sets a smaller store for profiling runs.
int entry_count() {
    static const int count = [] {
        const char* text = std::getenv("RURE_UPLIFT_BENCH_ENTRIES");
        const int wanted = text != nullptr ? std::atoi(text) : 0;
        return wanted > 0 ? wanted : 110'000;
    }();
    return count;
}

using rerud::support::testing::check;

// Looks every millisecond on a thread of its own and keeps the longest of what the looks
// measured, in milliseconds.
class EveryMillisecond {
public:
    explicit EveryMillisecond(std::function<double()> look) : look_(std::move(look)), thread_([this] { run(); }) {}
    ~EveryMillisecond() { stop(); }
    // The longest measure.
    double stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return longest_ms_;
    }

private:
    void run() {
        while (!done_) {
            longest_ms_ = std::max(longest_ms_, look_());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::function<double()> look_;
    std::atomic<bool> done_{false};
    double longest_ms_ = 0.0;
    std::thread thread_;
};

using Clock = std::chrono::steady_clock;
// The processor time of every thread of the process so far, in milliseconds.
double process_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}
double ms_since(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Tries a writer lock file from its own descriptor: the longest stretch during which the lock
// could not be taken.
EveryMillisecond lock_file_probe(fs::path file) {
    return EveryMillisecond([file = std::move(file), refused_since = std::optional<Clock::time_point>()]() mutable {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        bool taken = fd < 0;  // a lock file not made yet is free
        if (fd >= 0) {
            taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
            ::close(fd);
        }
        if (taken) {
            refused_since.reset();
            return 0.0;
        }
        if (!refused_since) refused_since = Clock::now();
        return ms_since(*refused_since);
    });
}

// Takes the store's connection as the app's commands take it: the longest wait for it.
EveryMillisecond store_lock_probe(const storage::Store& store) {
    return EveryMillisecond([&store] {
        const auto asked = Clock::now();
        { auto held = store.lock(); }
        return ms_since(asked);
    });
}

struct LargeStore {
    rerud::support::testing::TempDir dir{"rure-uplift-bench"};
    fs::path folder = dir.path();
    fs::path container;
    std::unique_ptr<storage::Store> store;
    std::shared_ptr<StoreHost> host;
    std::string first_entry = "entry-0";

    LargeStore() {
        container = folder / "rerud";
        auto opened = storage::Store::open(folder / "rure.sqlite", nullptr);
        check(bool(opened), "open");
        store = std::make_unique<storage::Store>(std::move(opened->store));
        const UtcDateTime now = *UtcDateTime::from_ymd_hms(2025, 6, 1, 12, 0, 0, 0);
        std::vector<std::string> projects;
        for (int c = 0; c < 200; ++c) {
            storage::ClientInput client;
            client.name = fmt::format("Client {}", c);
            client.hourly_rate = 80.0 + c;
            const auto made = store->create_client(client, now);
            check(bool(made), "client");
            for (int p = 0; p < 10; ++p) {
                storage::ProjectInput project;
                project.name = fmt::format("Project {}-{}", c, p);
                const auto written = store->create_project(made->client.id, project, now);
                check(bool(written), "project");
                projects.push_back(written->project.id);
            }
        }
        auto held = store->lock();
        check(bool(held->execute("BEGIN", {})), "begin");
        const UtcDateTime first = *UtcDateTime::from_ymd_hms(2020, 1, 1, 8, 0, 0, 0);
        for (int i = 0; i < entry_count(); ++i) {
            const UtcDateTime start = first.plus(static_cast<std::int64_t>(i) * 3600).value();
            const UtcDateTime end = start.plus(50 * 60).value();
            const auto& project = projects[static_cast<std::size_t>(i) % projects.size()];
            const auto ok = held->execute(
                "INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration, "
                "is_running, is_manual, billable, created_at, updated_at) SELECT ?1, client_id, id, ?2, ?3, ?4, 3000, "
                "0, 0, 1, ?3, ?3 FROM project WHERE id = ?5",
                {fmt::format("entry-{}", i), fmt::format("Work item {}", i), core::time::format_db_timestamp(start),
                 core::time::format_db_timestamp(end), project});
            check(bool(ok), "entry");
        }
        check(bool(held->execute("COMMIT", {})), "commit");
    }
    ~LargeStore() { store.reset(); }

    // An empty suite container and a store without graph links.
    void reset_graph() {
        std::error_code ec;
        fs::remove_all(container, ec);
        auto held = store->lock();
        check(bool(held->execute("UPDATE client SET kg_org_id = NULL", {})), "unlink clients");
        check(bool(held->execute("UPDATE project SET kg_engagement_id = NULL", {})), "unlink projects");
    }

    std::shared_ptr<sync::SuiteSync> make_sync(std::chrono::milliseconds delay) {
        check(bool(store->attach_suite_container(container)), "attach");
        host = std::make_shared<StoreHost>(*store, container);
        auto figures = std::make_shared<sync::CalcFigures>([] {
            return sync::BillingDefaults{"EUR", core::calc::RoundingRule{1, core::RoundingMode::nearest}};
        });
        sync::SyncOptions options;
        options.uplift_delay = delay;
        return sync::SuiteSync::create(container, host, figures, options);
    }
};

LargeStore& large_store() {
    static LargeStore store;
    return store;
}

void reconcile(sync::SuiteSync& sync) {
    sync.reconcile_catalog();
    check(sync.wait_uplift_idle(std::chrono::minutes(30)), "uplift idle");
}

void BM_FirstUpliftIntoAnEmptyGraph(benchmark::State& state) {
    LargeStore& large = large_store();
    double core_ms = 0.0;
    double catalog_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        large.reset_graph();
        auto sync = large.make_sync(std::chrono::milliseconds(0));
        auto core_probe = lock_file_probe(large.container / "core.oslock");
        auto catalog_probe = lock_file_probe(large.container / "catalog.oslock");
        state.ResumeTiming();
        reconcile(*sync);
        state.PauseTiming();
        core_ms = std::max(core_ms, core_probe.stop());
        catalog_ms = std::max(catalog_ms, catalog_probe.stop());
        sync->shutdown();
        state.ResumeTiming();
    }
    state.counters["longest_core_lock_ms"] = core_ms;
    state.counters["longest_catalog_lock_ms"] = catalog_ms;
}
// Three repetitions, not the table's five: a slow first uplift keeps the whole run short.
BENCHMARK(BM_FirstUpliftIntoAnEmptyGraph)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->UseRealTime();

// A graph holding the whole store, made once for the repair and query benchmarks.
std::shared_ptr<sync::SuiteSync>& uplifted(std::chrono::milliseconds delay) {
    static std::shared_ptr<sync::SuiteSync> sync;
    if (!sync) {
        LargeStore& large = large_store();
        large.reset_graph();
        sync = large.make_sync(delay);
        reconcile(*sync);
    }
    return sync;
}

// The rows of graph tables, column by column as SQLite gave them.
using Cell = std::variant<std::monostate, std::int64_t, double, std::string>;
struct TableRows {
    std::string table;
    int columns = 0;
    std::vector<std::vector<Cell>> rows;
};

sqlite3* open_raw(const fs::path& path, int flags) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(path.c_str(), &db, flags, nullptr) == SQLITE_OK, "open raw");
    return db;
}

// The rows of a table, or of those that meet `condition`.
TableRows read_rows(sqlite3* db, const std::string& table, const std::string& condition = "") {
    TableRows out{table, 0, {}};
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = "SELECT * FROM " + table + (condition.empty() ? "" : " WHERE " + condition);
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, "prepare read");
    out.columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::vector<Cell>& row = out.rows.emplace_back();
        for (int c = 0; c < out.columns; ++c) {
            switch (sqlite3_column_type(stmt, c)) {
                case SQLITE_INTEGER: row.emplace_back(sqlite3_column_int64(stmt, c)); break;
                case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, c)); break;
                case SQLITE_NULL: row.emplace_back(); break;
                default: row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c))));
            }
        }
    }
    sqlite3_finalize(stmt);
    return out;
}

// Writes the rows into one database in one transaction with one prepared statement per table.
void write_rows(sqlite3* db, const std::vector<TableRows>& tables) {
    check(sqlite3_exec(db, "PRAGMA synchronous=NORMAL; BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (const TableRows& table : tables) {
        std::string sql = "INSERT INTO " + table.table + " VALUES (?";
        for (int c = 1; c < table.columns; ++c) sql += ",?";
        sql += ")";
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK, "prepare write");
        for (const auto& row : table.rows) {
            for (int c = 0; c < table.columns; ++c) {
                const Cell& cell = row[static_cast<std::size_t>(c)];
                if (const auto* i = std::get_if<std::int64_t>(&cell)) {
                    sqlite3_bind_int64(stmt, c + 1, *i);
                } else if (const auto* d = std::get_if<double>(&cell)) {
                    sqlite3_bind_double(stmt, c + 1, *d);
                } else if (const auto* t = std::get_if<std::string>(&cell)) {
                    sqlite3_bind_text(stmt, c + 1, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
                } else {
                    sqlite3_bind_null(stmt, c + 1);
                }
            }
            check(sqlite3_step(stmt) == SQLITE_DONE, "insert");
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
}

// The raw baseline of the first uplift: the nodes, edges and events (and the organisations and
// engagements) of the uplifted graph written into empty graph databases with the sqlite3 API
// alone, each database in one transaction.
void BM_FirstUpliftIntoAnEmptyGraph_Baseline(benchmark::State& state) {
    uplifted(std::chrono::milliseconds(0));
    LargeStore& large = large_store();
    sqlite3* projection = open_raw(large.container / "rure.projection.sqlite", SQLITE_OPEN_READONLY);
    sqlite3* core = open_raw(large.container / "core.sqlite", SQLITE_OPEN_READONLY);
    const std::vector<TableRows> nodes{read_rows(projection, "nodes")};
    const std::vector<TableRows> graph{read_rows(core, "organizations"), read_rows(core, "engagements"),
                                       read_rows(core, "edges"), read_rows(core, "event_log")};
    sqlite3_close(projection);
    sqlite3_close(core);
    const fs::path empty = large.folder / "raw-graph";
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(empty, ec);
        // The schema as our migrations make it, written before the clock runs.
        check(bool(::rerud::graph::ProjectionStore::open(empty, ::rerud::graph::SuiteApp::rure)), "projection schema");
        check(bool(::rerud::graph::CoreStore::open(empty)), "core schema");
        state.ResumeTiming();
        sqlite3* raw_projection = open_raw(empty / "rure.projection.sqlite", SQLITE_OPEN_READWRITE);
        write_rows(raw_projection, nodes);
        sqlite3_close(raw_projection);
        sqlite3* raw_core = open_raw(empty / "core.sqlite", SQLITE_OPEN_READWRITE);
        write_rows(raw_core, graph);
        sqlite3_close(raw_core);
    }
    state.counters["nodes"] = static_cast<double>(nodes.front().rows.size());
    state.counters["edges"] = static_cast<double>(graph[2].rows.size());
    state.counters["events"] = static_cast<double>(graph[3].rows.size());
}
BENCHMARK(BM_FirstUpliftIntoAnEmptyGraph_Baseline)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime();

// The repair that follows another with nothing to write: the service knows the digests of
// what that one compared. The pass after the first uplift knows none yet (the uplift wrote
// every node) and compares every node: it runs before the clock does.
void BM_FullRepairOfAnUnchangedStore(benchmark::State& state) {
    auto& sync = uplifted(std::chrono::milliseconds(0));
    reconcile(*sync);
    for (auto _ : state) reconcile(*sync);
}
BENCHMARK(BM_FullRepairOfAnUnchangedStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first repair after a start: a new service, which knows no digests and does not yet know
// the graph complete, compares every node with its entry and looks at every entry's edges.
// The app's commands meanwhile wait for the store's connection at most `store_wait_ms`.
void BM_FullRepairComparingEveryNode(benchmark::State& state) {
    uplifted(std::chrono::milliseconds(0));
    LargeStore& large = large_store();
    double store_wait_ms = 0.0;
    double cpu_ms = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        auto sync = large.make_sync(std::chrono::milliseconds(0));
        auto probe = store_lock_probe(*large.store);
        state.ResumeTiming();
        const double cpu_before = process_cpu_ms();
        reconcile(*sync);
        cpu_ms += process_cpu_ms() - cpu_before;
        state.PauseTiming();
        store_wait_ms = std::max(store_wait_ms, probe.stop());
        check(sync->uplift_complete(), "complete after the repair");
        sync->shutdown();
        state.ResumeTiming();
    }
    state.counters["store_wait_ms"] = store_wait_ms;
    state.counters["cpu_ms"] = cpu_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullRepairComparingEveryNode)
    ->Name("BM_FullRepairOfAnUnchangedStore/every_node_compared")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The baseline of the repair: the same time-entry nodes read by one query.
void BM_FullRepairOfAnUnchangedStore_Baseline(benchmark::State& state) {
    uplifted(std::chrono::milliseconds(0));
    sqlite3* db = nullptr;
    const std::string path = (large_store().container / "rure.projection.sqlite").string();
    check(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open projection");
    std::int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* stmt = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "SELECT urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt "
                                 "FROM nodes WHERE type = 'timeentry' AND app = 'rure'",
                                 -1, &stmt, nullptr) == SQLITE_OK,
              "prepare");
        std::string last;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int column = 0; column < 9; ++column) {
                const auto* text = sqlite3_column_text(stmt, column);
                if (text != nullptr) last.assign(reinterpret_cast<const char*>(text));
            }
            ++rows;
        }
        sqlite3_finalize(stmt);
        benchmark::DoNotOptimize(last);
    }
    sqlite3_close(db);
    state.counters["nodes"] = benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FullRepairOfAnUnchangedStore_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The same baseline beside the repair that compares every node.
BENCHMARK(BM_FullRepairOfAnUnchangedStore_Baseline)
    ->Name("BM_FullRepairOfAnUnchangedStore_Baseline/every_node_compared")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

void BM_IncrementalPassAfterOneEdit(benchmark::State& state) {
    auto& sync = uplifted(std::chrono::milliseconds(0));
    LargeStore& large = large_store();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            auto held = large.store->lock();
            check(bool(held->execute("UPDATE time_entry SET entry_description = ?1 WHERE id = ?2",
                                     {fmt::format("Edited {}", ++round), large.first_entry})),
                  "edit");
        }
        state.ResumeTiming();
        sync::PendingUplift batch;
        batch.entry_ids.insert(large.first_entry);
        sync->queue_changes(std::move(batch));
        check(sync->wait_uplift_idle(std::chrono::minutes(1)), "uplift idle");
    }
}
BENCHMARK(BM_IncrementalPassAfterOneEdit)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The replay from the graph at a start: every organisation and engagement of the heavy store's
// catalog linked already, no entry imported from meetings.
void BM_ReplayFromTheGraph(benchmark::State& state) {
    auto& sync = uplifted(std::chrono::milliseconds(0));
    for (auto _ : state) sync::reconcile::reconcile_from_graph(*sync);
}
BENCHMARK(BM_ReplayFromTheGraph)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Its baseline: what the replay looks at (the organisations, the engagements, the clients, the
// projects and the entries imported from meetings), each read once with the sqlite3 API.
void BM_ReplayFromTheGraph_Baseline(benchmark::State& state) {
    uplifted(std::chrono::milliseconds(0));
    LargeStore& large = large_store();
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3* core = open_raw(large.container / "core.sqlite", SQLITE_OPEN_READONLY);
        sqlite3* store = open_raw(large.folder / "rure.sqlite", SQLITE_OPEN_READONLY);
        rows = 0;
        for (const TableRows& read : {read_rows(core, "organizations"), read_rows(core, "engagements"),
                                      read_rows(store, "client"), read_rows(store, "project"),
                                      read_rows(store, "time_entry", "id >= 'riri-' AND id < 'riri.'")}) {
            rows += read.rows.size();
        }
        sqlite3_close(store);
        sqlite3_close(core);
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ReplayFromTheGraph_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
