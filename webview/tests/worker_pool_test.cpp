// The application's worker threads when the system cannot start them all (its thread limit):
// with none there is no application, with fewer than asked for it runs on those.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "rure/webview/application.hpp"
#include "test_support.hpp"
#include "thread_faults.hpp"

namespace {
namespace worker_pool_tests {

using namespace rure::webview;
using namespace std::chrono_literals;

TEST(WorkerPool, WithoutAnyWorkerThereIsNoApplicationWithSomeItRuns) {
    if (!rure::webview::testing::have_display()) GTEST_SKIP() << rure::webview::testing::kNoDisplay;
    const auto config = [](unsigned workers) {
        AppConfig c;
        c.identifier = "app.ziduve.rure.test";
        c.worker_threads = workers;
        return c;
    };
    // The toolkit starts its own threads once, before any case refuses one.
    if (auto first = Application::create(config(1)); !first) GTEST_SKIP() << first.error();

    struct Case {
        const char* name;
        unsigned workers;
        int starting;  // worker threads that start before one is refused
        bool created;
    };
    const Case cases[] = {
        {"no worker starts", 1, 0, false},
        {"one of two starts", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rerud::base::expected<std::unique_ptr<Application>, std::string> created = nullptr;
        {
            rerud::support::testing::FailingThreads refuse_one(c.starting,
                                                               rerud::support::testing::FailingThreads::From::this_thread, 1);
            created = Application::create(config(c.workers));
            EXPECT_EQ(refuse_one.refused(), 1);
        }
        ASSERT_EQ(created.has_value(), c.created);
        if (!c.created) {
            EXPECT_NE(created.error().find("no worker thread"), std::string::npos) << created.error();
            continue;
        }
        std::atomic<bool> ran{false};
        (*created)->spawn([&ran] { ran = true; });
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!ran && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(ran) << "the worker that started takes the work";
    }
}

}  // namespace worker_pool_tests
}  // namespace
