// The agent host over a heavy user's store (500 clients, 2,000 projects, 110,000 entries): the
// project resolution each agent session the drain opens asks for, beside a raw baseline of the
// two store reads it needs, and whole drains of a backlog of event lines through the host.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <rure/agents/coordinator.hpp>
#include <rure/agents/runner.hpp>
#include <rure/agents/watcher.hpp>
#include <rure/app/integrations/agents/host.hpp>
#include <rure/storage/store.hpp>

#include "heavy_fill.hpp"
#include "state_over_store.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using rure::app::integrations::agents::AppAgentHost;

// The clients of projects gone long ago, listed before the heavy store's own.
constexpr std::string_view kFormerClients = R"sql(
INSERT INTO client (id, name) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 299)
  SELECT printf('former-%03d', i), printf('Agentur %03d', i) FROM n;
)sql";

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "agents host bench: %s\n", why.c_str());
    std::exit(1);
}

// The heavy store behind a state, once per run.
struct Fixture {
    Fixture() {
        fs::create_directories(dir.path() / "data");
        auto opened = rure::storage::Store::open(dir.path() / "data" / "rure.sqlite", nullptr);
        if (!opened) give_up(opened.error().text());
        for (const std::string_view rows : {rure::app::snapshot::testing::kHeavyFill, kFormerClients}) {
            if (auto filled = opened->store.lock()->execute_batch(rows); !filled) {
                give_up(filled.error().message);
            }
        }
        state = rure::app::state::AppState::create(
            rure::app::state::testing::state_parts(std::move(opened->store), dir.path()));
        if (!state) give_up("no state");
    }
    rerud::support::testing::TempDir dir{"rure-agents-host-bench"};
    std::shared_ptr<rure::app::state::AppState> state;
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// A hint naming the client and the project, the last of the store's projects.
void BM_ResolveProjectOnAHeavyStore(benchmark::State& state) {
    AppAgentHost host(fixture().state);
    for (auto _ : state) {
        auto found = host.resolve_project("Client 199 / Project 1999");
        if (!found || found->id != "p1999") state.SkipWithError("project not found");
        benchmark::DoNotOptimize(found);
    }
}

// Baseline: the active projects and the clients read from the store, and nothing else.
void BM_ProjectAndClientReadsBaseline(benchmark::State& state) {
    const auto& store = fixture().state->store();
    for (auto _ : state) {
        auto projects = store.list_active_projects(std::nullopt);
        auto clients = store.list_clients();
        if (!projects || !clients) state.SkipWithError("store not read");
        benchmark::DoNotOptimize(projects);
        benchmark::DoNotOptimize(clients);
    }
}

using rure::core::time::UtcDateTime;

// The drain's clock: a second after the backlog's first line, so no line is stale or idle.
class BacklogClock final : public rure::agents::CoordinatorClock {
public:
    explicit BacklogClock(UtcDateTime first) : now_(*first.plus(1)) {}
    UtcDateTime now() override { return now_; }

private:
    UtcDateTime now_;
};

// `lines` activity lines a second apart, round-robin over `sessions` sessions (a file each),
// each session naming a project of its own and that project's client in its marker.
std::filesystem::path write_backlog(UtcDateTime first, int lines, int sessions) {
    static int round = 0;
    const auto folder = fixture().dir.path() / fmt::format("backlog-{}", round++) / "ai-sessions";
    fs::create_directories(folder);
    std::vector<std::string> texts(static_cast<std::size_t>(sessions));
    for (int i = 0; i < lines; ++i) {
        const int s = i % sessions;
        const int project = s * 2000 / sessions;
        texts[static_cast<std::size_t>(s)] += fmt::format(
            R"({{"tool": "claude", "sessionId": "s{}", "cwd": "/w/rure", "project": "Client {:03} / Project {:04}", )"
            R"("kind": "activity", "timestamp": "{}"}})"
            "\n",
            s, project / 10, project, rure::core::settings::format_state_time(*first.plus(i)));
    }
    for (int s = 0; s < sessions; ++s) {
        std::ofstream(folder / fmt::format("claude-s{}.jsonl", s), std::ios::binary)
            << texts[static_cast<std::size_t>(s)];
    }
    return folder.parent_path();
}

// One drain of the whole backlog through the host, with restore and live status files, as at a
// start after the lines piled up (range: lines, sessions).
void BM_DrainBacklogOnAHeavyStore(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const int sessions = static_cast<int>(state.range(1));
    const UtcDateTime first = *UtcDateTime::from_ymd_hms(2025, 3, 4, 9, 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        const auto container = write_backlog(first, lines, sessions);
        rure::agents::coordinator::Coordinator c(std::make_shared<AppAgentHost>(fixture().state),
                                                 container / "ai-sessions" / "_live", nullptr,
                                                 std::make_shared<BacklogClock>(first));
        c.set_restore_folder(container / "agent-sessions");
        rure::agents::watcher::Watcher watcher(container / "ai-sessions", container / "ai-sessions" / ".offsets.json");
        state.ResumeTiming();
        if (!rure::agents::runner::drain(c, watcher, {})) state.SkipWithError("drain refused");
        state.PauseTiming();
        if (c.running_entry("s0") == std::nullopt) state.SkipWithError("no entry started");
        std::error_code ec;
        fs::remove_all(container, ec);
        state.ResumeTiming();
    }
    state.counters["lines"] = lines;
    state.counters["sessions"] = sessions;
}

// A longer backlog over a few sessions costs the status files' writes alone, as the agents
// library's drain benchmark shows without a store.
BENCHMARK(BM_DrainBacklogOnAHeavyStore)
    ->Args({1000, 50})
    ->Args({1000, 500})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ResolveProjectOnAHeavyStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectAndClientReadsBaseline)->Unit(benchmark::kMillisecond);

}  // namespace
