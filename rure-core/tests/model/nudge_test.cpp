#include <gtest/gtest.h>

#include "model_test_util.hpp"
#include "rure/core/calc/nudge.hpp"

namespace rure::core::calc {
namespace {

using testing::at;
using testing::plus;

const UtcDateTime kNudgeNow = at(2024, 5, 1, 10);

NudgeCheck base_check() {
    NudgeCheck c;
    c.threshold_seconds = nudge_threshold_seconds(10);
    c.now = kNudgeNow;
    c.since = plus(kNudgeNow, -3600);
    c.current_app = "Editor";
    return c;
}

TEST(NudgeGate, Conditions) {
    struct Case {
        const char* name;
        std::function<void(NudgeCheck&)> change;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"all conditions hold", [](NudgeCheck&) {}, true},
        {"no since", [](NudgeCheck& c) { c.since.reset(); }, false},
        {"just below the threshold", [](NudgeCheck& c) { c.since = plus(kNudgeNow, -599, -500'000'000); }, false},
        {"exactly the threshold", [](NudgeCheck& c) { c.since = plus(kNudgeNow, -600); }, true},
        {"outside work hours", [](NudgeCheck& c) { c.in_work_window = false; }, false},
        {"snoozed until now", [](NudgeCheck& c) { c.snoozed_until = kNudgeNow; }, true},
        {"snoozed a millisecond longer", [](NudgeCheck& c) { c.snoozed_until = plus(kNudgeNow, 0, 1'000'000); }, false},
        {"muted until now", [](NudgeCheck& c) { c.muted_until = kNudgeNow; }, true},
        {"muted a millisecond longer", [](NudgeCheck& c) { c.muted_until = plus(kNudgeNow, 0, 1'000'000); }, false},
        {"shown at since", [](NudgeCheck& c) { c.last_shown_at = c.since; }, false},
        {"shown a second before since", [](NudgeCheck& c) { c.last_shown_at = plus(*c.since, -1); }, true},
        {"suppressed app", [](NudgeCheck& c) { c.suppressed_apps = {"Editor"}; }, false},
        {"suppressed in other case", [](NudgeCheck& c) { c.suppressed_apps = {"editor"}; }, true},
        {"no app", [](NudgeCheck& c) {
             c.suppressed_apps = {"Editor"};
             c.current_app.reset();
         }, true},
    };
    for (const auto& c : cases) {
        NudgeCheck check = base_check();
        c.change(check);
        EXPECT_EQ(nudge_allowed(check), c.allowed) << c.name;
    }
    EXPECT_DOUBLE_EQ(nudge_threshold_seconds(0), 60.0);
    EXPECT_DOUBLE_EQ(nudge_threshold_seconds(-4), 60.0);
}

TEST(NudgeGate, WorkWindow) {
    const std::vector<std::int32_t> weekdays = {2, 3, 4, 5, 6};
    EXPECT_TRUE(in_work_window(true, weekdays, 8, 19, 2, 8));
    EXPECT_FALSE(in_work_window(true, weekdays, 8, 19, 2, 19));
    EXPECT_FALSE(in_work_window(true, weekdays, 8, 19, 1, 10));
    EXPECT_TRUE(in_work_window(false, weekdays, 8, 19, 1, 3));
    // A night from 22:00 to 06:00: Sunday's early hours belong to Saturday, the week's last day.
    EXPECT_TRUE(in_work_window(true, {7}, 22, 6, 1, 2));
    EXPECT_FALSE(in_work_window(true, {1}, 22, 6, 1, 2));
}

TEST(Suggestions, LearnedProject) {
    struct Case {
        LearnedCounts counts;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{{"App", {{"p1", 3}, {"p2", 2}}}}, "p1"},
        {{{"App", {{"p1", 3}, {"p2", 3}}}}, std::nullopt},
        {{{"App", {{"p1", 1}}}}, std::nullopt},
        {{{"App", {{"p1", 2}}}}, "p1"},
        {{{"App", {{"b", 2}, {"a", 2}}}}, std::nullopt},
        {{{"App", {{"b", 4}, {"a", 4}, {"c", 0}}}}, std::nullopt},
        {{{"App", {{"b", 2}, {"a", 2}, {"z", -4}}}}, std::nullopt},
        {{{"App", {}}}, std::nullopt},
        {{{"Other", {{"p1", 9}}}}, std::nullopt},
        // Counts near the 64-bit limit (a hand-edited state file): the share is that of the exact sum.
        {{{"App", {{"p1", INT64_MAX}, {"p2", INT64_MAX}}}}, std::nullopt},
        {{{"App", {{"p1", INT64_MAX}, {"p2", 1}, {"p3", -INT64_MAX}}}}, "p1"},
        {{{"App", {{"p1", INT64_MAX}, {"p2", INT64_MAX / 2}}}}, "p1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suggest_project_for_app(c.counts, "App", kSuggestMinCount, kSuggestMinShare), c.expected);
    }
    // Between equal counts the smaller id is the candidate.
    EXPECT_EQ(suggest_project_for_app({{"App", {{"b", 2}, {"a", 2}}}}, "App", 2, 0.5), "a");
}

TEST(Suggestions, IgnoredNudgesAndLearning) {
    std::map<std::string, std::int64_t> counts;
    std::set<std::string> suppressed;
    runtime::record_nudge_ignored(std::nullopt, counts, suppressed, kIgnoreThreshold);
    EXPECT_TRUE(counts.empty());
    for (int i = 0; i < 2; ++i) runtime::record_nudge_ignored("Mail", counts, suppressed, kIgnoreThreshold);
    EXPECT_TRUE(suppressed.empty());
    runtime::record_nudge_ignored("Mail", counts, suppressed, kIgnoreThreshold);
    EXPECT_EQ(suppressed, (std::set<std::string>{"Mail"}));
    runtime::record_nudge_ignored("Mail", counts, suppressed, kIgnoreThreshold);
    EXPECT_EQ(counts.at("Mail"), 4);
    EXPECT_EQ(suppressed.size(), 1u);

    const LearnedCounts before = {{"Editor", {{"p1", 1}}}};
    const LearnedCounts after = runtime::learn_app_project(before, "Editor", "p1");
    EXPECT_EQ(before.at("Editor").at("p1"), 1);
    EXPECT_EQ(after.at("Editor").at("p1"), 2);
    EXPECT_EQ(runtime::learn_app_project(after, "Shell", "p9").at("Shell").at("p9"), 1);
}

TEST(Suggestions, RecentProjects) {
    const std::vector<std::string> recent = {"A", "B", "C", "D"};
    const std::set<std::string> all = {"A", "B", "C", "D"};
    EXPECT_EQ(recent_project_suggestions(std::nullopt, recent, all, "B", 3), (RecentSuggestions{"A", false, {"C", "D"}}));
    EXPECT_EQ(recent_project_suggestions("D", recent, all, "B", 3), (RecentSuggestions{"D", true, {"A", "C"}}));
    EXPECT_EQ(recent_project_suggestions("X", recent, all, "B", 3), (RecentSuggestions{"A", false, {"C", "D"}}));
    EXPECT_EQ(recent_project_suggestions("B", recent, all, "B", 3), (RecentSuggestions{"A", false, {"C", "D"}}));
    EXPECT_EQ(recent_project_suggestions("A", recent, {}, std::nullopt, 3), (RecentSuggestions{std::nullopt, false, {}}));
    EXPECT_EQ(recent_project_suggestions(std::nullopt, recent, {"C", "D"}, std::nullopt, 1),
              (RecentSuggestions{"C", false, {"D"}}));
}

TEST(Suggestions, MinutesSince) {
    EXPECT_EQ(minutes_since(plus(kNudgeNow, -59), false, kNudgeNow), std::nullopt);
    EXPECT_EQ(minutes_since(plus(kNudgeNow, -61), false, kNudgeNow), 1);
    EXPECT_EQ(minutes_since(plus(kNudgeNow, -61), true, kNudgeNow), std::nullopt);
    EXPECT_EQ(minutes_since(std::nullopt, false, kNudgeNow), std::nullopt);
    EXPECT_EQ(minutes_since(plus(kNudgeNow, 600), false, kNudgeNow), std::nullopt);
}

}  // namespace
}  // namespace rure::core::calc
