// The I/O loop: deadlines, the blocking bridge, the task mutex, and dropping tasks wherever
// they wait (a socket, a deadline, a pool job, the mutex) without a trace.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
