// The change bus at rest and on a change, beside the subscription loop it replaced (each
// subscription a thread that read graph.changed every poll interval), rebuilt here as the raw
// baseline:
// - the wake-ups a second of the bus's threads with the app's three subscriptions (action
//   worker, graph change handler, suite sync) and no change: the kernel's context switches of
//   each thread (/proc/self/task/<tid>/status), over a minute for the watcher, so that the
//   action worker's periodic call falls inside, and over ten seconds for the steady baseline;
// - the time from another process's rewrite of the file (a shell writing a temporary file and
//   renaming it over, as the suite's writers do; the rename's instant is the file's change time)
//   to the handler call, with the app's timings (quiet period 200 ms): the quiet period plus the
//   notice, against the quiet period plus up to a poll interval.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rerud/base/fd_io.hpp>
#include <rerud/graph/change_bus.hpp>

#include "bench_check.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace {

using namespace rerud::graph;
using rerud::support::testing::check;
using rerud::support::testing::fail_step;
using rerud::support::testing::TempDir;
namespace fs = std::filesystem;
using BusClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWatcherWindow = 60s;
constexpr auto kBaselineWindow = 10s;

// Context switches (voluntary and not) of this process's threads named "rerud-changebus": a
// sleeping thread that wakes switches in once.
std::uint64_t bus_thread_switches(int* threads = nullptr) {
    std::uint64_t switches = 0;
    int found = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        bool ours = false;
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) ours = line.find("rerud-changebus") != std::string::npos;
            if (ours && line.find("ctxt_switches:") != std::string::npos) {
                switches += std::stoull(line.substr(line.find(':') + 1));
            }
        }
        found += ours ? 1 : 0;
    }
    if (threads != nullptr) *threads = found;
    return switches;
}

void wait_for_bus_thread_count(int n) {
    int threads = -1;
    for (auto until = BusClock::now() + 30s; BusClock::now() < until; std::this_thread::sleep_for(5ms)) {
        bus_thread_switches(&threads);
        if (threads == n) return;
    }
    fail_step(std::to_string(threads) + " bus threads instead of " + std::to_string(n));
}

// The subscription loop the watcher replaced: its own thread reads the file every poll interval
// and calls the handler once the content stayed unchanged for the quiet period (at most five of
// them after the first change of a burst), or when the periodic interval passed.
class PollingSubscription {
public:
    PollingSubscription(fs::path file, const change_bus_timings::Timings& t, std::function<void()> handler)
        : file_(std::move(file)), timings_(t), handler_(std::move(handler)), last_(read()) {
        thread_ = std::thread([this] { run(); });
    }
    ~PollingSubscription() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::optional<std::string> read() const {
        std::string out;
        if (rerud::base::fd_io::read_regular_file(file_.c_str(), out) != 0) return std::nullopt;
        return out;
    }

    void run() {
        pthread_setname_np(pthread_self(), "rerud-changebus");
        auto last_call = BusClock::now();
        bool pending = false;
        BusClock::time_point quiet_deadline{};
        BusClock::time_point max_deadline{};
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (wake_.wait_for(lock, timings_.poll, [&] { return stop_; })) return;
            }
            auto current = read();
            const auto now = BusClock::now();
            if (current != last_) {
                last_ = std::move(current);
                quiet_deadline = now + timings_.quiet;
                if (!pending) max_deadline = now + timings_.quiet * 5;
                pending = true;
            }
            bool due = pending && (now >= quiet_deadline || now >= max_deadline);
            if (!due && timings_.periodic) due = now - last_call >= *timings_.periodic;
            if (!due) continue;
            handler_();
            last_call = BusClock::now();
            pending = false;
        }
    }

    fs::path file_;
    change_bus_timings::Timings timings_;
    std::function<void()> handler_;
    std::optional<std::string> last_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

const change_bus_timings::Timings kAppTimings[] = {change_bus_timings::kActionWorker,
                                                   change_bus_timings::kGraphChangeHandler,
                                                   change_bus_timings::kSuiteSync};

// The bus's threads left alone for `window` while `subscribe` holds the app's three
// subscriptions on a container whose file exists.
void measure_idle(benchmark::State& state, std::chrono::seconds window,
                  const std::function<std::function<void()>(const fs::path&, std::atomic<int>&)>& subscribe) {
    const TempDir folder{"rerud-changebus-bench"};
    const fs::path& dir = folder.path();
    ChangeBus(dir).post();
    std::atomic<int> calls{0};
    for (auto _ : state) {
        int threads = 0;
        bus_thread_switches(&threads);
        const int before = threads;
        const auto end = subscribe(dir, calls);
        std::this_thread::sleep_for(1s);  // every thread started and named, and asleep
        const std::uint64_t switches_before = bus_thread_switches(&threads);
        const int started = threads - before;
        const auto from = BusClock::now();
        std::this_thread::sleep_for(window);
        const double seconds = std::chrono::duration<double>(BusClock::now() - from).count();
        const std::uint64_t switches = bus_thread_switches() - switches_before;
        end();
        wait_for_bus_thread_count(before);
        state.SetIterationTime(seconds);
        state.counters["wakeups_per_s"] = static_cast<double>(switches) / seconds;
        state.counters["threads"] = started;
        state.counters["handler_calls"] = calls.load();
    }
}

void BM_ChangeBusIdleWakeups(benchmark::State& state) {
    measure_idle(state, kWatcherWindow, [](const fs::path& dir, std::atomic<int>& calls) {
        auto subs = std::make_shared<std::vector<ChangeBusSubscription>>();
        for (const auto& t : kAppTimings) {
            subs->push_back(ChangeBus(dir).subscribe(t.poll, t.quiet, t.periodic, [&calls] { ++calls; }));
        }
        return std::function<void()>([subs] { subs->clear(); });
    });
}
BENCHMARK(BM_ChangeBusIdleWakeups)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

void BM_ChangeBusIdleWakeups_Baseline(benchmark::State& state) {
    measure_idle(state, kBaselineWindow, [](const fs::path& dir, std::atomic<int>& calls) {
        auto subs = std::make_shared<std::vector<std::unique_ptr<PollingSubscription>>>();
        for (const auto& t : kAppTimings) {
            subs->push_back(std::make_unique<PollingSubscription>(dir / "graph.changed", t, [&calls] { ++calls; }));
        }
        return std::function<void()>([subs] { subs->clear(); });
    });
}
BENCHMARK(BM_ChangeBusIdleWakeups_Baseline)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1)->Repetitions(1);

// A handler call with its time, waited for by the benchmark.
struct NoticedCall {
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t count = 0;
    std::chrono::system_clock::time_point at{};  // the file's times are on this clock
    void hit() {
        std::lock_guard lock(mutex);
        ++count;
        at = std::chrono::system_clock::now();
        changed.notify_all();
    }
};

// Another process writes `value` beside the file and renames it over, as the suite's writers do.
void rewrite_from_another_process(const fs::path& file, std::uint64_t value) {
    const std::string script = "echo " + std::to_string(value) + " > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"";
    const std::string path = file.string();
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    int status = 0;
    check(::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) == 0 && ::waitpid(pid, &status, 0) == pid &&
              WIFEXITED(status) && WEXITSTATUS(status) == 0,
          "the writer process");
}

// When the writer's rename put the file in place: the change time of the file it renamed (kept
// in the file system's ticks of a few milliseconds).
std::chrono::system_clock::time_point renamed_at(const fs::path& file) {
    struct stat st {};
    check(::stat(file.c_str(), &st) == 0, "the status of the rewritten file");
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec)));
}

// Per iteration: the time from the writer's rename to the handler call; apart from it, the time
// the writer's two processes took from their start to their end.
void measure_notice(benchmark::State& state, const std::function<std::function<void()>(const fs::path&, NoticedCall&)>& subscribe) {
    const TempDir folder{"rerud-changebus-bench"};
    const fs::path& dir = folder.path();
    ChangeBus(dir).post();
    NoticedCall call;
    const auto end = subscribe(dir, call);
    std::this_thread::sleep_for(300ms);
    std::uint64_t value = 100;
    double over_quiet_ms = 0;
    double worst_over_quiet_ms = 0;
    double writer_ms = 0;
    for (auto _ : state) {
        std::unique_lock lock(call.mutex);
        const std::uint64_t seen = call.count;
        lock.unlock();
        const auto from = BusClock::now();
        rewrite_from_another_process(dir / "graph.changed", ++value);
        writer_ms += std::chrono::duration<double, std::milli>(BusClock::now() - from).count();
        lock.lock();
        if (!call.changed.wait_for(lock, 10s, [&] { return call.count != seen; })) {
            state.SkipWithError("no handler call within 10 s");
            break;
        }
        const auto latency = call.at - renamed_at(dir / "graph.changed");
        state.SetIterationTime(std::chrono::duration<double>(latency).count());
        const double over = std::chrono::duration<double, std::milli>(latency - change_bus_timings::kSuiteSync.quiet).count();
        over_quiet_ms += over;
        worst_over_quiet_ms = std::max(worst_over_quiet_ms, over);
    }
    state.counters["over_quiet_ms"] = over_quiet_ms / static_cast<double>(state.iterations());
    state.counters["worst_over_quiet_ms"] = worst_over_quiet_ms;
    state.counters["writer_ms"] = writer_ms / static_cast<double>(state.iterations());
    end();
}

void BM_ChangeBusNotice(benchmark::State& state) {
    measure_notice(state, [](const fs::path& dir, NoticedCall& call) {
        const auto& t = change_bus_timings::kSuiteSync;
        auto sub = std::make_shared<ChangeBusSubscription>(
            ChangeBus(dir).subscribe(t.poll, t.quiet, t.periodic, [&call] { call.hit(); }));
        return std::function<void()>([sub] { sub->stop(); });
    });
}
BENCHMARK(BM_ChangeBusNotice)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ChangeBusNotice_Baseline(benchmark::State& state) {
    measure_notice(state, [](const fs::path& dir, NoticedCall& call) {
        auto sub = std::make_shared<PollingSubscription>(dir / "graph.changed", change_bus_timings::kSuiteSync,
                                                         [&call] { call.hit(); });
        return std::function<void()>([sub]() mutable { sub.reset(); });
    });
}
BENCHMARK(BM_ChangeBusNotice_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
