#include <gtest/gtest.h>

#include <string>

#include <rure/app/surface/mini/model.hpp>

namespace rure::app::surface::mini {
namespace {
namespace mini_model_tests {

using core::settings::TrayLabelMode;

UtcDateTime at(std::int64_t seconds) { return *UtcDateTime::from_unix(1'800'000'000 + seconds); }
const UtcDateTime kNow = at(0);

ipc::RunningTimer timer(std::string id, std::int64_t started_seconds_ago, std::optional<std::string> description = {},
                        std::optional<std::string> project = {}, std::optional<std::string> color = {},
                        std::optional<std::string> project_id = {}) {
    ipc::RunningTimer t;
    t.entry_id = std::move(id);
    t.started_at = at(-started_seconds_ago);
    t.description = std::move(description);
    t.project_name = std::move(project);
    t.client_color = std::move(color);
    t.project_id = std::move(project_id);
    return t;
}

ipc::MiniTimerProject project(std::string id, std::string name, std::optional<std::string> color = {}) {
    return {std::move(id), std::move(name), std::move(color)};
}

TEST(MiniRunningRows, RowsCarryLabelTimeColourAndStopLabel) {
    struct Case {
        const char* what;
        ipc::RunningTimer timer;
        const char* language;
        ipc::MiniTimerRow row;
    };
    const Case cases[] = {
        {"59 s", timer("e1", 59, "Write", {}, "#3B82F6"), "en", {"e1", "Write", "00:00", "#3b82f6", "Stop Write"}},
        {"60 s", timer("e1", 60, "Write"), "en", {"e1", "Write", "00:01", "#e9b949", "Stop Write"}},
        {"1 h 5 min", timer("e1", 3900, "  ", "Site"), "en", {"e1", "Site", "01:05", "#e9b949", "Stop Site"}},
        {"125 h", timer("e1", 125 * 3600), "en", {"e1", "Unknown project", "125:00", "#e9b949", "Stop Unknown project"}},
        {"future start", timer("e1", -300, "Write"), "en", {"e1", "Write", "00:00", "#e9b949", "Stop Write"}},
        {"alpha 128", timer("e1", 0, "Write", {}, "#803B82F6"), "en", {"e1", "Write", "00:00", "#3b82f680", "Stop Write"}},
        {"unreadable colour", timer("e1", 0, "Write", {}, "blue"), "en", {"e1", "Write", "00:00", "#e9b949", "Stop Write"}},
        {"German", timer("e1", 0, "Schreiben"), "de", {"e1", "Schreiben", "00:00", "#e9b949", "Schreiben stoppen"}},
    };
    for (const Case& c : cases) {
        const auto rows = running_rows({c.timer}, kRowLimit, c.language, kNow);
        ASSERT_EQ(rows.size(), 1u) << c.what;
        EXPECT_EQ(rows.front(), c.row) << c.what;
    }
}

TEST(MiniRunningRows, EachRowShowsItsOwnTimer) {
    const std::vector<ipc::RunningTimer> timers = {timer("e1", 600, "Write", {}, "#3B82F6"),
                                                   timer("e2", 3900, {}, "Site"),
                                                   timer("e3", 7200, "Call", "Site", "#80112233")};
    EXPECT_EQ(running_rows(timers, kRowLimit, "en", kNow),
              (std::vector<ipc::MiniTimerRow>{{"e1", "Write", "00:10", "#3b82f6", "Stop Write"},
                                              {"e2", "Site", "01:05", "#e9b949", "Stop Site"},
                                              {"e3", "Call", "02:00", "#11223380", "Stop Call"}}));
}

TEST(MiniRunningRows, OnlyTheFirstRowsUpToTheLimit) {
    std::vector<ipc::RunningTimer> timers;
    for (int i = 0; i < 8; ++i) timers.push_back(timer("e" + std::to_string(i), 60));
    const auto rows = running_rows(timers, kRowLimit, "en", kNow);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.front().entry_id, "e0");
    EXPECT_EQ(rows.back().entry_id, "e5");
    EXPECT_TRUE(running_rows(timers, 0, "en", kNow).empty());
}

TEST(MiniTimerState, IdleWithoutCandidatesSetsOnlyTheFixedTexts) {
    const auto s = mini_timer_state({}, kNow, TrayLabelMode::taskAndTime, "en", {});
    EXPECT_EQ(s.icon_state, ipc::TrayIconState::idle);
    EXPECT_EQ(s.a11y_label, "Rure – no timer running");
    EXPECT_EQ(s.a11y_hint, "Click to open or close Rure.");
    EXPECT_EQ(s.labels, (ipc::MiniTimerLabels{"Running", "Start", "Ctrl-click starts in parallel", "Open Rure",
                                              "Timers and projects"}));
    EXPECT_FALSE(s.task || s.time || s.entry_id || s.color || s.next_project_id || s.next_project_name ||
                 s.next_prefix || s.action_label);
    EXPECT_TRUE(s.rows.empty() && s.projects.empty() && s.dot_colors.empty());
    EXPECT_EQ(s.overflow, 0u);
    EXPECT_FALSE(s.opens_down);
}

// A project stored with a blank name (an older store, another suite app) is named as the unknown
// project as the next project, in the start button's label and in the list.
TEST(MiniTimerState, BlankProjectNamesReadAsTheUnknownProject) {
    for (const std::string blank : {"", "  "}) {
        SCOPED_TRACE("name \"" + blank + "\"");
        const auto s = mini_timer_state({}, kNow, TrayLabelMode::taskAndTime, "en",
                                        {project("p1", blank), project("p2", blank, "#112233"), project("p3", "Docs")});
        EXPECT_EQ(s.next_project_name, "Unknown Project");
        EXPECT_EQ(s.action_label, "Start timer for Unknown Project");
        EXPECT_EQ(s.projects, (std::vector<ipc::MiniTimerProject>{project("p2", "Unknown Project", "#112233"),
                                                                  project("p3", "Docs")}));
    }
}

TEST(MiniTimerState, IdleSuggestsTheFirstCandidateAndListsTheNextTwo) {
    const std::vector<ipc::MiniTimerProject> four = {project("p1", "Site", "#112233"), project("p2", "App"),
                                                     project("p3", "Docs"), project("p4", "Ops")};
    const auto s = mini_timer_state({}, kNow, TrayLabelMode::taskAndTime, "en", four);
    EXPECT_EQ(s.next_project_id, "p1");
    EXPECT_EQ(s.next_project_name, "Site");
    EXPECT_EQ(s.color, "#112233");
    EXPECT_EQ(s.next_prefix, "Continue with");
    EXPECT_EQ(s.action_label, "Start timer for Site");
    EXPECT_EQ(s.projects, (std::vector<ipc::MiniTimerProject>{four[1], four[2]}));

    const auto german = mini_timer_state({}, kNow, TrayLabelMode::taskAndTime, "de", {project("p2", "App")});
    EXPECT_EQ(german.action_label, "Timer für App starten");
    EXPECT_EQ(german.color, std::nullopt);
    EXPECT_TRUE(german.projects.empty());
}

TEST(MiniTimerState, OneTimerByLabelMode) {
    struct Case {
        TrayLabelMode mode;
        std::optional<std::string> task;
        std::optional<std::string> time;
    };
    const Case cases[] = {{TrayLabelMode::taskAndTime, "Site", "00:25"},
                          {TrayLabelMode::timeOnly, std::nullopt, "00:25"},
                          {TrayLabelMode::off, std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        // A blank description: the label is the project's name.
        const auto s = mini_timer_state({timer("e1", 25 * 60, " ", "Site", "#3B82F6")}, kNow, c.mode, "en", {});
        EXPECT_EQ(s.icon_state, ipc::TrayIconState::running);
        EXPECT_EQ(s.task, c.task);
        EXPECT_EQ(s.time, c.time);
        EXPECT_EQ(s.action_label, "Stop Site");
        EXPECT_EQ(s.entry_id, "e1");
        EXPECT_EQ(s.color, "#3B82F6");
        EXPECT_EQ(s.a11y_label, "Rure: Site - 00:25");
        EXPECT_TRUE(s.dot_colors.empty());
        EXPECT_FALSE(s.next_project_id || s.next_prefix);
    }
}

TEST(MiniTimerState, SeveralTimersGiveDotsOverflowAndSixRows) {
    std::vector<ipc::RunningTimer> timers;
    for (int i = 0; i < 7; ++i) timers.push_back(timer("e" + std::to_string(i), 600 - i, "T"));
    timers[3].started_at = at(-7200);  // the earliest start decides the time
    timers[0].client_color = "#3B82F6";
    const auto s = mini_timer_state(timers, kNow, TrayLabelMode::taskAndTime, "en", {});
    EXPECT_EQ(s.icon_state, ipc::TrayIconState::multi);
    EXPECT_EQ(s.rows.size(), 6u);
    EXPECT_EQ(s.dot_colors, (std::vector<std::string>{"#3B82F6", "#E9B949", "#E9B949", "#E9B949"}));
    EXPECT_EQ(s.overflow, 3u);
    EXPECT_EQ(s.time, "02:00");
    EXPECT_EQ(s.a11y_label, "Rure: 02:00");
    EXPECT_FALSE(s.task || s.entry_id || s.color || s.action_label || s.next_project_id);
}

TEST(MiniTimerState, DotsAndOverflowByHowManyRun) {
    struct Case {
        int running;
        std::size_t dots;
        std::uint32_t overflow;
    };
    const Case cases[] = {{2, 2, 0}, {4, 4, 0}, {5, 4, 1}};
    for (const Case& c : cases) {
        std::vector<ipc::RunningTimer> timers;
        for (int i = 0; i < c.running; ++i) timers.push_back(timer("e" + std::to_string(i), 60, "T"));
        const auto s = mini_timer_state(timers, kNow, TrayLabelMode::taskAndTime, "en", {});
        EXPECT_EQ(s.icon_state, ipc::TrayIconState::multi) << c.running;
        EXPECT_EQ(s.dot_colors.size(), c.dots) << c.running;
        EXPECT_EQ(s.overflow, c.overflow) << c.running;
        EXPECT_EQ(s.rows.size(), static_cast<std::size_t>(c.running)) << c.running;
        EXPECT_FALSE(s.task || s.entry_id || s.action_label) << c.running;
    }
}

TEST(MiniTimerState, RunningProjectsLeaveTheQuickStartList) {
    const std::vector<ipc::MiniTimerProject> candidates = {project("p1", "Site"), project("p2", "App"),
                                                           project("p3", "Docs"), project("p4", "Ops")};
    // A timer without a project removes nothing; one on p2 removes p2.
    const auto s = mini_timer_state({timer("e1", 60, "A", {}, {}, "p2"), timer("e2", 60, "B")}, kNow,
                                    TrayLabelMode::taskAndTime, "en", candidates);
    EXPECT_EQ(s.projects, (std::vector<ipc::MiniTimerProject>{candidates[0], candidates[2], candidates[3]}));
}

TEST(MiniTimerState, ARunningProjectIdInOtherLetterCaseLeavesTheQuickStartList) {
    // Another suite app may write the timer's project id in other letter case; ids match ignoring case.
    const std::vector<ipc::MiniTimerProject> candidates = {project("p1", "Site"), project("p2", "App"),
                                                           project("p3", "Docs")};
    const auto s = mini_timer_state({timer("e1", 60, "A", {}, {}, "P2")}, kNow, TrayLabelMode::taskAndTime, "en",
                                    candidates);
    EXPECT_EQ(s.projects, (std::vector<ipc::MiniTimerProject>{candidates[0], candidates[2]}));
}

TEST(MiniCandidates, RecentIdsFoundAmongAllClientsInOrder) {
    ipc::AppSnapshot snap;
    ipc::PanelClient acme;
    acme.color = "#112233";
    acme.projects = {ipc::PanelProject{}, ipc::PanelProject{}};
    acme.projects[0].id = "p1";
    acme.projects[0].name = "Site";
    acme.projects[1].id = "p2";
    acme.projects[1].name = "App";
    ipc::PanelClient other;
    other.projects = {ipc::PanelProject{}};
    other.projects[0].id = "p3";
    other.projects[0].name = "Docs";
    snap.panel.clients = {acme, other};
    snap.recent_project_ids = {"p3", "gone", "p1"};
    EXPECT_EQ(candidates(snap), (std::vector<ipc::MiniTimerProject>{project("p3", "Docs"), project("p1", "Site", "#112233")}));
    snap.recent_project_ids.clear();
    snap.panel.clients = {ipc::PanelClient{}};
    for (int i = 0; i < 12; ++i) {
        ipc::PanelProject p;
        p.id = "q" + std::to_string(i);
        p.name = "Q" + std::to_string(i);
        snap.panel.clients[0].projects.push_back(p);
        snap.recent_project_ids.push_back(p.id);
    }
    EXPECT_EQ(candidates(snap).size(), kCandidateLimit);
}

TEST(MiniCandidates, RecentIdsInOtherLetterCaseGiveTheCatalogsProjectOnce) {
    // Ids match ignoring case: a recent id as another suite app wrote it names the catalog's project,
    // offered in the catalog's spelling and once however often the recent list names it.
    ipc::AppSnapshot snap;
    ipc::PanelClient acme;
    acme.projects = {ipc::PanelProject{}, ipc::PanelProject{}};
    acme.projects[0].id = "p1";
    acme.projects[0].name = "Site";
    acme.projects[1].id = "p2";
    acme.projects[1].name = "App";
    snap.panel.clients = {acme};
    snap.recent_project_ids = {"P2", "p1", "p2", "P1"};
    EXPECT_EQ(candidates(snap), (std::vector<ipc::MiniTimerProject>{project("p2", "App"), project("p1", "Site")}));
}

}  // namespace mini_model_tests
}  // namespace
}  // namespace rure::app::surface::mini
