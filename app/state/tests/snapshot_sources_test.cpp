// The loaded state's snapshot over its own store file: today's timeline comes from the data
// services, a write the store reports reaches the builder without reading everything again, and
// the snapshot a window asks for carries the numbers of the last one emitted.
#include <algorithm>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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

// A window keeps the snapshot with the highest revision and lets an equal one replace it. The one
// it asks for is numbered as the last one emitted (0 before any): asking emits nothing and moves
// no counter, so the next emitted snapshot is never dropped as older than an answer.
TEST(AskedSnapshot, CarriesTheLastEmittedNumbersAndMovesNoCounter) {
    state_test::TempDir dir;
    state_test::EmittedEvents events;
    rure::app::state::LoadOptions options;
    options.services.secret_store_env = "memory";
    options.emit = events.sink();
    auto loaded = AppState::load(rure::core::paths::AppDirs{dir.path() / "data", dir.path() / "config"}, options);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    const std::shared_ptr<AppState> state = *loaded;
    const UtcDateTime now = UtcDateTime::now();

    // Before the first emission: asked twice, numbered 0 both times.
    for (int ask = 0; ask < 2; ++ask) {
        const auto snap = state->current_snapshot();
        EXPECT_EQ(snap.revision, 0u) << ask;
        EXPECT_EQ(snap.data_revision, 0u) << ask;
    }
    EXPECT_EQ(events.count(), 0u);

    state->emit_snapshot();
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(nlohmann::json::parse(events.at(0).second).at("revision"), 1);

    // A write whose snapshot is not emitted yet: the answer shows it under the last numbers.
    rure::storage::ClientInput client;
    client.name = "Acme";
    auto made = state->services().store.create_client(client, now);
    ASSERT_TRUE(made) << made.error().text();
    rure::storage::ProjectInput project;
    project.name = "Design";
    auto made_project = state->services().store.create_project(made->client.id, project, now);
    ASSERT_TRUE(made_project) << made_project.error().text();
    auto started = state->services().store.start_timer(made_project->project.id, "Call", now, false, now);
    ASSERT_TRUE(started) << started.error().text();
    state->raise_data_revision();
    for (int ask = 0; ask < 2; ++ask) {
        const auto snap = state->current_snapshot();
        EXPECT_EQ(snap.revision, 1u) << ask;
        EXPECT_EQ(snap.data_revision, 1u) << ask;
        ASSERT_EQ(snap.timers.size(), 1u) << ask;
        EXPECT_EQ(snap.timers.front().entry_id, started->entry.id) << ask;
    }
    EXPECT_EQ(state->revision(), 1u);
    EXPECT_EQ(events.count(), 1u);

    // The next emitted snapshot comes after every answer.
    state->emit_snapshot();
    ASSERT_EQ(events.count(), 2u);
    const auto second = nlohmann::json::parse(events.at(1).second);
    EXPECT_EQ(second.at("revision"), 2);
    EXPECT_EQ(second.at("dataRevision"), 1);
    EXPECT_EQ(state->current_snapshot().revision, 2u);
}

}  // namespace
