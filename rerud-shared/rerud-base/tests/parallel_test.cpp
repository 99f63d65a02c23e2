// Work spread over threads: every item done once whatever the number of threads, failures thrown
// again on the caller's thread, and the affinity mask read as the cores there are.
#include <rerud/base/parallel.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace parallel = rerud::base::parallel;

TEST(RunEach, DoesEveryItemOnceOnAnyNumberOfThreads) {
    struct Case {
        std::size_t count;
        unsigned threads;
    };
    const Case cases[] = {{0, 4}, {1, 4}, {5, 1}, {5, 0}, {5, 2}, {3, 8}, {200, 4}};
    for (const Case& c : cases) {
        std::vector<std::atomic<int>> done(c.count);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        parallel::run_each(c.count, c.threads, [&](std::size_t i) {
            done[i].fetch_add(1);
            const std::lock_guard held(mutex);
            threads.insert(std::this_thread::get_id());
        });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(done[i].load(), 1) << c.count << "/" << c.threads << " item " << i;
        EXPECT_LE(threads.size(), std::max<std::size_t>(1, std::min<std::size_t>(c.threads, c.count)));
    }
}

TEST(RunEach, ThrowsTheLowestFailingItemsExceptionAfterEveryItemRan) {
    for (unsigned threads : {1u, 3u}) {
        std::atomic<int> ran{0};
        try {
            parallel::run_each(6, threads, [&](std::size_t i) {
                ran.fetch_add(1);
                if (i == 4 || i == 2) throw std::runtime_error("item " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception with " << threads << " threads";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 2") << threads << " threads";
        }
        EXPECT_EQ(ran.load(), 6) << threads << " threads";
    }
}

TEST(UsableCores, CountsTheAffinityMask) {
    cpu_set_t was;
    ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
    EXPECT_EQ(parallel::usable_cores(), static_cast<unsigned>(CPU_COUNT(&was)));
    // Narrowed to one of its cores, as `taskset -c N` starts a program.
    int first = 0;
    while (!CPU_ISSET(first, &was)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(parallel::usable_cores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
}

}  // namespace
