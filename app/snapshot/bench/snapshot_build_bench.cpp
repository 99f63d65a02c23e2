// Building and encoding the snapshot over a heavy store file: 110,000 entries over a year,
// 200 clients with 2,000 projects, 5 running timers and 500 entries without project. The
// cache-hit run is what most snapshots cost (timer ticks, window and tray events); the miss
// run reads and aggregates everything afresh; the after-write run follows a timer start or
// stop of the store, the after-catalog-save runs a client and 100 projects renamed by the suite
// sync, the after-project-update run a project renamed in the app. Bytes are the encoded snapshot's;
// each text starts with the room of the one before, as the program's do. Today's timeline
// comes from the day-timeline service as in the program; beside it, that service alone over
// the builder's rows and over its own store read.
#include <optional>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/heavy_fill.hpp"
#include "../tests/sources_fixture.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/app/services/data.hpp"
#include "rure/app/services/period_range.hpp"
#include "rure/app/services/sql.hpp"
#include "rure/app/snapshot/store_view.hpp"
#include "rure/app/snapshot/totals.hpp"
#include "rure/storage/change.hpp"
#include "temp_dir.hpp"

namespace rure::app::snapshot::testing {
namespace {

struct Heavy {
    Heavy() {
        auto opened = storage::Store::open(dir / "rure.sqlite", berlin());
        store = std::make_unique<storage::Store>(std::move(opened->store));
        run("sqlite3 -batch " + shell_quote((dir / "rure.sqlite").string()) + " " + shell_quote(std::string(kHeavyFill)));
        sources = std::make_unique<Sources>(*store, dir);
        sources->timeline_service = true;
        sources->state_copy.runtime.recent_project_ids = {"p0001", "p0002", "p0003", "p0004", "p0005"};
    }
    ~Heavy() {
        sources.reset();
        store.reset();
    }
    ::rerud::support::testing::TempDir folder{"rure-snapshot-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<storage::Store> store;
    std::unique_ptr<Sources> sources;
};

Heavy& heavy() {
    static Heavy h;
    return h;
}

// Caches told of the store's writes by a listener, as the program's are. The store keeps its
// listeners for good, so each benchmark's caches live as long as the program.
struct ListenedCaches {
    explicit ListenedCaches(Heavy& h) {
        (void)h.store->subscribe(
            storage::make_listener([this](const storage::StoreChange& change) { note_store_change(caches, change); }));
    }
    BuilderCaches caches;
};

// The text of the next build at a new revision, starting with the room of the one before (`bytes`).
std::string next_build_text(Heavy& h, BuilderCaches& caches, std::uint64_t& revision, std::size_t& bytes) {
    ++revision;
    std::string text = build_text(*h.sources, caches, revision, revision, bytes + 1024);
    bytes = text.size();
    return text;
}

void BM_SnapshotBuildEncodeCacheHit(benchmark::State& state) {
    Heavy& h = heavy();
    BuilderCaches caches;
    (void)build_text(*h.sources, caches, 1, 1);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = build_text(*h.sources, caches, 2, 1, bytes + 1024);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotBuildEncodeCacheHit)->Unit(benchmark::kMillisecond);

// Everything read and aggregated afresh (what the surface's own requests cost).
void BM_SnapshotBuildEncodeCacheMiss(benchmark::State& state) {
    Heavy& h = heavy();
    BuilderCaches caches;
    h.sources->bypass = true;
    std::uint64_t revision = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        ++revision;
        const std::string text = build_text(*h.sources, caches, revision, revision, bytes + 1024);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    h.sources->bypass = false;
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SnapshotBuildEncodeCacheMiss)->Unit(benchmark::kMillisecond);

// The snapshot after a timer start or stop (the write itself untimed): the builder reads the
// written entry again, folds the panel anew and splices the parts the write left as they were.
// A stopped entry is deleted again (untimed, with the snapshot after it), so every round meets
// the same store: otherwise today would gain an entry per round and the figure would grow
// with the run.
void BM_SnapshotBuildEncodeAfterTimerWrite(benchmark::State& state) {
    Heavy& h = heavy();
    static ListenedCaches listened(h);
    BuilderCaches& caches = listened.caches;
    static std::uint64_t revision = 1;
    static int seconds = 0;  // each write a second later: starts never tie
    std::size_t bytes = 0;
    const auto next_text = [&] { return next_build_text(h, caches, revision, bytes); };
    (void)next_text();
    std::optional<std::string> running;
    for (auto _ : state) {
        state.PauseTiming();
        const UtcDateTime at = *h.sources->clock.plus(++seconds);
        std::optional<std::string> stopped;
        if (running) {
            (void)h.store->stop_timer(*running, at, at);
            stopped = std::exchange(running, std::nullopt);
        } else if (auto started = h.store->start_timer(fmt::format("p{:04d}", seconds % 2000), "Bench", at, true, at)) {
            running = started->entry.id;
        }
        state.ResumeTiming();
        const std::string text = next_text();
        benchmark::DoNotOptimize(text.data());
        if (stopped) {
            state.PauseTiming();
            (void)h.store->delete_entry(*stopped, false);
            (void)next_text();
            state.ResumeTiming();
        }
    }
    if (running) {
        const UtcDateTime at = *h.sources->clock.plus(++seconds);
        (void)h.store->stop_timer(*running, at, at);
        (void)h.store->delete_entry(*running, false);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["fresh_reads"] = static_cast<double>(caches.store.fresh_reads());
}
BENCHMARK(BM_SnapshotBuildEncodeAfterTimerWrite)->Unit(benchmark::kMillisecond);

// The snapshot after catalog saves of the suite sync (the saves themselves untimed), which write
// `writes(true)` and `writes(false)` in turn: the save tells no listener, and the builder reads
// again the rows the store view's own triggers list and keeps the entries. The store is left as
// `writes(false)` makes it.
template <class Writes>
void run_after_catalog_saves(benchmark::State& state, const Writes& writes) {
    Heavy& h = heavy();
    BuilderCaches caches;
    std::uint64_t revision = 1;
    std::size_t bytes = 0;
    const auto next_text = [&] { return next_build_text(h, caches, revision, bytes); };
    (void)next_text();
    const std::uint64_t reads = caches.store.fresh_reads();
    bool renamed = false;
    for (auto _ : state) {
        state.PauseTiming();
        renamed = !renamed;
        if (!services::sql::save_catalog(*h.store, writes(renamed))) state.SkipWithError("catalog save failed");
        state.ResumeTiming();
        const std::string text = next_text();
        benchmark::DoNotOptimize(text.data());
    }
    if (renamed) (void)services::sql::save_catalog(*h.store, writes(false));
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["fresh_reads"] = static_cast<double>(caches.store.fresh_reads() - reads);
}

// A client renamed back and forth, as each catalog event of a first drain into an empty suite
// container ends: one client row read again (beside it, the cache-miss run reads everything
// afresh).
void BM_SnapshotBuildEncodeAfterCatalogSave(benchmark::State& state) {
    run_after_catalog_saves(state, [](bool renamed) {
        return std::vector<rerud::sync::CatalogWrite>{
            rerud::sync::PatchClient{.id = "c007", .name = renamed ? "Client 007 AG" : "Client 007"}};
    });
}
BENCHMARK(BM_SnapshotBuildEncodeAfterCatalogSave)->Unit(benchmark::kMillisecond);

// 100 of the 2,000 projects renamed back and forth, as a drain of many engagement changes ends:
// the 100 rows are read again and put in place in one pass. Twenty rounds: a few hundred ms in
// all.
void BM_SnapshotBuildEncodeAfterCatalogSaveOfManyProjects(benchmark::State& state) {
    // Spread over the list: every 20th project, each renamed to sort where it was.
    run_after_catalog_saves(state, [](bool renamed) {
        std::vector<rerud::sync::CatalogWrite> writes;
        for (int i = 0; i < 2000; i += 20) {
            writes.emplace_back(rerud::sync::PatchProject{
                .id = fmt::format("p{:04}", i),
                .name = renamed ? fmt::format("Project {:04} (renamed)", i) : fmt::format("Project {:04}", i)});
        }
        return writes;
    });
}
BENCHMARK(BM_SnapshotBuildEncodeAfterCatalogSaveOfManyProjects)->Unit(benchmark::kMillisecond)->Iterations(20);

// The snapshot after a project renamed back and forth in the app's project form (the store's
// write itself untimed, its listeners told as in the program): the builder reads again the one
// project row the write changed and keeps the entries. Ten rounds: a few hundred ms in all.
void BM_SnapshotBuildEncodeAfterProjectUpdate(benchmark::State& state) {
    Heavy& h = heavy();
    static ListenedCaches listened(h);
    BuilderCaches& caches = listened.caches;
    static std::uint64_t revision = 1;
    std::size_t bytes = 0;
    const auto next_text = [&] { return next_build_text(h, caches, revision, bytes); };
    (void)next_text();
    const std::uint64_t reads = caches.store.fresh_reads();
    bool renamed = false;
    // The form as it stands for the project: only the name changes.
    storage::ProjectInput input;
    input.hourly_rate = 50;
    input.rounding_increment_minutes = 15;
    input.rounding_mode = core::RoundingMode::up;
    for (auto _ : state) {
        state.PauseTiming();
        renamed = !renamed;
        input.name = renamed ? "Project 0007 renamed" : "Project 0007";
        if (!h.store->update_project("p0007", std::nullopt, input, h.sources->clock)) {
            state.SkipWithError("project update failed");
        }
        state.ResumeTiming();
        const std::string text = next_text();
        benchmark::DoNotOptimize(text.data());
    }
    if (renamed) {
        input.name = "Project 0007";
        (void)h.store->update_project("p0007", std::nullopt, input, h.sources->clock);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.counters["fresh_reads"] = static_cast<double>(caches.store.fresh_reads() - reads);
}
BENCHMARK(BM_SnapshotBuildEncodeAfterProjectUpdate)->Unit(benchmark::kMillisecond)->Iterations(10);

// Today's timeline over the builder's kept rows (as a build after a write asks for it), and
// over the store's overlap read of the same day.
void run_day_timeline(benchmark::State& state, bool from_view) {
    Heavy& h = heavy();
    const Sources& sources = *h.sources;
    const core::calc::calendar::LocalCalendar calendar(sources.zone, 2);
    const UtcDateTime now = sources.clock;
    const UtcDateTime today_start = day_start(calendar, now, 0);
    const UtcDateTime today_end = core::calc::calendar::add_local(calendar, core::calc::calendar::CalendarUnit::day, 1,
                                                                  today_start);
    BuilderCaches caches;
    LoadError errors(sources.texts(sources.state_copy.settings));
    StoreViewCache::Held view =
        caches.store.refresh(*h.store, StoreViewRequest{1, services::preset_range(ipc::Period::thisMonth, calendar, now),
                                                        today_start, today_end, false},
                             errors);
    const services::data::HeldDayEntries held{today_start, today_end, view->earlier, view->today};
    std::size_t blocks = 0;
    for (auto _ : state) {
        auto day = services::data::day_timeline(*h.store, calendar, *view->catalog, 0, now, false,
                                                from_view ? &held : nullptr);
        if (!day) state.SkipWithError("timeline failed");
        blocks = day->blocks.size();
        benchmark::DoNotOptimize(day);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
}
void BM_DayTimelineFromView(benchmark::State& state) { run_day_timeline(state, true); }
void BM_DayTimelineFromView_Baseline(benchmark::State& state) { run_day_timeline(state, false); }
BENCHMARK(BM_DayTimelineFromView_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DayTimelineFromView)->Unit(benchmark::kMillisecond);

// The store reads every build makes, alone: the raw cost under the cache-hit run.
void BM_SnapshotBuildReads_Baseline(benchmark::State& state) {
    const storage::Store& store = *heavy().store;
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.list_clients());
        benchmark::DoNotOptimize(store.list_projects());
        benchmark::DoNotOptimize(store.running_entries());
        benchmark::DoNotOptimize(store.list_entries_between(at(2026, 3, 3, 23), at(2026, 3, 4, 23)));
        benchmark::DoNotOptimize(store.list_unassigned_entries());
    }
}
BENCHMARK(BM_SnapshotBuildReads_Baseline)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rure::app::snapshot::testing
