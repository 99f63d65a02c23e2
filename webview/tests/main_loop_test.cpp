// Work handed to the main loop: from another thread it wakes the sleeping loop once, from the
// main thread itself it wakes nothing and still runs; a task that keeps handing over work does
// not starve the loop's other sources, and a nested loop that a task starts runs what is
// handed over meanwhile.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <glib.h>

#include "rure/webview/application.hpp"
#include "test_support.hpp"

namespace {
namespace main_loop_tests {

using namespace rure::webview;
using namespace std::chrono_literals;

// A source that is never ready and counts the turns of the loop: each turn prepares it once.
struct TurnCounter {
    GSource source;
    std::atomic<int>* turns;
};

gboolean count_turn(GSource* source, gint* timeout) {
    *timeout = -1;
    ++*reinterpret_cast<TurnCounter*>(source)->turns;
    return FALSE;
}

gboolean never_ready(GSource*) { return FALSE; }

GSourceFuncs turn_counter_funcs = {count_turn, never_ready, nullptr, nullptr, nullptr, nullptr};

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rure::webview::testing::have_display()) GTEST_SKIP() << rure::webview::testing::kNoDisplay;
        AppConfig config;
        config.identifier = "app.ziduve.rure.test";
        auto created = Application::create(std::move(config));
        if (!created) GTEST_SKIP() << created.error();
        app = std::move(*created);
    }

    void TearDown() override {
        if (counter != nullptr) {
            g_source_destroy(counter);
            g_source_unref(counter);
        }
    }

    bool run_for(int seconds) { return rure::webview::testing::run_for(*app, seconds); }

    // Runs the loop with nothing handed over for `span`.
    void run_idle(std::chrono::milliseconds span) {
        g_timeout_add(
            static_cast<guint>(span.count()),
            [](gpointer a) -> gboolean {
                static_cast<Application*>(a)->quit(0);
                return G_SOURCE_REMOVE;
            },
            app.get());
        app->run();
    }

    // Counts the loop's turns from now on.
    void count_turns() {
        counter = g_source_new(&turn_counter_funcs, sizeof(TurnCounter));
        reinterpret_cast<TurnCounter*>(counter)->turns = &turns;
        g_source_attach(counter, nullptr);
    }

    std::unique_ptr<Application> app;
    GSource* counter = nullptr;
    std::atomic<int> turns{0};
};

TEST_F(MainLoopTest, AHandOverFromAnotherThreadWakesTheSleepingLoopForOneTurn) {
    // Each task is handed over once the loop has gone back to sleep after the one before.
    constexpr int kTasks = 20;
    std::atomic<int> ran{0};
    // Whatever the toolkit does in the loop's first moments is done before the turns are counted.
    run_idle(500ms);
    count_turns();
    std::thread poster([&] {
        for (int i = 0; i < kTasks; ++i) {
            std::this_thread::sleep_for(10ms);
            app->post([&, i] {
                ++ran;
                if (i + 1 == kTasks) app->quit(0);
            });
            while (ran.load() <= i) std::this_thread::sleep_for(1ms);
        }
    });
    const bool finished = run_for(30);
    poster.join();
    ASSERT_TRUE(finished);
    EXPECT_EQ(ran.load(), kTasks);
    // One turn per task (the loop wakes, runs it and sleeps again), with room for a few wake-ups
    // of the toolkit's own; a loop that woke itself again after each task would take two.
    EXPECT_LT(turns.load(), kTasks + kTasks / 2) << "turns of the loop for " << kTasks << " tasks";
}

TEST_F(MainLoopTest, WorkTheMainThreadHandsOverIsFoundByTheLoopsNextTurn) {
    // It wakes nothing: before the loop runs, and from a task while it runs.
    std::vector<int> order;
    app->post([&] {
        order.push_back(1);
        app->post([&] {
            order.push_back(3);
            app->quit(0);
        });
    });
    app->post([&] { order.push_back(2); });
    ASSERT_TRUE(run_for(10)) << "work of the main thread was left waiting";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainLoopTest, ATaskThatKeepsHandingOverWorkLeavesTheOtherSourcesTheirTurn) {
    // Starved, the timeout would only run once the task gave up after this many rounds.
    constexpr int kGivesUpAfter = 1'000'000;
    bool timeout_ran = false;
    int rounds = 0;
    std::function<void()> again = [&] {
        if (!timeout_ran && ++rounds < kGivesUpAfter) app->post(again);
    };
    app->post(again);
    struct Timeout {
        Application* app;
        bool* ran;
    } timeout{app.get(), &timeout_ran};
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Timeout*>(data);
            *t->ran = true;
            t->app->quit(0);
            return G_SOURCE_REMOVE;
        },
        &timeout);
    ASSERT_TRUE(run_for(60));
    EXPECT_TRUE(timeout_ran);
    EXPECT_LT(rounds, kGivesUpAfter) << "the timeout waited for the task to give up";
}

TEST_F(MainLoopTest, ANestedLoopThatATaskStartsRunsWorkHandedOverMeanwhile) {
    std::vector<const char*> seen;
    app->post([&] {
        GMainLoop* nested = g_main_loop_new(nullptr, FALSE);
        // Ends the nested loop when the work never reaches it.
        const guint guard = g_timeout_add_seconds(
            10,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            nested);
        std::thread poster([&] {
            std::this_thread::sleep_for(20ms);
            app->post([&] {
                seen.push_back("in the nested loop");
                g_main_loop_quit(nested);
            });
        });
        g_main_loop_run(nested);
        poster.join();
        if (!seen.empty()) g_source_remove(guard);
        g_main_loop_unref(nested);
        seen.push_back("after the nested loop");
        app->quit(0);
    });
    ASSERT_TRUE(run_for(30));
    EXPECT_EQ(seen, (std::vector<const char*>{"in the nested loop", "after the nested loop"}));
}

}  // namespace main_loop_tests
}  // namespace
