// The loaded state's snapshot over its own store file: today's timeline comes from the data
// services, and a write the store reports reaches the builder without reading everything again.
#include <algorithm>

#include <gtest/gtest.h>
#include <rerud/base/log.hpp>

#include "rure/app/state/app_state.hpp"
#include "state_test_support.hpp"

namespace {

using rure::app::state::AppState;
using rure::core::time::UtcDateTime;

class SnapshotSourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        rure::app::state::LoadOptions options;
        options.services.secret_store_env = "memory";
        auto loaded = AppState::load(rure::core::paths::AppDirs{dir_ / "data", dir_ / "config"}, options);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        state_ = *loaded;
        const auto& store = state_->services().store;
        rure::storage::ClientInput client;
        client.name = "Acme";
        client.color = "#112233";
        auto made = store.create_client(client, now_);
        ASSERT_TRUE(made) << made.error().text();
        rure::storage::ProjectInput project;
        project.name = "Design";
        auto made_project = store.create_project(made->client.id, project, now_);
        ASSERT_TRUE(made_project) << made_project.error().text();
        project_id_ = made_project->project.id;
    }

    UtcDateTime now_ = UtcDateTime::now();
    state_test::TempDir dir_;
    std::shared_ptr<AppState> state_;
    std::string project_id_;
};

TEST_F(SnapshotSourcesTest, TodaysTimelineShowsTheBlocksOfTheStoreFile) {
    const auto& store = state_->services().store;
    // A second ending a second ago: its block shows today in any zone unless the test starts in a
    // day's first second (ending a minute ago, it missed today when the test ran just after midnight).
    auto added = store.add_entry_for_project(project_id_, "Sketches", *now_.plus(-2), *now_.plus(-1),
                                             std::nullopt, std::nullopt, now_);
    ASSERT_TRUE(added) << added.error().text();
    rerud::base::log::Capture log;
    state_->raise_data_revision();
    const auto snap = state_->current_snapshot();
    const auto lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("snapshot timeline") != std::string::npos;
    }));
    EXPECT_TRUE(snap.timeline.is_today);
    EXPECT_LT(snap.timeline.day_start, snap.now);
    ASSERT_EQ(snap.timeline.blocks.size(), 1u);
    const auto& block = snap.timeline.blocks.front();
    EXPECT_EQ(block.entry_id, added->entry.id);
    EXPECT_EQ(block.description, "Sketches");
    EXPECT_EQ(block.project_name, "Design");
    EXPECT_EQ(block.client_name, "Acme");
}

TEST_F(SnapshotSourcesTest, AReportedWriteReachesTheSnapshotWithoutAFreshRead) {
    state_->raise_data_revision();
    const auto before = state_->current_snapshot();
    const auto reads = state_->builder_caches().store.fresh_reads();
    auto started = state_->services().store.start_timer(project_id_, "Call", now_, false, now_);
    ASSERT_TRUE(started) << started.error().text();
    state_->raise_data_revision();
    const auto after = state_->current_snapshot();
    EXPECT_EQ(state_->builder_caches().store.fresh_reads(), reads);
    ASSERT_EQ(after.timers.size(), before.timers.size() + 1);
    ASSERT_EQ(after.today.running.size(), 1u);
    EXPECT_EQ(after.today.running.front().entry_id, started->entry.id);
    ASSERT_EQ(after.timeline.blocks.size(), 1u);
    EXPECT_TRUE(after.timeline.blocks.front().running);
}

}  // namespace
