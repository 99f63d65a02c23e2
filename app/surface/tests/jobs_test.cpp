// The entry highlight's expiry job against a real application state over an in-memory store,
// and the delayed jobs that outlive a real application (Xvfb) at quit.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/jobs.hpp>
#include <rure/app/surface/setup.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/storage/store.hpp>

#include "state_over_store.hpp"
#include "thread_faults.hpp"

namespace rure::app::surface {
namespace {

std::shared_ptr<state::AppState> jobs_state() {
    auto store = storage::Store::open_in_memory(nullptr);
    if (!store) return nullptr;
    return state::AppState::create(
        state::testing::state_parts(std::move(*store), std::filesystem::temp_directory_path() / "rure-surface-jobs"));
}

void jobs_highlight(state::AppState& state, const std::string& entry, std::chrono::seconds from_now) {
    ipc::EntryHighlight highlight;
    highlight.entry_id = entry;
    highlight.until = core::time::UtcDateTime::from_sys(state.now().to_sys() + from_now);
    state.lock()->work.highlight = highlight;
}

int jobs_requests(runtime::Receiver<bool>& requests) {
    int n = 0;
    while (requests.recv_until(runtime::Clock::time_point{}).status == runtime::RecvStatus::value) ++n;
    return n;
}

TEST(SurfaceJobs, AnExpiredHighlightIsRemovedOnceAndANewerOneWaitsForItsOwnJob) {
    const auto state = jobs_state();
    ASSERT_NE(state, nullptr);
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests.has_value());

    // An older job wakes while a newer highlight is still ahead: it stays, nothing is asked.
    jobs_highlight(*state, "newer", std::chrono::seconds(3));
    EXPECT_FALSE(jobs::expire_highlight(*state));
    EXPECT_TRUE(state->lock()->work.highlight.has_value());
    EXPECT_EQ(jobs_requests(*requests), 0);

    // Its own job finds it expired.
    jobs_highlight(*state, "newer", std::chrono::seconds(-1));
    EXPECT_TRUE(jobs::expire_highlight(*state));
    EXPECT_FALSE(state->lock()->work.highlight.has_value());
    EXPECT_EQ(jobs_requests(*requests), 1);
    EXPECT_FALSE(jobs::expire_highlight(*state)) << "nothing left to remove";

    // The spawned job does the same after its wait, and ends quietly once the state is gone.
    jobs_highlight(*state, "linked", std::chrono::seconds(0));
    jobs::spawn_highlight_expiry(state, std::chrono::milliseconds(20));
    for (int i = 0; i < 200 && state->lock()->work.highlight.has_value(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(state->lock()->work.highlight.has_value());
    // The job asks for the snapshot just after it removed the highlight: waited for, then no other.
    EXPECT_EQ(requests->recv_until(runtime::Clock::time_point(std::chrono::steady_clock::now() + std::chrono::seconds(5))).status,
              runtime::RecvStatus::value);
    EXPECT_EQ(jobs_requests(*requests), 0);
}

// A mini timer that cannot be shown asks for a snapshot, so that the UI learns of it.
TEST(SurfaceJobs, AMiniTimerThatIsGoneAsksTheManagedStateForASnapshot) {
    const auto state = jobs_state();
    ASSERT_NE(state, nullptr);
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests.has_value());
    ASSERT_TRUE(state::manage(state));
    jobs::spawn_mini_unavailable();
    const auto got =
        requests->recv_until(runtime::Clock::time_point(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    state::release_managed();
    EXPECT_EQ(got.status, runtime::RecvStatus::value);
    EXPECT_EQ(got.value, std::optional<bool>(false)) << "the data did not change";
}

// Quitting while delayed jobs sleep: they wake after the application is destroyed and the
// default main context is turned again; none may reach the freed application.
TEST(SurfaceJobs, JobsWakingAfterTheApplicationIsGoneLeaveItAlone) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    webview::AppConfig config;
    config.identifier = "app.ziduve.rure.jobstest";
    auto created = webview::Application::create(std::move(config));
    if (!created) GTEST_SKIP() << created.error();
    std::unique_ptr<webview::Application> app = std::move(*created);
    const auto surface = Surface::create(app.get(), nullptr);
    ASSERT_EQ(surface->app(), app.get());

    std::atomic<bool> stepped{false};
    jobs::spawn_mini_scale_change(*app, [&stepped] { stepped = true; }, std::chrono::milliseconds(50));
    on_screen_changed(*surface);  // re-places the panel 250 ms later
    app.reset();
    EXPECT_EQ(surface->app(), nullptr) << "the surface still hands out the destroyed application";

    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < until) {
        while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(stepped) << "the mini timer's step ran without its application";
}

// No thread for a job (the system's thread limit): each is logged and dropped, and the caller
// goes on; nothing of it runs. The jobs that need an application run with a real one (Xvfb).
TEST(SurfaceJobs, AJobWithoutAThreadIsLoggedAndDropped) {
    const auto state = jobs_state();
    ASSERT_NE(state, nullptr);
    auto requests = state->take_request_receiver();
    ASSERT_TRUE(requests.has_value());
    std::unique_ptr<webview::Application> app;
    std::shared_ptr<Surface> surface;
    if (std::getenv("DISPLAY") != nullptr) {
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.jobstest";
        if (auto created = webview::Application::create(std::move(config))) {
            app = std::move(*created);
            surface = Surface::create(app.get(), nullptr);
        }
    }
    std::atomic<bool> stepped{false};
    struct Case {
        const char* logged;
        bool needs_app;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"entry highlight expiry not started: no thread", false,
         [&] { jobs::spawn_highlight_expiry(state, std::chrono::milliseconds(0)); }},
        {"mini timer snapshot not started: no thread", false, [] { jobs::spawn_mini_unavailable(); }},
        {"mini timer re-placement not started: no thread", true,
         [&] { jobs::spawn_mini_scale_change(*app, [&stepped] { stepped = true; }, std::chrono::milliseconds(0)); }},
        {"re-placement after a screen change not started: no thread", true, [&] { on_screen_changed(*surface); }},
    };
    jobs_highlight(*state, "linked", std::chrono::seconds(-1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        if (c.needs_app && !app) {
            std::printf("skipped without an X display: %s\n", c.logged);
            continue;
        }
        rerud::base::log::Capture capture;
        {
            ::rerud::support::testing::FailingThreads no_threads;
            c.start();
            EXPECT_EQ(no_threads.refused(), 1);
        }
        const auto lines = capture.lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (app && g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(state->lock()->work.highlight.has_value()) << "the expiry ran";
    EXPECT_FALSE(stepped) << "the re-placement ran";
    EXPECT_EQ(jobs_requests(*requests), 0);
}

}  // namespace
}  // namespace rure::app::surface
