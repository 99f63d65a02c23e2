#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>

#include "rure/app/runtime/channel.hpp"
#include "rure/app/runtime/clock.hpp"
#include "rure/app/runtime/periodic.hpp"
#include "rure/app/runtime/runtime.hpp"
#include "rure/app/runtime/thread.hpp"

namespace {

using namespace std::chrono_literals;
using rure::app::runtime::Clock;
using rure::app::runtime::ManualClock;
using rure::app::runtime::RecvStatus;
using rure::app::runtime::Runtime;
using rure::app::runtime::RuntimeOptions;

// Polls `done` on the real clock for up to 20 s, which only bounds a failure: on a loaded machine
// a thread may start or end seconds late.
template <class F>
bool eventually(F done) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return done();
}

TEST(ThreadNames, AStartedThreadCarriesItsCutName) {
    std::string seen;
    auto thread = rure::app::runtime::spawn_thread("rure-quit-watchdog", [&] {
        char buffer[32] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        seen = buffer;
    });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    thread->join();
    EXPECT_EQ(seen, "rure-quit-watch");
}

// A thread's body that throws ends that thread only: the process goes on, and the log says why.
TEST(ThreadNames, ABodyThatThrowsIsLoggedAndEndsOnlyItsThread) {
    rerud::base::log::Capture log;
    auto thread = rure::app::runtime::spawn_thread("rure-backup", [] { throw std::runtime_error("disk full"); });
    ASSERT_TRUE(thread.has_value()) << thread.error();
    thread->join();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error rure_app::runtime: rure-backup failed: disk full"});
}

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderIsGone) {
    auto [tx, rx] = rure::app::runtime::channel<int>();
    {
        auto copy = tx;
        copy.send(1);
        tx.send(2);
    }
    tx = {};
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, RecvUntilTimesOutOnTheClockAndSendingFailsWithoutReceiver) {
    ManualClock clock;
    auto [tx, rx] = rure::app::runtime::channel<bool>();
    const auto deadline = clock.now() + 30ms;
    std::thread mover([&] {
        std::this_thread::sleep_for(5ms);
        clock.advance(31ms);
    });
    const auto got = rx.recv_until(deadline, clock);
    mover.join();
    EXPECT_EQ(got.status, RecvStatus::timeout);
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(true));
}

TEST(Runtime, RunsShortAndBlockingWorkAndGrowsThePoolForWorkThatWaits) {
    auto rt = Runtime::create(RuntimeOptions{.name = "t-rt", .workers = 1});
    std::atomic<int> short_runs = 0;
    rt->spawn([&](std::stop_token) { ++short_runs; })->wait();
    EXPECT_EQ(short_runs, 1);

    // Four jobs that only finish together: they need four threads at once.
    std::latch all_running(4);
    std::vector<std::shared_ptr<rure::app::runtime::TaskHandle>> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(rt->spawn_blocking([&](std::stop_token) { all_running.arrive_and_wait(); }));
    }
    for (auto& h : handles) EXPECT_TRUE(h->wait_for(5s));
    EXPECT_TRUE(rt->shutdown(2s));
}

// The threads of this process whose names start with `prefix`.
int threads_named(std::string_view prefix) {
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.starts_with(prefix)) ++count;
    }
    return count;
}

TEST(Runtime, OneIdleBlockingThreadIsKeptForTheNextWorkTheOthersEndAfterTheirIdleTime) {
    auto rt = Runtime::create(RuntimeOptions{.name = "t-kp", .workers = 1, .blocking_idle = 1s});
    std::latch all_running(3);
    std::vector<std::shared_ptr<rure::app::runtime::TaskHandle>> handles;
    for (int i = 0; i < 3; ++i) {
        handles.push_back(rt->spawn_blocking([&](std::stop_token) { all_running.arrive_and_wait(); }));
    }
    for (auto& h : handles) ASSERT_TRUE(h->wait_for(5s));
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (threads_named("t-kp-b") > 1 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(threads_named("t-kp-b"), 1) << "the idle ones but one end";

    // The next work finds the kept thread: none is started for it.
    std::string ran_on;
    const auto next = rt->spawn_blocking([&](std::stop_token) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        ran_on = name;
    });
    next->wait();
    EXPECT_NE(ran_on, "t-kp-b4");
    EXPECT_TRUE(ran_on.starts_with("t-kp-b")) << ran_on;
    EXPECT_TRUE(rt->shutdown(2s)) << "the kept thread ends with the runtime";
    EXPECT_TRUE(eventually([] { return threads_named("t-kp-b") == 0; }));
}

TEST(Runtime, TimersFollowTheClockAndStopWhenCancelled) {
    ManualClock clock;
    auto rt = Runtime::create(RuntimeOptions{.name = "t-tm", .workers = 1, .clock = &clock});
    std::atomic<int> once = 0;
    std::atomic<int> ticks = 0;
    auto delayed = rt->after(100ms, [&](std::stop_token) { ++once; });
    auto periodic = rt->every(1s, true, [&](std::stop_token) { ++ticks; });

    ASSERT_TRUE(eventually([&] { return ticks == 1; }));  // at once
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(once, 0);
    clock.advance(100ms);
    EXPECT_TRUE(delayed->wait_for(2s));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(ticks, 1);

    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return ticks == 2; }));
    periodic->cancel();
    clock.advance(1s);
    EXPECT_TRUE(periodic->wait_for(2s));
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(rt->shutdown(2s));
}

// The quit waits for agent tracking's task through its handle; a task that ended before the wait
// began must not hold the quit for the wait's whole limit.
TEST(Runtime, AWaitOnWorkThatHasAlreadyEndedReturnsAtOnce) {
    auto rt = Runtime::create(RuntimeOptions{.name = "t-wait", .workers = 1, .blocking_max = 1});
    auto handle = rt->spawn_blocking([](std::stop_token) {});
    ASSERT_TRUE(eventually([&] { return handle->finished(); }));
    std::promise<bool> waited;
    auto result = waited.get_future();
    // Detached: a wait that missed the end does not hold the test for its hour.
    std::thread([handle, waited = std::move(waited)]() mutable { waited.set_value(handle->wait_for(1h)); }).detach();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the wait missed the end before it";
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(rt->shutdown(2s));
}

TEST(Runtime, ShutdownStopsRunningWorkDropsQueuedWorkAndRefusesNewWork) {
    auto rt = Runtime::create(RuntimeOptions{.name = "t-sd", .workers = 1, .blocking_max = 1});
    std::atomic<bool> started = false;
    auto running = rt->spawn_blocking([&](std::stop_token stop) {
        started = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    std::atomic<bool> queued_ran = false;
    auto queued = rt->spawn_blocking([&](std::stop_token) { queued_ran = true; });
    ASSERT_TRUE(eventually([&] { return started.load(); }));

    EXPECT_TRUE(rt->shutdown(2s));
    EXPECT_TRUE(running->finished());
    EXPECT_TRUE(queued->finished());
    EXPECT_FALSE(queued_ran);
    auto late = rt->spawn([](std::stop_token) { FAIL() << "ran after shutdown"; });
    EXPECT_TRUE(late->finished());
    EXPECT_TRUE(late->cancelled());
}

// Work that hands the runtime more work when it is let go of, as the commands' ordered lines do
// with a line that stood still behind a unit the shutdown dropped.
struct HandsOnWhenLetGo {
    std::shared_ptr<Runtime> rt;
    std::shared_ptr<std::atomic<bool>> handed_on = std::make_shared<std::atomic<bool>>(false);
    explicit HandsOnWhenLetGo(std::shared_ptr<Runtime> runtime) : rt(std::move(runtime)) {}
    HandsOnWhenLetGo(const HandsOnWhenLetGo&) = delete;
    HandsOnWhenLetGo& operator=(const HandsOnWhenLetGo&) = delete;
    ~HandsOnWhenLetGo() {
        rt->spawn_blocking([](std::stop_token) {});
        *handed_on = true;
    }
};

TEST(Runtime, WorkThatHandsOnMoreWorkWhenLetGoOfNeitherBlocksThePoolNorTheShutdown) {
    struct Case {
        const char* name;
        bool run_first;  // let go of after it ran, or dropped unrun by the shutdown
    };
    for (const Case c : {Case{"ran", true}, Case{"dropped by the shutdown", false}}) {
        SCOPED_TRACE(c.name);
        auto rt = Runtime::create(RuntimeOptions{.name = "t-lg", .workers = 1, .blocking_max = 1});
        std::atomic<bool> started = false;
        std::atomic<bool> release = false;
        rt->spawn_blocking([&](std::stop_token stop) {
            started = true;
            while (!release && !stop.stop_requested()) std::this_thread::sleep_for(1ms);
        });
        ASSERT_TRUE(eventually([&] { return started.load(); }));
        auto work = std::make_shared<HandsOnWhenLetGo>(rt);
        const auto handed_on = work->handed_on;
        auto queued = rt->spawn_blocking([work = std::move(work)](std::stop_token) {});
        if (c.run_first) {
            release = true;
            ASSERT_TRUE(queued->wait_for(5s));
        }
        // A runtime stuck in its own lock would keep the test waiting for ever: the shutdown runs
        // beside it, and a runtime that never answers is left behind.
        auto ended = std::make_shared<std::promise<bool>>();
        auto shut = ended->get_future();
        std::thread([rt, ended] { ended->set_value(rt->shutdown(2s)); }).detach();
        const bool answered = shut.wait_for(10s) == std::future_status::ready;
        release = true;
        if (!answered) {
            new std::shared_ptr<Runtime>(rt);  // its lock is held for good; its end would wait for it
            FAIL() << "the shutdown never returned";
        }
        EXPECT_TRUE(shut.get());
        EXPECT_TRUE(eventually([&] { return handed_on->load(); }));
        EXPECT_TRUE(queued->finished());
    }
}

TEST(Runtime, ShutdownFinishesATimerWhoseRunWasStillWaitingForAThread) {
    ManualClock clock;
    auto rt = Runtime::create(RuntimeOptions{.name = "t-tq", .workers = 1, .blocking_max = 1, .clock = &clock});
    std::atomic<bool> busy = false;
    auto holds_the_pool = rt->after(0ms, [&](std::stop_token stop) {
        busy = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    std::atomic<bool> waiting_ran = false;
    auto waits_its_turn = rt->after(0ms, [&](std::stop_token) { waiting_ran = true; });
    auto later = rt->after(1h, [](std::stop_token) {});
    // The timer thread waits on the clock for the last one only once both due runs are queued.
    ASSERT_TRUE(eventually([&] { return busy.load() && clock.waiting() > 0; }));

    EXPECT_TRUE(rt->shutdown(2s));
    for (const auto& handle : {holds_the_pool, waits_its_turn, later}) {
        EXPECT_TRUE(handle->finished()) << "a waiter on this timer would wait for ever";
        EXPECT_TRUE(handle->cancelled());
    }
    EXPECT_FALSE(waiting_ran);
}

// Thread clean-ups that take a while, as OpenSSL's freeing of a thread's random generator
// can: counted once each has finished.
std::atomic<int> slow_cleanups_done = 0;
void slow_cleanup(void*) {
    std::this_thread::sleep_for(300ms);
    ++slow_cleanups_done;
}

TEST(Runtime, ShutdownReturnsOnlyOnceItsThreadsHaveRunTheirThreadCleanUps) {
    pthread_key_t key{};
    ASSERT_EQ(pthread_key_create(&key, &slow_cleanup), 0);
    auto rt = Runtime::create(RuntimeOptions{.name = "t-cu", .workers = 1});
    static int marker = 0;
    const auto mark = [key](std::stop_token) { pthread_setspecific(key, &marker); };
    auto on_worker = rt->spawn(mark);
    auto on_pool = rt->spawn_blocking(mark);
    ASSERT_TRUE(on_worker->wait_for(5s));
    ASSERT_TRUE(on_pool->wait_for(5s));

    EXPECT_TRUE(rt->shutdown(5s));
    EXPECT_EQ(slow_cleanups_done.load(), 2) << "a process exiting now would cut the threads' clean-ups short";
    pthread_key_delete(key);
}

TEST(Runtime, ShutdownReportsWorkThatDoesNotEndWithinTheBudget) {
    auto rt = Runtime::create(RuntimeOptions{.name = "t-hg", .workers = 0});
    std::atomic<bool> release = false;
    std::atomic<bool> started = false;
    rt->spawn_blocking([&](std::stop_token) {
        started = true;
        while (!release) std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_FALSE(rt->shutdown(50ms));
    release = true;
    EXPECT_TRUE(rt->shutdown(2s));
}

TEST(PeriodicWorker, TicksAtOnceWhenAskedThenEveryPeriodUntilTheStateIsGone) {
    ManualClock clock;
    auto state = std::make_shared<int>(0);
    std::atomic<int> ticks = 0;
    std::atomic<bool> ended = false;
    std::weak_ptr<int> weak = state;
    std::thread worker([&] {
        rure::app::runtime::run_periodic<int>({"t-periodic", 60s, true}, weak,
                                              [&](const std::shared_ptr<int>&) { ++ticks; }, clock);
        ended = true;
    });
    ASSERT_TRUE(eventually([&] { return ticks == 1 && clock.waiting() == 1; }));
    clock.advance(59s);
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ticks, 1);
    clock.advance(1s);
    ASSERT_TRUE(eventually([&] { return ticks == 2 && clock.waiting() == 1; }));
    state.reset();
    clock.advance(60s);
    worker.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(ticks, 2);
}

TEST(PeriodicWorker, WithoutRunAtOnceTheFirstTickWaitsAPeriod) {
    ManualClock clock;
    auto state = std::make_shared<int>(0);
    std::atomic<int> ticks = 0;
    std::weak_ptr<int> weak = state;
    std::thread worker([&] {
        rure::app::runtime::run_periodic<int>({"t-heartbeat", 30s, false}, weak,
                                              [&](const std::shared_ptr<int>&) { ++ticks; }, clock);
    });
    ASSERT_TRUE(eventually([&] { return clock.waiting() == 1; }));
    EXPECT_EQ(ticks, 0);
    clock.advance(30s);
    ASSERT_TRUE(eventually([&] { return ticks == 1 && clock.waiting() == 1; }));
    state.reset();
    clock.advance(30s);
    worker.join();
}

// A tick that throws (memory runs out while a big database is read, a backup folder vanishes)
// is logged with what it says; the worker waits its period and runs the next tick.
TEST(PeriodicWorker, ATickThatThrowsIsLoggedAndTheNextTickRuns) {
    const struct {
        const char* what;
        void (*fail)();
        std::string logged;
    } cases[] = {
        {"runtime error", [] { throw std::runtime_error("database disk image is malformed"); },
         "database disk image is malformed"},
        {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
        {"filesystem", [] {
             throw std::filesystem::filesystem_error("cannot copy", "/backups/gone",
                                                     std::make_error_code(std::errc::no_such_file_or_directory));
         },
         std::filesystem::filesystem_error("cannot copy", "/backups/gone",
                                           std::make_error_code(std::errc::no_such_file_or_directory))
             .what()},
        {"not a std::exception", [] { throw 42; }, "unknown exception"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rerud::base::log::Capture log;
        ManualClock clock;
        auto state = std::make_shared<int>(0);
        std::atomic<int> ticks = 0;
        std::weak_ptr<int> weak = state;
        std::thread worker([&] {
            rure::app::runtime::run_periodic<int>({"rure-backup", 1800s, true}, weak,
                                                  [&](const std::shared_ptr<int>&) {
                                                      if (++ticks == 1) c.fail();
                                                  },
                                                  clock);
        });
        ASSERT_TRUE(eventually([&] { return ticks == 1 && clock.waiting() == 1; }));
        EXPECT_EQ(log.lines(), std::vector<std::string>{"error rure_app::runtime: rure-backup failed: " + c.logged});
        EXPECT_EQ(weak.use_count(), 1) << "the failed tick let go of the state";
        clock.advance(1800s);
        ASSERT_TRUE(eventually([&] { return ticks == 2 && clock.waiting() == 1; }));
        state.reset();
        clock.advance(1800s);
        worker.join();
        EXPECT_EQ(ticks, 2);
    }
}

}  // namespace
