// Agent tracking hot paths: a watcher poll over many unchanged event files, and the summary's
// transcript read on a 200 MB transcript. Each has a raw baseline beside it.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <rure/agents/summarizer.hpp>
#include <rure/agents/watcher.hpp>

namespace {

namespace fs = std::filesystem;

constexpr int kEventFiles = 20000;
constexpr std::size_t kTranscriptBytes = 200u << 20;

// A private folder for the benchmark files, removed at exit.
struct BenchRoot {
    fs::path path;
    BenchRoot() {
        std::string pattern = (fs::temp_directory_path() / "rure-agents-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path = pattern;
    }
    ~BenchRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& bench_root() {
    static const BenchRoot root;
    return root.path;
}

// 20,000 event files of one line each, already consumed once.
rure::agents::watcher::Watcher& prepared_watcher() {
    static rure::agents::watcher::Watcher watcher = [] {
        const fs::path folder = bench_root() / "ai-sessions";
        fs::create_directories(folder);
        for (int i = 0; i < kEventFiles; ++i) {
            std::ofstream(folder / ("claude-s" + std::to_string(i) + ".jsonl"))
                << R"({"tool": "claude", "sessionId": "s)" << i
                << R"(", "cwd": "/w", "kind": "activity", "timestamp": "2025-03-04T10:00:00Z"})" << '\n';
        }
        rure::agents::watcher::Watcher w(folder, folder / ".offsets.json");
        if (w.poll().size() != static_cast<std::size_t>(kEventFiles)) std::abort();
        return w;
    }();
    return watcher;
}

void BM_PollUnchangedEventFiles(benchmark::State& state) {
    auto& watcher = prepared_watcher();
    for (auto _ : state) {
        auto events = watcher.poll();
        if (!events.empty()) state.SkipWithError("unexpected events");
        benchmark::DoNotOptimize(events);
    }
    state.counters["files"] = kEventFiles;
}

// Baseline: listing the folder and examining every entry, the least any poll must do.
void BM_ListAndStatBaseline(benchmark::State& state) {
    prepared_watcher();
    const fs::path folder = bench_root() / "ai-sessions";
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

BENCHMARK(BM_PollUnchangedEventFiles)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ListAndStatBaseline)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_SummaryReadOfA200MBTranscript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeTranscriptReadBaseline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
