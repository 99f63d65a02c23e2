// The delivery threads: started on demand up to the limit, and ended once they have been
// without work for a while, so a burst of slow deliveries (a name server or endpoint that
// does not answer) leaves no threads behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <rure/webhooks/runtime.hpp>

#include "thread_faults.hpp"

namespace rure::webhooks {
namespace {

using namespace std::chrono_literals;

TEST(ThreadRuntimeTest, ABurstOfSlowWorkGrowsToTheLimitAndEndsItsThreadsOnceIdle) {
    auto runtime = ThreadRuntime::create(8, 50ms);
    std::mutex mutex;
    std::condition_variable opened_cv;
    bool open = false;
    std::atomic<int> done{0};
    std::vector<std::shared_ptr<Task>> tasks;
    for (int i = 0; i < 20; ++i) {
        tasks.push_back(runtime->spawn([&](std::stop_token) {
            std::unique_lock lock(mutex);
            opened_cv.wait(lock, [&] { return open; });
            ++done;
        }));
    }
    EXPECT_EQ(runtime->threads(), 8u);
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    opened_cv.notify_all();
    for (const auto& task : tasks) task->wait();
    EXPECT_EQ(done.load(), 20);

    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (runtime->threads() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime->threads(), 0u);

    // Work after the quiet spell starts a thread again.
    runtime->spawn([&](std::stop_token) { ++done; })->wait();
    EXPECT_EQ(done.load(), 21);
    runtime->shutdown();
    EXPECT_EQ(runtime->threads(), 0u);
}

// Threads waiting for work take one piece each; work spawned faster than they wake still gets
// a thread of its own, so one slow endpoint never holds back the next delivery.
TEST(ThreadRuntimeTest, ABurstAfterAQuietSpellRunsAllAtOnceBesideTheWaitingThreads) {
    auto runtime = ThreadRuntime::create(8, 60s);
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::shared_ptr<Task>> first;
    for (int i = 0; i < 3; ++i) {
        first.push_back(runtime->spawn([&](std::stop_token) {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return open; });
        }));
    }
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    cv.notify_all();
    for (const auto& task : first) task->wait();
    ASSERT_EQ(runtime->threads(), 3u);
    std::this_thread::sleep_for(100ms);  // the three go back to waiting for work

    // Five pieces that each wait until all five run; a piece left in the queue behind a
    // waiting one keeps the others from meeting it.
    constexpr int kBurst = 5;
    int arrived = 0;
    std::atomic<int> met{0};
    std::vector<std::shared_ptr<Task>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(runtime->spawn([&](std::stop_token) {
            std::unique_lock lock(mutex);
            ++arrived;
            cv.notify_all();
            if (cv.wait_for(lock, 10s, [&] { return arrived == kBurst; })) ++met;
        }));
    }
    for (const auto& task : burst) task->wait();
    EXPECT_EQ(met.load(), kBurst);
    runtime->shutdown();
}

// No new thread (the system's thread limit): work waits for a worker that already runs, and
// without one it is dropped at once, stopped and finished, so that its waiter goes on. Work
// cancelled while it waits never runs.
TEST(ThreadRuntimeTest, WorkWithoutANewThreadWaitsForABusyOneOrIsDroppedAtOnce) {
    struct Case {
        const char* name;
        int threads_that_start;
        bool cancel_second;
        int ran;
    };
    const Case cases[] = {
        {"one worker runs", 1, false, 2},
        {"one worker runs, the waiting work cancelled", 1, true, 1},
        {"no worker at all", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = ThreadRuntime::create(8, 5s);
        std::mutex mutex;
        std::condition_variable opened_cv;
        bool open = false;
        std::atomic<int> ran{0};
        std::shared_ptr<Task> first;
        std::shared_ptr<Task> second;
        {
            ::rerud::support::testing::FailingThreads limit(c.threads_that_start);
            first = runtime->spawn([&](std::stop_token) {
                std::unique_lock lock(mutex);
                opened_cv.wait(lock, [&] { return open; });
                ++ran;
            });
            second = runtime->spawn([&](std::stop_token) { ++ran; });
            EXPECT_EQ(limit.refused(), c.threads_that_start == 0 ? 2 : 1);
        }
        EXPECT_EQ(runtime->threads(), static_cast<std::size_t>(c.threads_that_start));
        if (c.cancel_second) second->cancel();
        if (c.threads_that_start == 0) {
            EXPECT_TRUE(first->finished());
            EXPECT_TRUE(second->finished());
            EXPECT_TRUE(second->token().stop_requested());
        }
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        opened_cv.notify_all();
        first->wait();
        second->wait();
        EXPECT_TRUE(second->finished());
        EXPECT_EQ(ran.load(), c.ran);
        runtime->shutdown();
    }
}

// A shutdown with a budget cancels the work and waits for it at most that long: work that
// heeds its stop token is joined, work deaf to it (a credential store that does not answer) is
// let go to end by itself, and a shutdown from the runtime's own work never waits for itself.
TEST(ThreadRuntimeTest, AShutdownWithABudgetLetsGoOfWorkThatDoesNotEndByThen) {
    struct Case {
        const char* name;
        bool heeds_stop;
        bool from_own_work;
        std::chrono::milliseconds budget;
        bool all_ended;
    };
    const Case cases[] = {
        {"work that heeds its stop", true, false, 10s, true},
        {"work deaf to its stop", false, false, 200ms, false},
        {"from the runtime's own work", true, true, 10s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = ThreadRuntime::create(8, 60s);
        std::mutex mutex;
        std::condition_variable_any cv;
        bool running = false, released = false;
        const auto blocked = runtime->spawn([&](std::stop_token stop) {
            std::unique_lock lock(mutex);
            running = true;
            cv.notify_all();
            if (c.heeds_stop) {
                cv.wait(lock, stop, [&] { return released; });
            } else {
                cv.wait(lock, [&] { return released; });
            }
        });
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return running; }));
        }
        bool all_ended = false;
        if (c.from_own_work) {
            runtime->spawn([&](std::stop_token) { all_ended = runtime->shutdown(c.budget); })->wait();
        } else {
            all_ended = runtime->shutdown(c.budget);
        }
        EXPECT_EQ(all_ended, c.all_ended);
        EXPECT_EQ(blocked->finished(), c.heeds_stop);
        EXPECT_TRUE(blocked->token().stop_requested());
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        cv.notify_all();
        blocked->wait();
        // Work after the shutdown never runs.
        bool ran = false;
        runtime->spawn([&](std::stop_token) { ran = true; })->wait();
        EXPECT_FALSE(ran);
    }
}

}  // namespace
}  // namespace rure::webhooks
