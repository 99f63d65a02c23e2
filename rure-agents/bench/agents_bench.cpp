// Agent tracking hot paths: a watcher poll over many unchanged event files, a drain of a large
// backlog of event lines, and the summary's transcript read on a 200 MB transcript. Each has a
// raw baseline beside it.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include <rerud/ai/atomic_file.hpp>
#include <rure/agents/coordinator.hpp>
#include <rure/agents/runner.hpp>
#include <rure/agents/summarizer.hpp>
#include <rure/agents/watcher.hpp>
#include <rure/core/calc/agent.hpp>

#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTranscriptBytes = 200u << 20;

// A private folder for the benchmark files, removed at exit.
const fs::path& bench_root() {
    static const rerud::support::testing::TempDir root{"rure-agents-bench"};
    return root.path();
}

fs::path event_folder(int files) { return bench_root() / ("ai-sessions-" + std::to_string(files)); }

// `files` event files of one line each, named as the hook names them, already consumed once.
rure::agents::watcher::Watcher& prepared_watcher(int files) {
    static std::map<int, rure::agents::watcher::Watcher> watchers;
    if (const auto it = watchers.find(files); it != watchers.end()) return it->second;
    const fs::path folder = event_folder(files);
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        std::ofstream(folder / fmt::format("claude-{:08x}-7c1e-4b2a-9f3d-{:012x}.jsonl", i, i))
            << R"({"tool": "claude", "sessionId": "s)" << i
            << R"(", "cwd": "/w", "kind": "activity", "timestamp": "2025-03-04T10:00:00Z"})" << '\n';
    }
    rure::agents::watcher::Watcher w(folder, folder / ".offsets.json");
    if (w.poll().size() != static_cast<std::size_t>(files)) std::abort();
    return watchers.emplace(files, std::move(w)).first->second;
}

// A poll that finds nothing new (range: event files).
void BM_PollUnchangedEventFiles(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    auto& watcher = prepared_watcher(files);
    for (auto _ : state) {
        auto events = watcher.poll();
        if (!events.empty()) state.SkipWithError("unexpected events");
        benchmark::DoNotOptimize(events);
    }
    state.counters["files"] = files;
}

// A poll after a hook appended one line to one of the files (range: event files).
void BM_PollOneChangedFileAmongMany(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    auto& watcher = prepared_watcher(files);
    const fs::path file = event_folder(files) / fmt::format("claude-{:08x}-7c1e-4b2a-9f3d-{:012x}.jsonl", 0, 0);
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(file, std::ios::app)
            << R"({"tool": "claude", "sessionId": "s0", "cwd": "/w", "kind": "activity", "timestamp": "2025-03-04T10:00:00Z"})"
            << '\n';
        state.ResumeTiming();
        auto events = watcher.poll();
        if (events.size() != 1) state.SkipWithError("expected one event");
        benchmark::DoNotOptimize(events);
    }
    state.counters["files"] = files;
}

// Baseline: listing the folder and examining every entry, the least any poll must do.
void BM_ListAndStatBaseline(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    prepared_watcher(files);
    const fs::path folder = event_folder(files);
    for (auto _ : state) {
        DIR* dir = ::opendir(folder.c_str());
        std::size_t regular = 0;
        while (dirent* e = ::readdir(dir)) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++regular;
        }
        ::closedir(dir);
        benchmark::DoNotOptimize(regular);
    }
}

// The offsets file's text of a poll that changed an offset (range: event files).
void BM_EncodeOffsets(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const auto& offsets = prepared_watcher(files).offsets();
    for (auto _ : state) benchmark::DoNotOptimize(rure::agents::watcher::encode_offsets(offsets));
    state.counters["files"] = files;
}

// Baseline: that text written atomically, and nothing else (range: event files).
void BM_OffsetsWriteBaseline(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    const std::string text = rure::agents::watcher::encode_offsets(prepared_watcher(files).offsets());
    const fs::path file = bench_root() / "offsets-baseline.json";
    for (auto _ : state) (void)rerud::ai::write_file_atomically(file, text, false);
    state.counters["files"] = files;
}

const fs::path& big_transcript() {
    static const fs::path path = [] {
        const fs::path p = bench_root() / "transcript.jsonl";
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < 6; ++i) {
            out << R"({"type":"user","message":{"role":"user","content":"Request number )" << i << R"("}})" << '\n';
        }
        const std::string filler =
            R"({"type":"assistant","message":{"role":"assistant","content":")" + std::string(4000, 'x') + "\"}}\n";
        for (std::size_t written = 0; written < kTranscriptBytes; written += filler.size()) out << filler;
        return p;
    }();
    return path;
}

long peak_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_SummaryReadOfA200MBTranscript(benchmark::State& state) {
    const fs::path& path = big_transcript();
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto messages = rure::agents::summarizer::read_transcript_messages(path, 6, 200);
        if (!messages || messages->size() != 6) state.SkipWithError("expected six messages");
        benchmark::DoNotOptimize(messages);
    }
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
    state.counters["transcript_MB"] = static_cast<double>(fs::file_size(path) >> 20);
}

// Baseline: the whole file read into memory and every line looked at once.
void BM_WholeTranscriptReadBaseline(benchmark::State& state) {
    const fs::path& path = big_transcript();
    const long before = peak_rss_kib();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t lines = 0;
        for (char c : text) lines += c == '\n';
        benchmark::DoNotOptimize(lines);
    }
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
}


// ---- drain of a backlog -------------------------------------------------------------------------

using rure::core::time::UtcDateTime;

const UtcDateTime kBacklogStart = *UtcDateTime::from_ymd_hms(2025, 3, 4, 9, 0, 0);

// The time the backlog is drained at: a second after its first line, so every later line counts
// as now for the idle checks and none is stale.
class FixedClock final : public rure::agents::CoordinatorClock {
public:
    UtcDateTime now() override { return *kBacklogStart.plus(1); }
};

// Every hint names one project; entries start at once and stop as asked.
class BenchHost final : public rure::agents::CoordinatorHost {
public:
    rure::core::settings::AgentSettings agent_settings() override { return {}; }
    bool tracking_allowed() override { return true; }
    std::optional<rure::agents::ProjectRef> resolve_project(std::string_view) override {
        return rure::agents::ProjectRef{"p1", "Rure"};
    }
    std::vector<rure::agents::RunningEntryRef> running_entries() override { return running_; }
    rerud::base::expected<std::string, std::string> start_timer(std::string_view project_id, std::string_view) override {
        std::string id = fmt::format("e{}", running_.size() + 1);
        running_.push_back({id, std::string(project_id)});
        return id;
    }
    std::optional<rure::agents::StoppedEntry> stop_timer(std::string_view, std::optional<UtcDateTime>) override {
        return std::nullopt;
    }
    std::int64_t active_minutes(UtcDateTime, UtcDateTime) override { return 0; }
    void offer_session_review(const rure::agents::SessionReview&) override {}
    void apply_agent_summary(std::string_view, std::string_view) override {}
    void data_changed() override {}
    void request_snapshot() override {}

private:
    std::vector<rure::agents::RunningEntryRef> running_;
};

// `lines` activity lines, a second apart, spread round-robin over `sessions` sessions of one
// project (each in a file of its own), in a fresh container folder.
fs::path write_backlog(int lines, int sessions) {
    static int round = 0;
    const fs::path container = bench_root() / ("drain-" + std::to_string(round++));
    const fs::path folder = container / "ai-sessions";
    fs::create_directories(folder);
    std::vector<std::string> texts(static_cast<std::size_t>(sessions));
    for (int i = 0; i < lines; ++i) {
        const UtcDateTime t = *kBacklogStart.plus(i);
        const auto sod = t.seconds_of_day();
        const auto d = t.date();
        texts[static_cast<std::size_t>(i % sessions)] += fmt::format(
            R"({{"tool": "claude", "sessionId": "s{}", "cwd": "/w/rure", "kind": "activity", "timestamp": "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z"}})"
            "\n",
            i % sessions, d.year, d.month, d.day, sod / 3600, sod / 60 % 60, sod % 60);
    }
    for (int s = 0; s < sessions; ++s) {
        std::ofstream(folder / fmt::format("claude-s{}.jsonl", s), std::ios::binary) << texts[static_cast<std::size_t>(s)];
    }
    return container;
}

// One drain of the whole backlog, with restore and live status files, as at a start after the
// lines piled up (range: lines, sessions).
void BM_DrainBacklog(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const int sessions = static_cast<int>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path container = write_backlog(lines, sessions);
        rure::agents::coordinator::Coordinator c(std::make_shared<BenchHost>(), container / "ai-sessions" / "_live",
                                                 nullptr, std::make_shared<FixedClock>());
        c.set_restore_folder(container / "agent-sessions");
        rure::agents::watcher::Watcher watcher(container / "ai-sessions", container / "ai-sessions" / ".offsets.json");
        state.ResumeTiming();
        if (!rure::agents::runner::drain(c, watcher, {})) state.SkipWithError("drain refused");
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(container, ec);
        state.ResumeTiming();
    }
    state.counters["lines"] = lines;
    state.counters["sessions"] = sessions;
}

// What each event of one session computes for its status besides the files: its time taken
// in, then the session's active minutes (range: events).
void BM_ActiveMinutesAfterEveryEvent(benchmark::State& state) {
    const int events = static_cast<int>(state.range(0));
    for (auto _ : state) {
        rure::agents::coordinator::Coordinator c(std::make_shared<BenchHost>(), std::nullopt, nullptr,
                                                 std::make_shared<FixedClock>());
        std::int64_t minutes = 0;
        for (int i = 0; i < events; ++i) {
            c.record_activity("s", *kBacklogStart.plus(i), rure::agents::AgentTool::claude);
            minutes = c.active_minutes("s");
        }
        benchmark::DoNotOptimize(minutes);
    }
    state.counters["events"] = events;
}

// Baseline: the active minutes of all the events counted once.
void BM_ActiveMinutesOnceBaseline(benchmark::State& state) {
    std::vector<UtcDateTime> times;
    for (int i = 0; i < state.range(0); ++i) times.push_back(*kBacklogStart.plus(i));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            rure::core::calc::agent::active_time(times, rure::core::calc::agent::kAgentIdleLimitSeconds));
    }
}

// Baseline: the two status files of every line written atomically, and nothing else.
void BM_StatusWritesBaseline(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const fs::path folder = bench_root() / "status-baseline";
    fs::create_directories(folder);
    const std::string record(200, 'x');
    for (auto _ : state) {
        for (int i = 0; i < lines; ++i) {
            (void)rerud::ai::write_file_atomically(folder / "restore.json", record, false);
            (void)rerud::ai::write_file_atomically(folder / "live.json", record, false);
        }
    }
    state.counters["lines"] = lines;
}

// The folders of a few months, half a year and years of sessions.
void over_folder_sizes(benchmark::internal::Benchmark* b) {
    b->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
}

BENCHMARK(BM_PollUnchangedEventFiles)->Apply(over_folder_sizes);
BENCHMARK(BM_PollOneChangedFileAmongMany)->Apply(over_folder_sizes);
BENCHMARK(BM_ListAndStatBaseline)->Apply(over_folder_sizes);
BENCHMARK(BM_EncodeOffsets)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OffsetsWriteBaseline)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SummaryReadOfA200MBTranscript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTranscriptReadBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DrainBacklog)
    ->Args({1000, 1})
    ->Args({5000, 1})
    ->Args({5000, 50})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ActiveMinutesAfterEveryEvent)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ActiveMinutesOnceBaseline)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusWritesBaseline)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
