// The mini timer's view from a snapshot: idle, one timer, several timers, colours and the
// projects offered for a quick start.
#include "fixture.hpp"
#include "rure/app/ipc/writer.hpp"
#include "rure/app/snapshot/mini_timer.hpp"

namespace rure::app::snapshot::testing {
namespace {

class MiniTimer : public ::testing::Test {
protected:
    MiniTimer() {
        snap_.now = at(2026, 3, 4, 14, 30);
        ipc::PanelClient acme;
        acme.id = "c1";
        acme.color = "#112233";
        for (const char* id : {"p1", "p2", "p3", "p4"}) {
            ipc::PanelProject p;
            p.id = id;
            p.name = std::string("Project ") + id;
            acme.projects.push_back(p);
        }
        snap_.panel.clients.push_back(acme);
    }

    void add_timer(std::string id, UtcDateTime start, std::optional<std::string> color = {},
                   std::optional<std::string> project = {}) {
        ipc::RunningTimer t;
        t.entry_id = std::move(id);
        t.started_at = start;
        t.description = "Task " + t.entry_id;
        t.client_color = std::move(color);
        t.project_id = std::move(project);
        snap_.timers.push_back(t);
    }

    ipc::MiniTimerState state(bool opens_down = false) { return mini_timer_state(snap_, english_texts(), opens_down); }

    ipc::AppSnapshot snap_;
};

TEST_F(MiniTimer, IdleWithoutRecentProjects) {
    const std::string text = ipc::to_json_text(state());
    EXPECT_EQ(text,
              R"({"iconState":"idle","task":null,"time":null,"dotColors":[],"overflow":0,)"
              R"("a11yLabel":"Rure – no timer running","a11yHint":"Click to open or close Rure.","entryId":null,)"
              R"("color":null,"nextProjectId":null,"nextProjectName":null,"nextPrefix":null,"actionLabel":null,)"
              R"("rows":[],"projects":[],"labels":{"running":"Running","start":"Start",)"
              R"("parallelHint":"Ctrl-click starts in parallel","open":"Open Rure","toggle":"Timers and projects"},)"
              R"("opensDown":false})");
}

TEST_F(MiniTimer, OneTimerByTrayLabelMode) {
    add_timer("e1", at(2026, 3, 4, 13, 25), "803B82F6");
    ipc::MiniTimerState s = state(true);
    EXPECT_EQ(s.icon_state, ipc::TrayIconState::running);
    EXPECT_EQ(s.time, "01:05");
    EXPECT_EQ(s.task, "Task e1");
    EXPECT_EQ(s.color, "#3B82F680");
    EXPECT_EQ(s.entry_id, "e1");
    EXPECT_EQ(s.action_label, "Stop Task e1");
    EXPECT_TRUE(s.dot_colors.empty());
    EXPECT_TRUE(s.opens_down);
    snap_.settings.tray_label = core::settings::TrayLabelMode::timeOnly;
    EXPECT_EQ(state().task, std::nullopt);
    snap_.settings.tray_label = core::settings::TrayLabelMode::off;
    s = state();
    EXPECT_EQ(s.task, std::nullopt);
    EXPECT_EQ(s.time, std::nullopt);
    EXPECT_EQ(s.rows.front().time, "01:05");
    EXPECT_EQ(s.rows.front().task, "Task e1");
}

TEST_F(MiniTimer, SixTimersShowFourDotsAndTheOverflow) {
    for (int i = 0; i < 6; ++i) {
        add_timer("e" + std::to_string(i), at(2026, 3, 4, 10 + i), i == 0 ? std::optional<std::string>("zz") : std::nullopt);
    }
    const ipc::MiniTimerState s = state();
    EXPECT_EQ(s.icon_state, ipc::TrayIconState::multi);
    EXPECT_EQ(s.dot_colors, (std::vector<std::string>(4, "#E9B949")));
    EXPECT_EQ(s.overflow, 2u);
    EXPECT_EQ(s.task, std::nullopt);
    EXPECT_EQ(s.time, "04:30");
    EXPECT_EQ(s.entry_id, std::nullopt);
    EXPECT_EQ(s.action_label, std::nullopt);
    EXPECT_EQ(s.rows.size(), 6u);
}

TEST_F(MiniTimer, LongRunsAndFutureStarts) {
    add_timer("e1", *at(2026, 3, 4, 14, 30).plus(-(100 * 3600 + 3 * 60)));
    EXPECT_EQ(state().time, "100:03");
    snap_.timers.front().started_at = at(2026, 3, 4, 15);
    EXPECT_EQ(state().time, "00:00");
}

TEST_F(MiniTimer, OffersRecentProjectsWithoutATimer) {
    snap_.recent_project_ids = {"p2", "missing", "p1", "p3", "p4"};
    ipc::MiniTimerState s = state();
    ASSERT_EQ(s.projects.size(), 3u);
    EXPECT_EQ(s.projects[0].project_id, "p2");
    EXPECT_EQ(s.next_project_id, "p2");
    EXPECT_EQ(s.next_project_name, "Project p2");
    EXPECT_EQ(s.next_prefix, "Continue with");
    EXPECT_EQ(s.action_label, "Start timer for Project p2");
    EXPECT_EQ(s.color, "#112233");
    add_timer("e1", at(2026, 3, 4, 14), std::nullopt, "p1");
    s = state();
    ASSERT_EQ(s.projects.size(), 3u);
    EXPECT_EQ(s.projects[2].project_id, "p4") << "the fourth steps in for the running one";
    EXPECT_EQ(s.next_project_id, std::nullopt);
    EXPECT_EQ(s.color, "#E9B949");
}

}  // namespace
}  // namespace rure::app::snapshot::testing
