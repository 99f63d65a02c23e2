#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rure/app/orchestrator/runtime_state.hpp"

namespace {
namespace runtime_state_tests {

namespace rs = rure::app::orchestrator::runtime_state;
using rure::app::ipc::StartSource;
using rure::core::settings::PersistedRuntime;
using rure::core::time::UtcDateTime;

UtcDateTime runtime_at(int hour, int minute) { return *UtcDateTime::from_ymd_hms(2026, 3, 2, hour, minute, 0); }

PersistedRuntime applied(PersistedRuntime r, const std::vector<rs::RuntimeChange>& changes) {
    for (const auto& change : changes) change(r);
    return r;
}

TEST(RecentProjects, StartsKeepTheFiveNewestAndIgnoreRecoveryMcpAndDeepLinks) {
    PersistedRuntime r;
    for (const char* p : {"A", "B", "C", "D", "E", "F"}) r = applied(r, {rs::timer_started(StartSource::panel, p, {})});
    EXPECT_THAT(r.recent_project_ids, ::testing::ElementsAre("F", "E", "D", "C", "B"));
    r = applied(r, {rs::timer_started(StartSource::chip, "B", {})});
    EXPECT_THAT(r.recent_project_ids, ::testing::ElementsAre("B", "F", "E", "D", "C"));
    r = applied(r, {rs::timer_started(StartSource::deepLink, "Z", {}), rs::timer_started(StartSource::mcp, "Z", {}),
                    rs::timer_started(StartSource::recovery, "Z", {})});
    EXPECT_THAT(r.recent_project_ids, ::testing::ElementsAre("B", "F", "E", "D", "C"));
}

// Which starts teach the app-to-project associations.
struct LearnCase {
    const char* name;
    StartSource source;
    std::optional<std::string> app;
    bool learned;
    bool recent;
};

class AppAssociations : public ::testing::TestWithParam<LearnCase> {};

TEST_P(AppAssociations, OnlyStartsTheUserChoseWithAnAppInFrontCount) {
    const LearnCase& c = GetParam();
    const auto r = applied(PersistedRuntime{}, {rs::timer_started(c.source, "p1", c.app)});
    if (c.learned) {
        EXPECT_EQ(r.app_project_associations.at(*c.app).at("p1"), 1);
    } else {
        EXPECT_TRUE(r.app_project_associations.empty());
    }
    EXPECT_EQ(r.recent_project_ids.size(), c.recent ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppAssociations,
    ::testing::Values(LearnCase{"Panel", StartSource::panel, "org.gnome.Terminal", true, true},
                      LearnCase{"Suggestion", StartSource::suggestion, "code", true, true},
                      LearnCase{"Chip", StartSource::chip, "code", true, true},
                      LearnCase{"Continue", StartSource::continue_, "code", true, true},
                      LearnCase{"Tray", StartSource::tray, "code", true, true},
                      LearnCase{"Nudge", StartSource::nudge, "code", true, true},
                      LearnCase{"NudgeWithoutApp", StartSource::nudge, std::nullopt, false, true},
                      LearnCase{"Onboarding", StartSource::onboarding, "code", false, true},
                      LearnCase{"Cli", StartSource::cli, "code", false, true},
                      LearnCase{"Recovery", StartSource::recovery, "code", false, false},
                      LearnCase{"Mcp", StartSource::mcp, "code", false, false},
                      LearnCase{"DeepLink", StartSource::deepLink, "code", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IgnoredNudge, TheThirdIgnoreSuppressesTheAppAndEveryIgnoreSnoozes) {
    PersistedRuntime r;
    r.nudge.suppressed_apps = {"zed", "alpha", "alpha"};
    r = applied(r, {rs::nudge_ignored("code", 10, runtime_at(9, 0)), rs::nudge_ignored("code", 10, runtime_at(9, 5))});
    EXPECT_EQ(r.nudge.ignore_counts.at("code"), 2);
    EXPECT_THAT(r.nudge.suppressed_apps, ::testing::ElementsAre("alpha", "zed"));
    EXPECT_EQ(r.nudge.snoozed_until, runtime_at(9, 15));
    r = applied(r, {rs::nudge_ignored("code", 10, runtime_at(9, 20))});
    EXPECT_THAT(r.nudge.suppressed_apps, ::testing::ElementsAre("alpha", "code", "zed"));
}

TEST(IgnoredNudge, WithoutAnAppOnlyTheSnoozeMovesAndItLastsAtLeastAMinute) {
    PersistedRuntime r;
    r.nudge.ignore_counts = {{"code", 1}};
    r = applied(r, {rs::nudge_ignored(std::nullopt, 0, runtime_at(9, 0))});
    EXPECT_EQ(r.nudge.ignore_counts, (std::map<std::string, std::int64_t>{{"code", 1}}));
    EXPECT_TRUE(r.nudge.suppressed_apps.empty());
    EXPECT_EQ(r.nudge.snoozed_until, runtime_at(9, 1));
}

TEST(RuntimeChanges, EachSetsItsKeysAndNothingElse) {
    const auto t = runtime_at(17, 30);
    PersistedRuntime expected;
    expected.last_backup_at = t;
    expected.last_update_check_at = t;
    expected.did_backfill_frozen_earnings = true;
    expected.store_recovery_backup_path = "/data/rure.sqlite.corrupt-1";
    expected.nudge.muted_until = t;
    expected.nudge.last_review_date = t;
    expected.nudge.last_shown_at = t;
    expected.nudge.last_day_start_date = t;
    expected.deferred_idle_recovery = rure::core::settings::DeferredIdleRecovery{t, {"e1"}};
    expected.agent_tracking_enabled.codex = true;
    expected.internal_hint_dismissed = true;
    const auto r = applied(PersistedRuntime{},
                           {rs::backup_written(t), rs::update_checked(t), rs::frozen_earnings_backfilled(),
                            rs::store_moved_aside("/data/rure.sqlite.corrupt-1"), rs::nudge_muted_until(t),
                            rs::review_nudge_shown(t), rs::day_start_nudge_shown(t),
                            rs::idle_recovery_deferred({t, {"e1"}}),
                            rs::agent_tool_enabled(rure::app::ipc::AgentTool::codex, true),
                            rs::agent_tool_enabled(rure::app::ipc::AgentTool::claude, false),
                            rs::internal_hint_dismissed()});
    EXPECT_EQ(r, expected);
    const auto cleared = applied(r, {rs::idle_recovery_cleared(),
                                     rs::agent_tool_enabled(rure::app::ipc::AgentTool::codex, false),
                                     rs::frozen_earnings_backfill_due()});
    EXPECT_FALSE(cleared.deferred_idle_recovery);
    EXPECT_FALSE(cleared.did_backfill_frozen_earnings);
    EXPECT_FALSE(cleared.agent_tracking_enabled.codex);
    const auto forgot = applied(PersistedRuntime{}, {rs::forgot_to_start_nudge_shown(t)});
    EXPECT_EQ(forgot.nudge.last_shown_at, t);
    EXPECT_FALSE(forgot.nudge.last_day_start_date);
}

// Each agent tool has its own tracking flag: switching one leaves the others as they were.
TEST(RuntimeChanges, AnAgentToolSwitchesOnlyItsOwnFlag) {
    using rure::app::ipc::AgentTool;
    using Flags = rure::core::settings::AgentTrackingFlags;
    const struct {
        AgentTool tool;
        bool Flags::*flag;
    } cases[] = {{AgentTool::claude, &Flags::claude},
                 {AgentTool::codex, &Flags::codex},
                 {AgentTool::antigravity, &Flags::antigravity}};
    for (const auto& c : cases) {
        Flags expected;
        expected.*c.flag = true;
        const auto on = applied(PersistedRuntime{}, {rs::agent_tool_enabled(c.tool, true)});
        EXPECT_EQ(on.agent_tracking_enabled, expected) << static_cast<int>(c.tool);
        PersistedRuntime all_on;
        all_on.agent_tracking_enabled = Flags{true, true, true};
        const auto off = applied(all_on, {rs::agent_tool_enabled(c.tool, false)});
        expected = Flags{true, true, true};
        expected.*c.flag = false;
        EXPECT_EQ(off.agent_tracking_enabled, expected) << static_cast<int>(c.tool);
    }
}

}  // namespace runtime_state_tests
}  // namespace
