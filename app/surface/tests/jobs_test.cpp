// The entry highlight's expiry job against a real application state over an in-memory store.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <rure/app/surface/jobs.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::surface {
namespace {

std::shared_ptr<state::AppState> jobs_state() {
    auto store = storage::Store::open_in_memory(nullptr);
    if (!store) return nullptr;
    auto services = std::make_shared<state::Services>(std::move(*store));
    services->status = std::make_shared<state::SharedStatus>();
    const auto folder = std::filesystem::temp_directory_path() / "rure-surface-jobs";
    return state::AppState::create(state::AppStateParts{
        .dirs = {folder / "data", folder / "config"},
        .services = std::move(services),
        .settings = {},
        .runtime = {},
        .demo = false,
        .texts = nullptr,
        .emit = nullptr,
        .application = nullptr,
    });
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
    EXPECT_EQ(jobs_requests(*requests), 1);
}

}  // namespace
}  // namespace rure::app::surface
