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

}  // namespace
}  // namespace rure::webhooks
