#include "rerud/base/log.hpp"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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
// every line reaches the sinks installed when it was written, and none reaches a freed one.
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
