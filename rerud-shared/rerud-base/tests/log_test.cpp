#include "rerud/base/log.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

TEST(Log, NamedLoggersShareCapture) {
    rerud::base::log::Capture capture;
    rerud::base::log::get("rure_core::lenient")->warn("field {} invalid", "theme");
    rerud::base::log::get("rerud_graph::bus")->info("woke");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "warning rure_core::lenient: field theme invalid");
    EXPECT_EQ(lines[1], "info rerud_graph::bus: woke");
    EXPECT_EQ(rerud::base::log::get("rure_core::lenient"), rerud::base::log::get("rure_core::lenient"));
}

// Loggers written from other threads while captures come and go and the sinks are replaced:
// every line reaches the sinks installed when it was written, and none reaches a freed one. In
// the thread sanitizer's tree it also shows the hand-over of the sink list ordered between them.
TEST(Log, SinksAndCapturesChangeWhileOtherThreadsLog) {
    rerud::base::log::set_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()});
    std::atomic<bool> done{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&done, i] {
            const auto logger = rerud::base::log::get("rerud_base::log_test_" + std::to_string(i));
            while (!done.load()) logger->info("line from {}", i);
        });
    }
    for (int round = 0; round < 300; ++round) {
        rerud::base::log::Capture capture;
        if (round % 10 == 0) rerud::base::log::set_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()});
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (capture.lines().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_FALSE(capture.lines().empty()) << "round " << round;
    }
    done.store(true);
    for (auto& w : writers) w.join();
    rerud::base::log::set_sinks({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()});
}

// A thread left running to the process exit (a runner the quit gave up on) asks for new loggers
// and writes lines while the exit destroys static objects: neither touches freed memory, and the
// sanitizer build has nothing to report.
TEST(Log, AThreadLeftToTheProcessExitStillLogs) {
    // The child starts afresh, so that the object below is made before the log's own.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made before the log's own objects in the child, so destroyed after them: the exit then
    // lingers a moment with those objects gone while the thread goes on logging.
    struct LingeringExit {
        ~LingeringExit() { std::this_thread::sleep_for(std::chrono::milliseconds(200)); }
    };
    EXPECT_EXIT(
        {
            static LingeringExit lingering;
            rerud::base::log::set_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()});
            std::atomic<bool> running{false};
            std::thread([&running] {
                for (long i = 0;; ++i) {
                    rerud::base::log::get("rerud_base::left_" + std::to_string(i))->info("line {}", i);
                    running.store(true);
                }
            }).detach();
            while (!running.load()) std::this_thread::yield();
            std::exit(0);
        },
        testing::ExitedWithCode(0), testing::Not(testing::HasSubstr("AddressSanitizer")));
    GTEST_FLAG_SET(death_test_style, style);
}
