// The I/O loop: deadlines, the blocking bridge, the task mutex, and dropping tasks wherever
// they wait (a socket, a deadline, a pool job, the mutex) without a trace.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

#include <rerud/remote/io_loop.hpp>
#include <rerud/remote/tcp.hpp>

#include "support/phone.hpp"
#include "support/pool.hpp"

namespace rerud::remote {
namespace {

using namespace std::chrono_literals;
using testing_support::ThreadPool;

Task<int> add_later(BlockingPool& pool, int a, int b) {
    const int sum = co_await run_blocking(pool, [a, b] {
        std::this_thread::sleep_for(5ms);
        return a + b;
    });
    co_return sum;
}

TEST(IoLoop, DeadlinesAndPoolJobsResumeTheirTasks) {
    IoLoop loop;
    ThreadPool pool(2);
    const auto start = Clock::now();
    const int result = loop.run_until_complete([](BlockingPool& p) -> Task<int> {
        co_await sleep_for(20ms);
        const int a = co_await add_later(p, 2, 3);
        const int b = co_await add_later(p, a, 10);
        co_return b;
    }(pool));
    EXPECT_EQ(result, 15);
    EXPECT_GE(Clock::now() - start, 20ms);
}

// Queued operations run one after another in push order, on whatever pool threads; a task
// waiting for "at most n pending" resumes once that holds, however many finish together.
TEST(IoLoop, SerialJobsRunInOrderAndSettleOnceFewEnoughArePending) {
    IoLoop loop;
    ThreadPool pool(3);
    std::mutex mutex;
    std::vector<int> ran;
    struct Seen {
        std::size_t ran_at_ten = 0;
        std::size_t pending_at_ten = 0;
        std::size_t pending_at_end = 0;
    };
    const Seen seen = loop.run_until_complete([](IoLoop& l, BlockingPool& p, std::mutex& m, std::vector<int>& out) -> Task<Seen> {
        SerialJobs jobs(l, p);
        for (int i = 0; i < 40; ++i) {
            jobs.push([&m, &out, i] {
                std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 500 : 50));
                std::lock_guard<std::mutex> g(m);
                out.push_back(i);
            });
        }
        Seen s;
        co_await jobs.settled(10);
        {
            std::lock_guard<std::mutex> g(m);
            s.ran_at_ten = out.size();
        }
        s.pending_at_ten = jobs.pending();
        jobs.push([&m, &out] {
            std::lock_guard<std::mutex> g(m);
            out.push_back(40);
        });
        co_await jobs.settled(0);
        s.pending_at_end = jobs.pending();
        co_return s;
    }(loop, pool, mutex, ran));
    EXPECT_GE(seen.ran_at_ten, 30u);
    EXPECT_LE(seen.pending_at_ten, 10u);
    EXPECT_EQ(seen.pending_at_end, 0u);
    std::vector<int> in_order(41);
    for (int i = 0; i <= 40; ++i) in_order[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(ran, in_order);
}

TEST(IoLoop, DroppedTasksLeaveNothingBehind) {
    IoLoop loop;
    std::atomic<int> jobs_done{0};
    std::atomic<bool> resumed{false};
    auto [mine, theirs] = testing_support::socket_pair();
    {
        ThreadPool pool(1);
        auto scope = std::make_unique<TaskScope>(loop);
        TcpStream stream(loop, mine);
        scope->spawn([](TcpStream& s, std::atomic<bool>& flag) -> Task<void> {
            std::uint8_t b[1];
            auto r = co_await s.read_exact(b, kNoDeadline);  // never arrives
            (void)r;
            flag = true;
        }(stream, resumed));
        scope->spawn([](std::atomic<bool>& flag) -> Task<void> {
            co_await sleep_for(1h);
            flag = true;
        }(resumed));
        scope->spawn([](BlockingPool& p, std::atomic<int>& done, std::atomic<bool>& flag) -> Task<void> {
            co_await run_blocking(p, [&done] {
                std::this_thread::sleep_for(30ms);
                ++done;
            });
            flag = true;
        }(pool, jobs_done, resumed));
        // Let every task reach its wait, then drop them all.
        loop.run_until_complete([]() -> Task<void> { co_await sleep_for(5ms); }());
        EXPECT_EQ(scope->size(), 3u);
        scope.reset();
        // The pool's job still finishes; its result finds nobody waiting.
        loop.run_until_complete([]() -> Task<void> { co_await sleep_for(60ms); }());
    }
    EXPECT_EQ(jobs_done, 1);
    EXPECT_FALSE(resumed);
    ::close(theirs);
}

TEST(IoLoop, TheTaskMutexQueuesAndPassesOnFromADroppedWaiter) {
    IoLoop loop;
    AsyncMutex mutex;
    std::vector<int> order;
    TaskScope scope(loop);
    auto holder = [](AsyncMutex& m, std::vector<int>& o, int n, Clock::duration hold) -> Task<void> {
        auto guard = co_await m.lock();
        o.push_back(n);
        co_await sleep_for(hold);
    };
    scope.spawn(holder(mutex, order, 1, 200ms));
    auto dropped = std::make_unique<TaskScope>(loop);
    dropped->spawn(holder(mutex, order, 2, 0ms));
    scope.spawn(holder(mutex, order, 3, 0ms));
    loop.run_until_complete([]() -> Task<void> { co_await sleep_for(5ms); }());
    dropped.reset();  // the second waiter goes before its turn
    loop.run_until_complete([]() -> Task<void> { co_await sleep_for(300ms); }());
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_FALSE(mutex.locked());
}

TEST(IoLoop, BlockOnRunsATaskOnTheLoopsThread) {
    IoLoop loop;
    std::thread runner([&] { loop.run(); });
    auto on_loop = loop.block_on([](IoLoop* expected) -> Task<bool> {
        co_await sleep_for(1ms);
        co_return IoLoop::current() == expected;
    }(&loop));
    EXPECT_EQ(on_loop, std::optional<bool>(true));
    EXPECT_EQ(loop.block_on([]() -> Task<void> { co_return; }()), std::optional<bool>(true));
    loop.stop();
    runner.join();
}

}  // namespace
}  // namespace rerud::remote
