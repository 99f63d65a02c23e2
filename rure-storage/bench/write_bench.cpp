// Store writes at a heavy user's scale (110,000 entries, 2,000 projects): stopping a timer
// without and with an attached suite container (writer lock and deletion guard), beside the same
// row change made with one prepared sqlite3 UPDATE, also when an engagement none of the store's
// rows refers to is deleted suite-wide (alone and with eight writers at once), the guard's
// reference scan on its own, and 10,000 manual entries added one after another.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/store.hpp>

#include "raw_sqlite.hpp"
#include "temp_dir.hpp"

namespace {

using namespace rure::storage;
namespace fs = std::filesystem;

constexpr int kEntries = 110'000;
constexpr int kProjects = 2'000;
constexpr int kClients = 200;

UtcDateTime utc(std::int64_t seconds) { return *UtcDateTime::from_unix(seconds); }
const std::int64_t kBase = 1'577'836'800;  // 2020-01-01 00:00:00 UTC

struct Fixture {
    rerud::support::testing::TempDir folder{"rure-write-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<Store> store;

    enum class Suite { None, Container, UnrelatedDeletion };

    explicit Fixture(bool with_container) : Fixture(with_container ? Suite::Container : Suite::None) {}

    explicit Fixture(Suite suite) {
        const bool with_container = suite != Suite::None;
        auto opened = Store::open(dir / "rure.sqlite", nullptr);
        if (!opened) std::abort();
        store = std::make_unique<Store>(std::move(opened->store));
        {
            auto held = store->lock();
            const std::string sql = fmt::format(
                "BEGIN;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {clients} - 1)"
                " INSERT INTO client (id, name, kg_org_id) SELECT printf('client-%d', i), printf('Client %d', i),"
                " CASE WHEN i % 2 = 0 THEN printf('org-%d', i) END FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {projects} - 1)"
                " INSERT INTO project (id, client_id, name, kg_engagement_id) SELECT printf('project-%d', i),"
                " printf('client-%d', i % {clients}), printf('Project %d', i),"
                " CASE WHEN i % 3 = 0 THEN printf('eng-%d', i) END FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {entries} - 1)"
                " INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time,"
                " duration, is_running, is_manual, billable, created_at, updated_at)"
                " SELECT printf('entry-%d', i), printf('client-%d', (i % {projects}) % {clients}),"
                " printf('project-%d', i % {projects}), printf('Work %d', i),"
                " strftime('%Y-%m-%d %H:%M:%S.000', {base} + i * 3600, 'unixepoch'),"
                " strftime('%Y-%m-%d %H:%M:%S.000', {base} + i * 3600 + 1800, 'unixepoch'),"
                " 30, 0, 1, 1, strftime('%Y-%m-%d %H:%M:%S.000', {base}, 'unixepoch'),"
                " strftime('%Y-%m-%d %H:%M:%S.000', {base}, 'unixepoch') FROM n;"
                "COMMIT;",
                fmt::arg("clients", kClients), fmt::arg("projects", kProjects), fmt::arg("entries", kEntries),
                fmt::arg("base", kBase));
            if (!held->execute_batch(sql)) std::abort();
        }
        if (with_container) {
            fs::create_directories(dir / "rerud");
            if (!store->attach_suite_container(dir / "rerud")) std::abort();
        }
        if (suite == Suite::UnrelatedDeletion) delete_unrelated_engagement(dir / "rerud");
    }

    // An organisation and engagement of the suite that no row of this store refers to,
    // retired and thereby deleted suite-wide.
    static void delete_unrelated_engagement(const fs::path& container) {
        auto core = rerud::graph::CoreStore::open(container);
        if (!core) std::abort();
        rerud::graph::Organization org;
        org.id = "org-elsewhere";
        org.name = "Elsewhere";
        rerud::graph::Engagement eng;
        eng.id = "eng-elsewhere";
        eng.title = "Elsewhere";
        eng.orgId = org.id;
        if (!core->upsert_organization(org) || !core->upsert_engagement(eng)) std::abort();
        auto retired = rerud::graph::catalog::retire_engagement(*core, eng.id);
        if (!retired || *retired != rerud::graph::CatalogEntryState::Deleted) std::abort();
    }
    ~Fixture() { store.reset(); }
};

// Sets the stopped entry running again. It runs between two timed stops, with the clock
// paused, so that every timed stop (and every baseline UPDATE) ends a running timer.
constexpr const char* kRestart = "UPDATE time_entry SET is_running = 1, end_time = NULL WHERE id = ?1";

void stop_timer(benchmark::State& state, Fixture::Suite suite) {
    Fixture f(suite);
    const UtcDateTime now = utc(kBase + std::int64_t{kEntries} * 3600);
    auto started = f.store->start_timer("project-7", "bench", now, false, now);
    if (!started) std::abort();
    const std::string& id = started->entry.id;
    std::int64_t i = 0;
    for (auto _ : state) {
        auto r = f.store->stop_timer(id, utc(now.unix_seconds() + 60 + i++), now);
        if (!r) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        if (!f.store->lock()->execute(kRestart, id)) state.SkipWithError("restart failed");
        state.ResumeTiming();
    }
}

void BM_StopTimerWithoutContainer(benchmark::State& state) { stop_timer(state, Fixture::Suite::None); }
void BM_StopTimerWithContainer(benchmark::State& state) { stop_timer(state, Fixture::Suite::Container); }

// Baseline of BM_StopTimerWithContainer: the stop's row change made with the sqlite3 API alone
// on the same store file, with the store's own settings (synchronous NORMAL, foreign keys): one
// prepared UPDATE of the entry's end, duration, running flag and update time between BEGIN
// IMMEDIATE and COMMIT, with nothing read, captured, locked or guarded.
void BM_StopTimerWithContainer_Baseline(benchmark::State& state) {
    Fixture f(Fixture::Suite::Container);
    const UtcDateTime now = utc(kBase + std::int64_t{kEntries} * 3600);
    auto started = f.store->start_timer("project-7", "bench", now, false, now);
    if (!started) std::abort();
    rerud::sqlite::bench::RawConnection raw(f.dir / "rure.sqlite", "PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON");
    sqlite3_stmt* begin = raw.prepare("BEGIN IMMEDIATE");
    sqlite3_stmt* stop =
        raw.prepare("UPDATE time_entry SET end_time = ?1, duration = ?2, is_running = 0, updated_at = ?3 WHERE id = ?4");
    sqlite3_stmt* commit = raw.prepare("COMMIT");
    sqlite3_stmt* restart = raw.prepare(kRestart);
    const auto run = &rerud::sqlite::bench::RawConnection::run;
    const std::string entry_id = started->entry.id;
    const std::string updated = "2032-07-20 08:00:00.000";
    std::int64_t i = 0;
    for (auto _ : state) {
        const std::string end = fmt::format("2032-07-20 {:02}:{:02}:{:02}.000", i / 3600 % 24, i / 60 % 60, i % 60);
        bool ok = run(begin);
        sqlite3_bind_text(stop, 1, end.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(stop, 2, 1 + i++ / 60);
        sqlite3_bind_text(stop, 3, updated.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(stop, 4, entry_id.c_str(), -1, SQLITE_STATIC);
        ok = ok && run(stop) && sqlite3_changes(raw.db()) == 1 && run(commit);
        state.PauseTiming();
        sqlite3_bind_text(restart, 1, entry_id.c_str(), -1, SQLITE_STATIC);
        ok = ok && run(restart);
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError(sqlite3_errmsg(raw.db()));
            break;
        }
    }
}
void BM_StopTimerWithUnrelatedDeletion(benchmark::State& state) { stop_timer(state, Fixture::Suite::UnrelatedDeletion); }

// Eight writers, each with its own handle on the store, stopping and starting timers at once
// under the suite writer lock while an unrelated engagement is deleted suite-wide. Reported:
// the writes that ran into the lock's time-out (must be 0) and the writes per second.
void BM_EightWritersWithUnrelatedDeletion(benchmark::State& state) {
    constexpr int kWriters = 8;
    constexpr int kRounds = 25;
    Fixture f(Fixture::Suite::UnrelatedDeletion);
    const UtcDateTime now = utc(kBase + std::int64_t{kEntries} * 3600);
    std::atomic<int> timeouts{0};
    std::atomic<int> other_failures{0};
    std::int64_t writes = 0;
    for (auto _ : state) {
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                auto opened = Store::open(f.dir / "rure.sqlite", nullptr);
                if (!opened || !opened->store.attach_suite_container(f.dir / "rerud")) {
                    ++other_failures;
                    return;
                }
                const Store& store = opened->store;
                auto count = [&](const StoreError& e) {
                    if (e.text().find("lock timeout") != std::string::npos) {
                        ++timeouts;
                    } else {
                        ++other_failures;
                    }
                };
                for (int i = 0; i < kRounds; ++i) {
                    auto started = store.start_timer(fmt::format("project-{}", w), "bench", now, true, now);
                    if (!started) {
                        count(started.error());
                        continue;
                    }
                    auto stopped = store.stop_timer(started->entry.id, utc(now.unix_seconds() + 60), now);
                    if (!stopped) count(stopped.error());
                }
            });
        }
        for (auto& t : writers) t.join();
        writes += kWriters * kRounds * 2;
    }
    state.counters["lock_timeouts"] = timeouts.load();
    state.counters["other_failures"] = other_failures.load();
    state.counters["writes_per_s"] = benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kIsRate);
}

// The guard's reference query over all entries and projects, as the graph library runs it.
void BM_GuardReferenceScan(benchmark::State& state) {
    Fixture f(false);
    for (auto _ : state) {
        auto held = f.store->lock();
        auto refs = rerud::graph::catalog::referenced_entries(held->handle(), rerud::graph::SuiteApp::rure);
        if (!refs) state.SkipWithError("reference scan failed");
        benchmark::DoNotOptimize(refs);
    }
}

// 10,000 manual entries one after another, each its own write (checks, overlap count, insert).
void BM_TenThousandManualEntries(benchmark::State& state) {
    const bool with_container = state.range(0) != 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::optional<Fixture> fixture(std::in_place, with_container);
        Fixture& f = *fixture;
        const std::int64_t first = kBase + std::int64_t{kEntries} * 3600 + 86400;
        const UtcDateTime now = utc(first + 10'000 * 3600);
        state.ResumeTiming();
        for (int i = 0; i < 10'000; ++i) {
            ManualEntryInput in;
            in.client_id = "client-7";
            in.project_id = "project-7";
            in.description = "typed";
            in.start_time = utc(first + std::int64_t{i} * 3600);
            in.end_time = utc(first + std::int64_t{i} * 3600 + 1200);
            auto r = f.store->add_manual_entry(in, now);
            if (!r) {
                state.SkipWithError(r.error().text().c_str());
                break;
            }
        }
        // The fixture's removal is no write; the loop's end needs the timer running again.
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_StopTimerWithoutContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopTimerWithContainer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopTimerWithContainer_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopTimerWithUnrelatedDeletion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EightWritersWithUnrelatedDeletion)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_GuardReferenceScan)->Unit(benchmark::kMillisecond);
// Half a minute a run: three runs give the median.
BENCHMARK(BM_TenThousandManualEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
