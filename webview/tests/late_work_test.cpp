// Threads that outlive the application: they keep posting, emitting, asking to quit and
// answering calls while the main loop ends and the application is destroyed, and none of it
// reaches the application once it is gone, nor waits in the main context for ever; what a late
// answer lets go of is let go of on the main thread.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "rure/webview/application.hpp"
#include "rure/webview/channel.hpp"
#include "rure/webview/testing/test_assets.hpp"
#include "test_support.hpp"

namespace {
namespace late_work_tests {

using namespace rure::webview;
using namespace std::chrono_literals;

class LateWorkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rure::webview::testing::have_display()) GTEST_SKIP() << rure::webview::testing::kNoDisplay;
        AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        config.assets = &rure::webview::testing::test_assets();
        config.csp = rure::webview::testing::kPolicy;
        config.access.allow("later", "test");
        config.access.allow("painted", "test");
        config.worker_threads = 2;
        auto created = Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app = std::move(*created);
    }

    // Work the main context still holds: none of it may be ours once the application is gone.
    static void drain_main_context() {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    }

    std::unique_ptr<Application> app;
};

// What one hammering thread does in a round, through the handle it was given.
void late_work_round(const Application::Handle& handle, const Channel& channel, int round,
                     const std::atomic<bool>& destroyed, std::atomic<int>& ran_after_destruction) {
    const Json payload{{"round", round}};
    handle.post([&destroyed, &ran_after_destruction] {
        if (destroyed) ++ran_after_destruction;
    });
    handle.post_to_app([&destroyed, &ran_after_destruction](Application&) {
        if (destroyed) ++ran_after_destruction;
    });
    Application::post_to_main_loop([&destroyed, &ran_after_destruction] {
        if (destroyed) ++ran_after_destruction;
    });
    handle.emit("test://late", payload);
    handle.emit_to("test", "test://late", payload);
    handle.emit_json("test://late", payload.dump());
    handle.emit_json_to("test", "test://late", payload.dump());
    channel.send(payload.dump());
    // The first rounds end the loop, as a quit from the tray or a signal would.
    if (round == 20) handle.quit(7);
}

TEST_F(LateWorkTest, ThreadsThatKeepHandingOverWorkWhileTheApplicationEndsNeverReachItOnceItIsGone) {
    WindowOptions hidden;
    hidden.label = "test";
    hidden.visible = false;
    ASSERT_TRUE(app->create_window(hidden));
    std::atomic<int> heard{0};
    app->listen_text("test://late", [&heard](const std::string&, std::string_view) { ++heard; });
    // A call whose answer comes from a thread of its own, after the application is gone.
    std::atomic<bool> destroyed{false};
    std::vector<std::thread> answerers;
    std::mutex answerers_mu;
    app->add_command("later", CommandThread::Worker, [&](Invocation inv) {
        const std::lock_guard lock(answerers_mu);
        answerers.emplace_back([&destroyed, inv = std::move(inv)]() mutable {
            while (!destroyed) std::this_thread::sleep_for(1ms);
            inv.resolve(Json("too late"));
        });
    });
    bool answered = false;
    app->invoke("test", "later", Json::object(), [&answered](bool, Json) { answered = true; });

    const auto channel = Channel::from_arg(*app, "test", Json("__CHANNEL__:1"));
    ASSERT_TRUE(channel);
    std::atomic<bool> stop{false};
    std::atomic<int> ran_after_destruction{0};
    std::atomic<int> rounds_after_destruction{0};
    std::vector<std::thread> hammers;
    for (int t = 0; t < 4; ++t) {
        hammers.emplace_back([&, handle = app->handle()] {
            for (int round = 0; !stop; ++round) {
                late_work_round(handle, *channel, round, destroyed, ran_after_destruction);
                if (destroyed) ++rounds_after_destruction;
            }
        });
    }

    EXPECT_EQ(app->run(), 7);
    const Application::Handle kept = app->handle();
    app.reset();
    destroyed = true;
    EXPECT_FALSE(kept.open());
    // The threads go on for a while with nothing to reach, then end.
    while (rounds_after_destruction < 200) std::this_thread::sleep_for(1ms);
    stop = true;
    for (auto& t : hammers) t.join();
    for (auto& t : answerers) t.join();
    drain_main_context();

    EXPECT_EQ(ran_after_destruction, 0);
    EXPECT_FALSE(answered);
    EXPECT_GT(heard, 0);
}

TEST_F(LateWorkTest, WorkHandedOverAfterTheApplicationIsGoneIsLetGoAtOnce) {
    const Application::Handle handle = app->handle();
    EXPECT_TRUE(handle.open());
    auto held = std::make_shared<int>(1);
    const std::weak_ptr<int> watched = held;
    // Queued before the destruction began: it runs while the application is destroyed.
    bool ran_before = false;
    handle.post([held, &ran_before] { ran_before = true; });
    app.reset();
    EXPECT_TRUE(ran_before);

    bool ran = false;
    handle.post([held, &ran] { ran = true; });
    handle.post_to_app([held, &ran](Application&) { ran = true; });
    handle.emit("test://late", Json{{"held", *held}});
    handle.quit(3);
    Application::post_to_main_loop([held, &ran] { ran = true; });
    held.reset();
    EXPECT_TRUE(watched.expired()) << "work for a destroyed application is kept somewhere";
    drain_main_context();
    EXPECT_FALSE(ran);
}

// What answers a call holds the web engine's reply to the page, which only the main thread may
// let go of: a call answered by another thread after the application is gone is let go of on
// the main thread, the next time its loop runs.
TEST_F(LateWorkTest, ACallAnsweredAfterTheApplicationIsGoneIsLetGoOfOnTheMainThread) {
    std::vector<Invocation> held;
    app->add_command("later", CommandThread::Main, [&held](Invocation inv) { held.push_back(std::move(inv)); });
    app->add_command("painted", CommandThread::Main, [this, &held](Invocation inv) {
        held.push_back(std::move(inv));
        app->quit(0);
    });
    struct Released {
        bool released = false;
        std::thread::id on;
    };
    const auto released = std::make_shared<Released>();
    std::shared_ptr<void> watched(nullptr, [released](void*) {
        released->released = true;
        released->on = std::this_thread::get_id();
    });
    bool answered = false;
    app->invoke("test", "later", Json::object(), [watched = std::move(watched), &answered](bool, Json) {
        answered = true;
    });
    // The page's own call, answered through the web engine's reply.
    WindowOptions page;
    page.label = "test";
    page.url = "index.html?mode=paint";
    ASSERT_TRUE(app->create_window(page));
    ASSERT_TRUE(rure::webview::testing::run_for(*app, 60)) << "the page did not call in time";
    ASSERT_EQ(held.size(), 2u);
    app.reset();

    std::thread answering([held = std::move(held)]() mutable {
        for (Invocation& inv : held) inv.resolve(Json("too late"));
        held.clear();
    });
    const std::thread::id answering_id = answering.get_id();
    answering.join();
    EXPECT_FALSE(released->released && released->on == answering_id) << "let go of on the answering thread";
    drain_main_context();
    EXPECT_TRUE(released->released);
    EXPECT_EQ(released->on, std::this_thread::get_id());
    EXPECT_FALSE(answered);
}

}  // namespace late_work_tests
}  // namespace
