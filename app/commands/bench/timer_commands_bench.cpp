// Starting and stopping a timer as the web UI does, over a store of 110,000 entries (200
// clients, 2,000 projects) with a suite container attached: the call from the "panel" window
// through the application's dispatch, the argument reading, the blocking pool, the
// orchestrator's timer operation, the store write under the suite writer lock and the change
// listener, until the call is answered (the timed part). The "rure://snapshot" the write leads
// to is waited for after the answer, untimed; the counter `to_snapshot_ms` is its delay after
// the call, with the publisher running without its gathering window, so that it shows the work
// and not the wait. Beside each: the store's own start or stop of the same rows after the same
// 5 ms rest each call gets (the _Baseline runs; /back_to_back without it), and the call's
// hand-overs between threads with no work between them (the BM_ThreadRoundTrip_Baseline
// runs). Needs a display (xvfb-run, as scripts/bench.sh provides).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>

#include <rure/app/commands/install.hpp>
#include <rure/app/context/generated_context.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/state/publisher.hpp>
#include <rure/app/state/services.hpp>
#include <rure/webview/application.hpp>
#include <rure/webview/testing/test_assets.hpp>

#include "temp_dir.hpp"

namespace rure::app::commands {
namespace {
namespace timer_commands_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using core::time::UtcDateTime;
using webview::Json;

constexpr int kProjects = 2000;

// The rounds of each benchmark. Google Benchmark sizes a run by the timed time alone, and every
// round here spends more outside it than in it (the rest before a timed call or write, the
// untimed write or calls beside it), so it would be given thousands of rounds: a few minutes
// per benchmark. These keep the medians of five runs within a few per cent; a round of a call
// benchmark, three calls each with its rest, takes about 30 ms.
constexpr benchmark::IterationCount kCallIterations = 100;
constexpr benchmark::IterationCount kRestedIterations = 200;
constexpr benchmark::IterationCount kBackToBackIterations = 1000;

// The rest before each timed call or write.
constexpr guint kRestMs = 5;

constexpr std::string_view kHeavyRows = R"sql(
INSERT INTO client (id, name, color, hourly_rate, currency_code)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199)
  SELECT printf('client-%03d', i), printf('Kunde %03d', i), '#10B981', 95, 'EUR' FROM n;
INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1999)
  SELECT printf('project-%04d', i), printf('client-%03d', i / 10), printf('Projekt %04d', i), 90, 15, 'nearest' FROM n;
INSERT INTO time_entry (id, client_id, project_id, entry_description, start_time, end_time, duration)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 109999)
  SELECT printf('entry-%06d', i), printf('client-%03d', (i % 2000) / 10), printf('project-%04d', i % 2000),
         'Review', strftime('%Y-%m-%d %H:%M:%f', 'now', printf('-%d minutes', i * 5 + 90)),
         strftime('%Y-%m-%d %H:%M:%f', 'now', printf('-%d minutes', i * 5 + 60)), 30 FROM n;
)sql";

[[noreturn]] void give_up(const std::string& why) {
    std::fprintf(stderr, "timer commands bench: %s\n", why.c_str());
    std::exit(1);
}

std::string project_id(int n) { return fmt::format("project-{:04d}", n % kProjects); }

// The program's parts once per run: the heavy store, the shared state with its publisher and
// change listener, and a real application with the program's grants and the commands.
struct Fixture {
    Fixture() {
        fs::create_directories(dir / "data");
        fs::create_directories(dir / "config");
        fs::create_directories(dir / "rerud");

        auto opened = storage::Store::open(dir / "data" / "rure.sqlite", nullptr);
        if (!opened) give_up(opened.error().text());
        if (auto filled = opened->store.lock()->execute_batch(kHeavyRows); !filled) give_up(filled.error().message);
        if (auto attached = opened->store.attach_suite_container(dir / "rerud"); !attached) {
            give_up(attached.error().text());
        }

        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.bench";
        config.assets = &webview::testing::test_assets();
        config.access = context::generated_context(webview::testing::test_assets()).access;
        auto created = webview::Application::create(std::move(config));
        if (!created) give_up(created.error());
        app = std::move(*created);

        auto services = std::make_shared<state::Services>(std::move(opened->store));
        services->status = std::make_shared<state::SharedStatus>();
        services->tasks = runtime::Runtime::create(runtime::RuntimeOptions{.name = "cmd-bench"});
        webview::Application* target = app.get();
        app_state = state::AppState::create(state::AppStateParts{
            .dirs = {dir / "data", dir / "config"},
            .services = std::move(services),
            .settings = {},
            .runtime = {},
            .demo = false,
            .texts = nullptr,
            .emit = [this, target](const std::string& event, std::string payload) -> rerud::base::expected<void, std::string> {
                target->emit_json(event, std::move(payload));
                if (event == state::kSnapshotEvent) {
                    const auto at = Clock::now();
                    if (snapshots.fetch_add(1) == snapshots_before.load()) first_snapshot_at.store(at);
                }
                finish_if_done();
                return {};
            },
            .application = app.get(),
        });
        app_state->set_suite_container(dir / "rerud");

        // The program's listener; the baselines switch it off so their writes ask for no snapshot.
        auto listener = orchestrator::store_change_listener(
            std::weak_ptr<state::AppState>(app_state),
            [](const state::AppState&) { return std::shared_ptr<rerud::sync::SuiteSync>(); });
        app_state->services().store.subscribe(storage::make_listener([this, listener](const storage::StoreChange& change) {
            if (listening.load()) (*listener)(change);
        }));
        auto receiver = app_state->take_request_receiver();
        if (!receiver) give_up("no snapshot request receiver");
        publisher = std::thread([requests = std::move(*receiver), weak = std::weak_ptr<state::AppState>(app_state)]() mutable {
            state::publisher_loop(std::move(requests), std::move(weak), runtime::Clock::steady(),
                                  runtime::Clock::duration::zero());
        });

        auto host = std::make_shared<CommandHost>();
        host->state = [weak = std::weak_ptr<state::AppState>(app_state)] { return weak.lock(); };
        install_commands(*app, host);

        // The first write after the start reads the whole store view afresh and builds the
        // first snapshot; that one-off cost is not what a start or stop costs afterwards.
        const Json id = call("start_timer", start_args(kProjects - 1)).answer;
        settle();
        call("stop_timer", Json{{"entryId", id}});
        settle();
    }

    ~Fixture() {
        app_state->services().tasks->shutdown(std::chrono::seconds(5));
        app_state.reset();  // the publisher's channel closes with the state
        if (publisher.joinable()) publisher.join();
        app.reset();
    }

    // The answer of a call, and when it came and when the first snapshot after it went out, in
    // seconds after the call.
    struct Called {
        Json answer;
        double answered_after = 0;
        double snapshot_after = 0;
    };

    // Calls `command` from the panel, runs the main loop until it is answered and a snapshot
    // went out after the call.
    Called call(const std::string& command, Json args) {
        answered.store(false);
        quit_sent.store(false);
        snapshots_before = snapshots.load();
        Json answer;
        bool ok = false;
        const auto called = Clock::now();
        Clock::time_point answered_at;
        app->post([&] {
            app->invoke("panel", command, std::move(args), [&](bool good, Json value) {
                answered_at = Clock::now();
                ok = good;
                answer = std::move(value);
                answered.store(true);
                finish_if_done();
            });
        });
        app->run();
        if (!ok) give_up(command + " failed: " + answer.dump());
        const auto seconds = [&](Clock::time_point at) { return std::chrono::duration<double>(at - called).count(); };
        return Called{std::move(answer), seconds(answered_at), seconds(first_snapshot_at.load())};
    }

    void finish_if_done() {
        if (!answered.load() || snapshots.load() <= snapshots_before.load()) return;
        if (!quit_sent.exchange(true)) app->quit(0);
    }

    // The threads a call's hand-overs go through, with no work between them.
    enum class Route : std::uint8_t {
        worker,            // main loop, the application's worker, main loop: a task
        blocking_pool,     // main loop, the runtime's blocking pool, main loop: a blocking task
        worker_then_pool,  // main loop, worker, blocking pool, main loop
    };

    // The hand-overs of a call alone along `route`, back to the main loop through its queue.
    // Timed as `call` times a call: from the post that starts the main loop until the reply
    // runs there.
    double round_trip(Route route) {
        Clock::time_point answered_at;
        const auto called = Clock::now();
        const auto reply = [this, &answered_at] {
            app->post([this, &answered_at] {
                answered_at = Clock::now();
                app->quit(0);
            });
        };
        const auto to_pool = [this, reply] {
            app_state->services().tasks->spawn_blocking([reply](std::stop_token) { reply(); });
        };
        app->post([this, reply, to_pool, route] {
            switch (route) {
                case Route::worker: app->spawn(reply); break;
                case Route::blocking_pool: to_pool(); break;
                case Route::worker_then_pool: app->spawn(to_pool); break;
            }
        });
        app->run();
        return std::chrono::duration<double>(answered_at - called).count();
    }

    // Lets the snapshot of the write's second request go out before the next timed call. The
    // main loop runs meanwhile, as the program's does between two calls: what reaches it in
    // the rest (the snapshot's delivery) is done in the rest, not at the start of the next call.
    void settle() const {
        g_timeout_add(
            kRestMs,
            [](gpointer target) -> gboolean {
                static_cast<webview::Application*>(target)->quit(0);
                return G_SOURCE_REMOVE;
            },
            app.get());
        app->run();
    }

    // Deletes an entry a round made, so every round meets the same store: otherwise today
    // would gain an entry per round and the day's timeline and texts would grow with the run.
    void forget(const Json& id) {
        call("delete_entry", Json{{"entryId", id}, {"unlockInvoiced", false}});
        settle();
    }

    static Json start_args(int n) {
        return Json{{"request", {{"projectId", project_id(n)}, {"description", "Review"}, {"mode", "replace"},
                                 {"backdateToUntracked", false}, {"source", "panel"}}}};
    }

    ::rerud::support::testing::TempDir folder{"rure-commands-bench"};
    fs::path dir = folder.path();
    std::unique_ptr<webview::Application> app;
    std::shared_ptr<state::AppState> app_state;
    std::thread publisher;
    std::atomic<bool> listening{true};
    std::atomic<bool> answered{false};
    std::atomic<bool> quit_sent{false};
    std::atomic<std::uint64_t> snapshots{0};
    std::atomic<std::uint64_t> snapshots_before{0};
    std::atomic<Clock::time_point> first_snapshot_at{};  // of the snapshots after the last call
};

Fixture& fixture() {
    // Before the fixture, so that a run without a display leaves no folder behind.
    if (std::getenv("DISPLAY") == nullptr) give_up("no X display (run under xvfb-run)");
    static Fixture built;
    return built;
}

// Sets the counter "fresh_reads": whole reads of the store view per iteration (its start and
// stop together). A start or a stop the builder cannot apply to its view reads it afresh.
class FreshReads {
public:
    FreshReads(Fixture& f, benchmark::State& bench) : f_(f), bench_(bench), before_(count()) {}
    ~FreshReads() {
        const auto iterations = static_cast<double>(std::max<benchmark::IterationCount>(bench_.iterations(), 1));
        bench_.counters["fresh_reads"] = benchmark::Counter(static_cast<double>(count() - before_) / iterations);
    }
    FreshReads(const FreshReads&) = delete;
    FreshReads& operator=(const FreshReads&) = delete;

private:
    std::uint64_t count() const { return f_.app_state->builder_caches().store.fresh_reads(); }
    Fixture& f_;
    benchmark::State& bench_;
    std::uint64_t before_;
};

// Times the rounds and sets the counter "median_ms": the median round. The time a benchmark
// reports is the mean round, in which a few rounds that waited for a processor (other programs
// run on the same ones) count as much as a hundred ordinary ones; the median shows the ordinary
// round.
class RoundTimes {
public:
    explicit RoundTimes(benchmark::State& bench) : bench_(bench) {}
    ~RoundTimes() {
        if (seconds_.empty()) return;
        const auto middle = seconds_.begin() + static_cast<std::ptrdiff_t>(seconds_.size() / 2);
        std::nth_element(seconds_.begin(), middle, seconds_.end());
        bench_.counters["median_ms"] = benchmark::Counter(*middle * 1e3);
    }
    RoundTimes(const RoundTimes&) = delete;
    RoundTimes& operator=(const RoundTimes&) = delete;
    void add(double seconds) {
        bench_.SetIterationTime(seconds);
        seconds_.push_back(seconds);
    }

private:
    benchmark::State& bench_;
    std::vector<double> seconds_;
};

// Sets the counter "to_snapshot_ms": the mean delay from a timed call to the snapshot after it.
class SnapshotDelay {
public:
    explicit SnapshotDelay(benchmark::State& bench) : bench_(bench) {}
    ~SnapshotDelay() {
        bench_.counters["to_snapshot_ms"] = benchmark::Counter(total_ * 1e3, benchmark::Counter::kAvgIterations);
    }
    SnapshotDelay(const SnapshotDelay&) = delete;
    SnapshotDelay& operator=(const SnapshotDelay&) = delete;
    void add(const Fixture::Called& called) { total_ += called.snapshot_after; }

private:
    benchmark::State& bench_;
    double total_ = 0;
};

void BM_StartTimer(benchmark::State& bench) {
    Fixture& f = fixture();
    RoundTimes rounds(bench);
    f.listening.store(true);
    const FreshReads fresh(f, bench);
    SnapshotDelay delay(bench);
    int n = 0;
    for (auto _ : bench) {
        const Fixture::Called started = f.call("start_timer", Fixture::start_args(n++));
        rounds.add(started.answered_after);
        delay.add(started);
        f.settle();
        f.call("stop_timer", Json{{"entryId", started.answer}});
        f.settle();
        f.forget(started.answer);
    }
}
BENCHMARK(BM_StartTimer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kCallIterations);

void BM_StopTimer(benchmark::State& bench) {
    Fixture& f = fixture();
    RoundTimes rounds(bench);
    f.listening.store(true);
    const FreshReads fresh(f, bench);
    SnapshotDelay delay(bench);
    int n = 0;
    for (auto _ : bench) {
        const Json id = f.call("start_timer", Fixture::start_args(n++)).answer;
        f.settle();
        const Fixture::Called stopped = f.call("stop_timer", Json{{"entryId", id}});
        rounds.add(stopped.answered_after);
        delay.add(stopped);
        f.settle();
        f.forget(id);
    }
}
BENCHMARK(BM_StopTimer)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kCallIterations);

// The store's own writes of the same rows: start (stopping any running timer) and stop.
std::string store_start(const storage::Store& store, int n) {
    const auto now = UtcDateTime::now();
    auto started = store.start_timer(project_id(n), "Review", now, false, now);
    if (!started) give_up(started.error().text());
    return started->entry.id;
}

void store_stop(const storage::Store& store, const std::string& id) {
    const auto now = UtcDateTime::now();
    if (auto stopped = store.stop_timer(id, now, now); !stopped) give_up(stopped.error().text());
}

double seconds_since(Clock::time_point at) { return std::chrono::duration<double>(Clock::now() - at).count(); }

// Whether a baseline rests before each timed write as the calls above do (`settle`, outside
// the timed span), or writes back to back. The rested runs are the ones the calls compare to:
// a processor that idled for 5 ms runs the same write far slower than one that never stops,
// and the calls meet the write after such a rest. The back-to-back runs show the write at
// its fastest.
enum class Rest : std::uint8_t { as_the_calls, none };

void BM_StartTimer_Baseline(benchmark::State& bench, Rest rest) {
    Fixture& f = fixture();
    RoundTimes rounds(bench);
    f.listening.store(false);
    const storage::Store& store = f.app_state->services().store;
    int n = 0;
    for (auto _ : bench) {
        if (rest == Rest::as_the_calls) f.settle();
        const auto at = Clock::now();
        const std::string id = store_start(store, n++);
        rounds.add(seconds_since(at));
        store_stop(store, id);
    }
    f.listening.store(true);
}
void BM_StartTimer_Baseline(benchmark::State& bench) { BM_StartTimer_Baseline(bench, Rest::as_the_calls); }
BENCHMARK(BM_StartTimer_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRestedIterations);
BENCHMARK_CAPTURE(BM_StartTimer_Baseline, back_to_back, Rest::none)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kBackToBackIterations);

void BM_StopTimer_Baseline(benchmark::State& bench, Rest rest) {
    Fixture& f = fixture();
    RoundTimes rounds(bench);
    f.listening.store(false);
    const storage::Store& store = f.app_state->services().store;
    int n = 0;
    for (auto _ : bench) {
        const std::string id = store_start(store, n++);
        if (rest == Rest::as_the_calls) f.settle();
        const auto at = Clock::now();
        store_stop(store, id);
        rounds.add(seconds_since(at));
    }
    f.listening.store(true);
}
void BM_StopTimer_Baseline(benchmark::State& bench) { BM_StopTimer_Baseline(bench, Rest::as_the_calls); }
BENCHMARK(BM_StopTimer_Baseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(kRestedIterations);
BENCHMARK_CAPTURE(BM_StopTimer_Baseline, back_to_back, Rest::none)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kBackToBackIterations);

// What the hand-overs of a call cost by themselves on this machine, each a thread woken from
// its wait: /worker the way a task goes (main loop, worker, main loop), /blocking_pool the way
// a blocking task such as a timer start or stop goes (main loop, blocking pool, main loop),
// /worker_then_pool with both in between. Each round trip follows a rest as each timed call
// above does: threads and processors that slept wake far slower than ones that have just run.
// A start or a stop beyond its store write and these is the command's own work.
void BM_ThreadRoundTrip_Baseline(benchmark::State& bench, Fixture::Route route) {
    Fixture& f = fixture();
    RoundTimes rounds(bench);
    for (auto _ : bench) {
        f.settle();
        rounds.add(f.round_trip(route));
    }
}
BENCHMARK_CAPTURE(BM_ThreadRoundTrip_Baseline, worker, Fixture::Route::worker)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(kRestedIterations);
BENCHMARK_CAPTURE(BM_ThreadRoundTrip_Baseline, blocking_pool, Fixture::Route::blocking_pool)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(kRestedIterations);
BENCHMARK_CAPTURE(BM_ThreadRoundTrip_Baseline, worker_then_pool, Fixture::Route::worker_then_pool)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(kRestedIterations);

}  // namespace timer_commands_bench
}  // namespace
}  // namespace rure::app::commands
