#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rure/app/orchestrator/quit.hpp"
#include "support.hpp"

namespace {
namespace quit_tests {

using namespace std::chrono_literals;
using rure::app::orchestrator::ServiceStops;
using rure::app::orchestrator::testing::lines_with;
using rure::app::orchestrator::testing::step_labels;
namespace quit = rure::app::orchestrator::quit;
namespace teardown = rure::app::teardown;

// The application as the quit sees it: with or without the shared state, a stop that may be
// held until released, and the exit code asked for.
class FakeApp : public quit::QuitHost {
public:
    explicit FakeApp(bool with_state = true) : with_state_(with_state) {}

    std::optional<ServiceStops> service_stops() override {
        if (!with_state_) return std::nullopt;
        ServiceStops s;
        s.heartbeat = [this] {
            std::unique_lock<std::mutex> lock(mutex_);
            ++heartbeats_;
            held_cv_.wait(lock, [this] { return !hold_; });
        };
        s.store_checkpoint = [this]() -> rure::storage::StoreResult<void> {
            std::lock_guard<std::mutex> guard(mutex_);
            ++checkpoints_;
            return {};
        };
        return s;
    }
    void begin_quit() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++begins_;
    }
    void finish_page_work(std::chrono::milliseconds limit) override {
        std::lock_guard<std::mutex> guard(mutex_);
        // What the pages still send needs the services: they must not have begun to stop. The
        // windows know of the quit by then.
        page_work_.push_back({limit, begins_ == 1 && hides_ == 0 && heartbeats_ == 0 && checkpoints_ == 0});
    }
    void hide_panel() override {
        std::lock_guard<std::mutex> guard(mutex_);
        ++hides_;
    }
    void exit_event_loop(int code) override {
        std::lock_guard<std::mutex> guard(mutex_);
        exit_codes_.push_back(code);
    }

    void hold_stop() {
        std::lock_guard<std::mutex> guard(mutex_);
        hold_ = true;
    }
    void release_stop() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            hold_ = false;
        }
        held_cv_.notify_all();
    }
    int heartbeats() {
        std::lock_guard<std::mutex> guard(mutex_);
        return heartbeats_;
    }
    int checkpoints() {
        std::lock_guard<std::mutex> guard(mutex_);
        return checkpoints_;
    }
    int hides() {
        std::lock_guard<std::mutex> guard(mutex_);
        return hides_;
    }
    // How often the windows were told that the program is on its way out.
    int begins() {
        std::lock_guard<std::mutex> guard(mutex_);
        return begins_;
    }
    // Each time the pages were asked to finish their work: the limit, and whether the windows
    // knew of the quit and nothing had hidden or stopped yet.
    std::vector<std::pair<std::chrono::milliseconds, bool>> page_work() {
        std::lock_guard<std::mutex> guard(mutex_);
        return page_work_;
    }
    std::vector<int> exit_codes() {
        std::lock_guard<std::mutex> guard(mutex_);
        return exit_codes_;
    }
    // The quit thread's last act is the exit request: after it, the thread logs nothing more.
    std::vector<int> wait_for_exit() {
        for (int i = 0; i < 2500 && exit_codes().empty(); ++i) std::this_thread::sleep_for(2ms);
        return exit_codes();
    }

private:
    bool with_state_;
    std::mutex mutex_;
    std::condition_variable held_cv_;
    bool hold_ = false;
    int heartbeats_ = 0, checkpoints_ = 0, hides_ = 0, begins_ = 0;
    std::vector<std::pair<std::chrono::milliseconds, bool>> page_work_;
    std::vector<int> exit_codes_;
};

// A thread starter that counts its starts (and can refuse them).
struct Starter {
    std::atomic<int> started{0};
    bool refuse = false;
    quit::DetachedStarter fn() {
        return [this](std::string name, std::function<void()> body) -> rerud::base::expected<void, std::string> {
            EXPECT_EQ(name, "rure-quit");
            if (refuse) return rerud::base::unexpected(std::string("Resource temporarily unavailable"));
            ++started;
            return rure::app::runtime::spawn_detached(std::move(name), std::move(body));
        };
    }
};

// A quit over a fresh quit state, with captured lines and a counting thread starter.
class QuitFlow : public ::testing::Test {
protected:
    rerud::base::log::Capture capture;
    quit::QuitState state;
    Starter starter;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};
class QuitApp : public QuitFlow {};
class ShutdownOnExit : public QuitFlow {};

TEST(QuitState, OnlyTheFirstClaimWinsAndReleaseWakesTheWaiters) {
    quit::QuitState state;
    EXPECT_FALSE(state.started());
    EXPECT_TRUE(state.claim());
    EXPECT_FALSE(state.claim());
    EXPECT_TRUE(state.started());
    EXPECT_FALSE(state.wait_done(20ms));
    std::thread releaser([&] { state.release_waiters(); });
    EXPECT_TRUE(state.wait_done(2s));
    releaser.join();
    EXPECT_TRUE(state.done());
}

// The exit hook usually comes after the quit thread released the waiters: its wait must see that
// at once rather than sit out its limit, or every quit lingers and one after a session-end signal
// runs into the watchdog.
TEST(QuitState, AWaitThatBeginsAfterTheReleaseReturnsAtOnce) {
    auto state = std::make_shared<quit::QuitState>();
    state->release_waiters();
    std::promise<bool> waited;
    auto result = waited.get_future();
    // Detached: a wait that missed the release does not hold the test for its hour.
    std::thread([state, waited = std::move(waited)]() mutable { waited.set_value(state->wait_done(1h)); }).detach();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "the wait missed the release before it";
    EXPECT_TRUE(result.get());
}

TEST_F(QuitApp, TwoRequestsQuitOnceAndTheSecondOnlyLogs) {
    quit::quit_app(app, state, starter.fn());
    quit::quit_app(app, state, starter.fn());
    EXPECT_EQ(app->wait_for_exit(), std::vector<int>{0});
    EXPECT_EQ(starter.started, 1);
    EXPECT_EQ(lines_with(capture, "debug rure_app::orchestrator::windows: quit already in progress").size(), 1u);
}

TEST_F(QuitApp, ARequestedQuitLetsThePagesFinishHidesThePanelStopsTheServicesAndExitsWithZero) {
    quit::quit_app(app, state, starter.fn());
    EXPECT_EQ(app->wait_for_exit(), std::vector<int>{0});
    EXPECT_TRUE(state.done());
    // A delete the main window still offered to undo is sent before anything stops.
    using PageWork = std::vector<std::pair<std::chrono::milliseconds, bool>>;
    EXPECT_EQ(app->page_work(), (PageWork{{quit::kPageWorkWait, true}}));
    EXPECT_EQ(app->hides(), 1);
    EXPECT_EQ(app->heartbeats(), 2);
    EXPECT_EQ(app->checkpoints(), 1);
    auto labels = step_labels(capture);
    ASSERT_GE(labels.size(), 3u);
    EXPECT_EQ(labels[0], "page work");
    EXPECT_EQ(labels[1], "hide panel");
    EXPECT_EQ(labels.back(), "orchestrator");
    EXPECT_EQ(lines_with(capture, "shutdown: services stopped after ").size(), 1u);

    // The exit hook then finds the stop done: no hurry, no warning, no second stop.
    auto hurry = teardown::hurry().subscribe();
    quit::shutdown_on_exit(app, state, starter.fn(), 50ms);
    EXPECT_FALSE(hurry.take_request());
    EXPECT_TRUE(lines_with(capture, "not stopped within").empty());
    EXPECT_EQ(starter.started, 1);
}

TEST_F(QuitApp, TheWindowsKnowOfTheQuitBeforeTheQuitThreadRuns) {
    // A web process killed by the same signal may be noticed before the quit thread has run.
    int begins_when_started = -1;
    quit::quit_app(app, state, [&](std::string, std::function<void()> body) -> rerud::base::expected<void, std::string> {
        begins_when_started = app->begins();
        body();
        return {};
    });
    EXPECT_EQ(begins_when_started, 1);
    EXPECT_EQ(app->begins(), 1);
    EXPECT_EQ(app->exit_codes(), std::vector<int>{0});

    // A refused repeat tells nobody again.
    quit::quit_app(app, state, starter.fn());
    EXPECT_EQ(app->begins(), 1);
    EXPECT_EQ(starter.started, 0);
}

TEST_F(QuitApp, WithoutAQuitThreadTheStopRunsOnTheCallersThread) {
    starter.refuse = true;
    quit::quit_app(app, state, starter.fn());
    // Synchronous: everything is done when the call returns.
    EXPECT_TRUE(state.done());
    EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
    EXPECT_EQ(lines_with(capture,
                         "warning rure_app::orchestrator::windows: no quit thread (Resource temporarily unavailable) — "
                         "quitting on the caller's thread")
                  .size(),
              1u);
}

TEST_F(QuitApp, WithoutTheSharedStateNoStepRunsAndTheExitCodeIsStillZero) {
    app = std::make_shared<FakeApp>(false);
    quit::run_quit(*app, state);
    EXPECT_TRUE(state.done());
    EXPECT_EQ(app->exit_codes(), std::vector<int>{0});
    EXPECT_EQ(app->begins(), 1);
    EXPECT_EQ(app->hides(), 0);
    EXPECT_TRUE(app->page_work().empty());
    EXPECT_TRUE(step_labels(capture).empty());
}

TEST_F(ShutdownOnExit, TheLoopEndingWithoutAQuitStopsTheServicesOnAQuitThread) {
    auto hurry = teardown::hurry().subscribe();
    quit::shutdown_on_exit(app, state, starter.fn(), 5s);
    EXPECT_TRUE(state.done());
    EXPECT_EQ(starter.started, 1);
    EXPECT_TRUE(hurry.take_request());
    EXPECT_EQ(app->checkpoints(), 1);
    EXPECT_EQ(app->hides(), 0);               // the panel is left to the surface's exit
    EXPECT_TRUE(app->exit_codes().empty());  // the loop is already ending
    EXPECT_EQ(lines_with(capture,
                         "info rure_app::orchestrator::quit: shutdown: event loop ends without a quit (session end) — "
                         "stopping the services")
                  .size(),
              1u);
    EXPECT_THAT(step_labels(capture), ::testing::Contains("wait for the services"));
}

// The session ends and the loop with it: the main thread holds the exit, within its limit, until
// the running timers' last heartbeat and the checkpoint are written.
TEST_F(ShutdownOnExit, TheLoopsEndWaitsForAStopThatTakesAWhile) {
    app->hold_stop();
    std::thread releaser([&] {
        std::this_thread::sleep_for(200ms);
        app->release_stop();
    });
    quit::shutdown_on_exit(app, state, starter.fn());
    releaser.join();
    EXPECT_TRUE(state.done());
    EXPECT_EQ(app->heartbeats(), 2);
    EXPECT_EQ(app->checkpoints(), 1);
    EXPECT_TRUE(lines_with(capture, "not stopped within").empty());
}

TEST_F(ShutdownOnExit, AStopStillRunningIsHurriedAndTheWaitGivesUpAtItsLimit) {
    app->hold_stop();
    quit::quit_app(app, state, starter.fn());
    auto hurry = teardown::hurry().subscribe();
    quit::shutdown_on_exit(app, state, starter.fn(), 60ms);
    EXPECT_TRUE(hurry.take_request());
    EXPECT_FALSE(state.done());
    EXPECT_EQ(starter.started, 1);
    EXPECT_EQ(lines_with(capture,
                         "warning rure_app::orchestrator::quit: shutdown: services not stopped within 60 ms — exiting "
                         "anyway")
                  .size(),
              1u);
    app->release_stop();
    EXPECT_EQ(app->wait_for_exit(), std::vector<int>{0});
}

// The hook the application runs as its loop ends: over the process's own quit state, a loop that
// ends without a quit still gets the services stopped before the process goes.
TEST_F(ShutdownOnExit, TheApplicationsExitHookStopsTheServicesOfTheProcess) {
    // The program ends after this stop; the tests after this one in the same process do not, and
    // start over an unclaimed quit, as a new program would. For the tests only: the program's
    // own quit is never undone.
    struct ForgetTheProcessQuit {
        ~ForgetTheProcessQuit() {
            auto& process = quit::QuitState::process();
            if (!process.started() || !process.wait_done(5s)) return;
            std::destroy_at(&process);
            std::construct_at(&process);
        }
    } forget;
    quit::exit_hook(app)(0);
    EXPECT_TRUE(quit::QuitState::process().started());
    EXPECT_TRUE(quit::QuitState::process().done());
    EXPECT_EQ(app->heartbeats(), 2);
    EXPECT_EQ(app->checkpoints(), 1);
}

TEST_F(ShutdownOnExit, WithoutAQuitThreadNothingIsStoppedAndTheWaitReturnsAtOnce) {
    starter.refuse = true;
    quit::shutdown_on_exit(app, state, starter.fn(), 5s);
    EXPECT_TRUE(state.done());
    EXPECT_EQ(app->heartbeats(), 0);
    EXPECT_EQ(lines_with(capture, "shutdown: no quit thread (Resource temporarily unavailable) — services left to the "
                                  "process exit")
                  .size(),
              1u);
    EXPECT_TRUE(lines_with(capture, "not stopped within").empty());
}

TEST(ActionApp, ActionsReachTheStateOnlyWhileItLives) {
    auto state = std::make_shared<int>(7);
    std::weak_ptr<int> weak = state;
    auto held = quit::action_app(weak);
    ASSERT_TRUE(held);
    EXPECT_EQ(**held, 7);
    held = rerud::base::unexpected(std::string());
    state.reset();
    auto gone = quit::action_app(weak);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Rure is shutting down");
}

TEST(UpdateRestart, StopsOnlyWhenNoQuitRuns) {
    quit::QuitState state;
    auto app = std::make_shared<FakeApp>();
    EXPECT_TRUE(quit::stop_for_update_restart(*app, state));
    EXPECT_TRUE(state.done());
    EXPECT_EQ(app->page_work().size(), 1u) << "the pages finish their work before the restart";
    EXPECT_TRUE(app->page_work().front().second);
    EXPECT_EQ(app->checkpoints(), 1);
    EXPECT_TRUE(app->exit_codes().empty());

    quit::QuitState busy;
    ASSERT_TRUE(busy.claim());
    EXPECT_FALSE(quit::stop_for_update_restart(*app, busy));
    EXPECT_EQ(app->begins(), 1);
    EXPECT_EQ(app->checkpoints(), 1);
    EXPECT_EQ(app->page_work().size(), 1u);
}

}  // namespace quit_tests
}  // namespace
