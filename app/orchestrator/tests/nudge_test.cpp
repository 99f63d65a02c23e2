// Nudges over a real store file in Europe/Berlin: the tick's `working_since`, the
// forgot-to-start, end-of-day and day-start nudges, and the answers.
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/core/record.hpp>
#include <rure/core/settings.hpp>

#include "dialogs_test_support.hpp"
#include "support.hpp"

namespace rure::app::orchestrator::testing {
namespace {

using ipc::NudgeAction;
using ipc::NudgeKind;

// Monday 14 December 2026, 10:00 in Berlin.
const UtcDateTime kMonday10 = berlin_at(2026, 12, 14, 10);

class NudgeTest : public PromptsStateTest {
public:
    void SetUp() override {
        PromptsStateTest::SetUp();
        settings_.nudge.enabled = true;
        hooks_.idle_seconds = [this] { return idle_; };
        hooks_.spawn_blocking = [](std::function<void()> work) { work(); };
        hooks_.start_timer = [this](const nudge::StatePtr&, const nudge::NudgeTimerStart& start)
            -> rerud::base::expected<void, std::string> {
            started_.push_back(start);
            if (start_error_) return rerud::base::unexpected(*start_error_);
            return {};
        };
        hooks_.report_failure = [this](const nudge::StatePtr&, const std::string& key, const std::string& detail) {
            failures_.push_back(key + ": " + detail);
        };
        hooks_.open_main_window = [this](const nudge::StatePtr&, const ipc::MainNavigation& navigation)
            -> rerud::base::expected<void, std::string> {
            opened_.push_back(navigation);
            if (open_error_) return rerud::base::unexpected(*open_error_);
            return {};
        };
        nudge::install_hooks(hooks_);
    }
    void TearDown() override {
        nudge::install_hooks({});
        PromptsStateTest::TearDown();
    }

    // A project the runtime names as recent (and learned for the application "Code" when asked).
    std::string recent_project(bool learned_for_code = false) {
        const std::string id = project("Website");
        name_recent(id, learned_for_code);
        return id;
    }
    // A fresh state over the same store, naming `id` as recent again (for a table's next case).
    void remake_state_with_recent(const std::string& id, bool learned_for_code = false) {
        make_state();
        name_recent(id, learned_for_code);
    }
    // Runs `each` once for every case of a table, on a fresh state over the same store that names
    // one recent project, each traced by the case's name.
    template <class Cases, class Each>
    void each_case_with_recent(const Cases& cases, Each each) {
        make_state();
        const std::string id = recent_project();
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            remake_state_with_recent(id);
            each(c);
        }
    }
    void name_recent(const std::string& id, bool learned_for_code) {
        state_->update_runtime([&](core::settings::PersistedRuntime& runtime) {
            runtime.recent_project_ids = {id};
            if (learned_for_code) runtime.app_project_associations["app.Code"][id] = 3;
        });
    }
    void samples(const std::string& app, UtcDateTime from, int minutes) {
        for (int i = 0; i < minutes; ++i) {
            ASSERT_TRUE(store().insert_activity_sample("app." + app, app, std::nullopt, plus_seconds(from, i * 60.0 + 5)));
        }
    }
    std::optional<ipc::NudgeRequest> active() { return state_->lock()->work.active_nudge; }
    std::optional<UtcDateTime> working_since() { return state_->lock()->work.working_since; }
    // Stores a nudge as the evaluation would and returns its id.
    std::string show(NudgeKind kind, std::optional<std::string> app, UtcDateTime at,
                     std::optional<ipc::NudgeSuggestion> suggestion = {}) {
        auto request = nudge::new_request(kind, at, at, std::move(suggestion), std::move(app), {}, {});
        state_->lock()->work.active_nudge = request;
        return request.id;
    }

    nudge::NudgeHooks hooks_;
    std::optional<double> idle_ = 0.0;
    std::vector<nudge::NudgeTimerStart> started_;
    std::optional<std::string> start_error_;
    std::vector<std::string> failures_;
    std::vector<ipc::MainNavigation> opened_;
    std::optional<std::string> open_error_;
};

TEST_F(NudgeTest, WorkingSinceStartsBelowAMinuteOfIdlenessAndEndsAfterFifteenMinutesOrWithATimer) {
    const UtcDateTime earlier = plus_seconds(kMonday10, -600);
    const struct {
        const char* name;
        std::optional<UtcDateTime> before;
        std::optional<double> idle;
        bool timer;
        std::optional<UtcDateTime> after;
    } cases[] = {
        {"idle 59 s starts it", std::nullopt, 59.0, false, kMonday10},
        {"idle 60 s does not start it", std::nullopt, 60.0, false, std::nullopt},
        {"active keeps an earlier start", earlier, 0.0, false, earlier},
        {"idle 899 s keeps it", earlier, 899.0, false, earlier},
        {"idle 900 s clears it", earlier, 900.0, false, std::nullopt},
        {"an unknown idle time counts as away", earlier, std::nullopt, false, std::nullopt},
        {"a running timer clears it", earlier, 0.0, true, std::nullopt},
    };
    settings_.nudge.enabled = false;  // kept even while nudges are off
    make_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)store().delete_entry("running", true);
        if (c.timer) entry("running", earlier, std::nullopt);
        state_->lock()->work.working_since = c.before;
        idle_ = c.idle;
        nudge::tick_at(state_, kMonday10);
        EXPECT_EQ(working_since(), c.after);
        EXPECT_FALSE(active());
    }
}

TEST_F(NudgeTest, ForgotToStartNamesTheLearnedProjectAndStartsAtTheLatestEnd) {
    make_state();
    const std::string project_id = recent_project(true);
    const UtcDateTime latest_end = plus_seconds(kMonday10, 120);
    hooks_.latest_end_since = [&](const nudge::StatePtr&, UtcDateTime, UtcDateTime) { return latest_end; };
    nudge::install_hooks(hooks_);
    samples("Code", kMonday10, 11);

    rerud::base::log::Capture capture;
    nudge::tick_at(state_, kMonday10);
    ASSERT_EQ(working_since(), kMonday10);
    nudge::tick_at(state_, plus_seconds(kMonday10, 599));
    EXPECT_FALSE(active()) << "below the ten-minute threshold";
    const UtcDateTime now = plus_seconds(kMonday10, 600);
    nudge::tick_at(state_, now);

    const auto shown = active();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, NudgeKind::forgotToStart);
    EXPECT_EQ(shown->id.size(), 36u);
    EXPECT_EQ(shown->untracked_start, latest_end);
    EXPECT_EQ(shown->shown_at, now);
    EXPECT_EQ(shown->dominant_app_name, "Code");
    ASSERT_TRUE(shown->suggestion);
    EXPECT_EQ(shown->suggestion->project_id, project_id);
    EXPECT_EQ(shown->suggestion->project_name, "Website");
    EXPECT_EQ(shown->dismiss_after_seconds, 15);
    EXPECT_EQ(state_->runtime().nudge.last_shown_at, now);
    state_->flush_runtime();
    EXPECT_NE(read_file(dir_ / "data" / "state.json").find("lastShownAt"), std::string::npos);
    EXPECT_EQ(lines_with(capture, "nudge: forgotToStart (untracked since ").size(), 1u);
    EXPECT_FALSE(state_->lock()->work.nudge_in_flight);
}

// A timer start learns the application in front by its identifier ("app.Code" here), the
// name being what the nudge shows.
TEST_F(NudgeTest, ForgotToStartSuggestsTheProjectLearnedForTheApplicationsIdentifier) {
    const struct {
        const char* learned_under;
        bool learned_suggested;
        bool learn = true;
        bool learned_archived = false;
    } cases[] = {
        {"app.Code", true},
        {"Code", false},  // a display name is no application's identifier: the recent project
        {"app.Code", false, false},  // learning switched off: the recent project
        {"app.Code", false, true, true},  // the learned project archived: the recent project
    };
    make_state();
    const std::string recent = recent_project();
    const std::string learned = project("Backend");
    samples("Code", kMonday10, 11);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.learned_under) + (c.learn ? "" : ", learning off") +
                     (c.learned_archived ? ", archived" : ""));
        state_->lock()->settings.nudge.learn_app_projects = c.learn;
        sqlite(std::string("UPDATE project SET is_active = ") + (c.learned_archived ? "0" : "1") + " WHERE id = '" +
               learned + "'");
        state_->update_runtime([&](core::settings::PersistedRuntime& runtime) {
            runtime.app_project_associations = {{c.learned_under, {{learned, 3}}}};
            runtime.nudge.last_shown_at.reset();
        });
        state_->lock()->work.active_nudge.reset();
        state_->lock()->work.working_since = kMonday10;
        nudge::tick_at(state_, plus_seconds(kMonday10, 600));

        const auto shown = active();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->dominant_app_name, "Code");
        ASSERT_TRUE(shown->suggestion);
        EXPECT_EQ(shown->suggestion->project_id, c.learned_suggested ? learned : recent);
    }
}

TEST_F(NudgeTest, ForgotToStartIsShownOnlyWhenNothingStandsInTheWay) {
    const struct {
        const char* name;
        std::function<void(NudgeTest&)> arrange;
        UtcDateTime since;
        UtcDateTime now;
        bool shown = false;
    } cases[] = {
        {"nothing in the way", [](NudgeTest&) {}, kMonday10, plus_seconds(kMonday10, 700), true},
        {"18:59 with the working day ending at 19", [](NudgeTest&) {}, berlin_at(2026, 12, 14, 18, 45),
         berlin_at(2026, 12, 14, 18, 59), true},
        {"nudges off", [](NudgeTest& t) { t.state_->lock()->settings.nudge.enabled = false; }, kMonday10,
         plus_seconds(kMonday10, 700)},
        {"muted", [](NudgeTest& t) { t.state_->update_runtime([](auto& r) { r.nudge.muted_until = berlin_at(2026, 12, 15, 0); }); },
         kMonday10, plus_seconds(kMonday10, 700)},
        {"snoozed", [](NudgeTest& t) { t.state_->update_runtime([](auto& r) { r.nudge.snoozed_until = berlin_at(2026, 12, 14, 11); }); },
         kMonday10, plus_seconds(kMonday10, 700)},
        {"already nudged for the stretch (at its start)",
         [](NudgeTest& t) { t.state_->update_runtime([](auto& r) { r.nudge.last_shown_at = kMonday10; }); }, kMonday10,
         plus_seconds(kMonday10, 700)},
        {"Saturday", [](NudgeTest&) {}, berlin_at(2026, 12, 19, 10), berlin_at(2026, 12, 19, 10, 15)},
        {"19:00 with the working day ending at 19", [](NudgeTest&) {}, berlin_at(2026, 12, 14, 18, 45),
         berlin_at(2026, 12, 14, 19)},
        {"a recovery prompt waits",
         [](NudgeTest& t) { t.state_->lock()->work.pending_recovery = snapshot::PendingRecovery{"p1", {}}; }, kMonday10,
         plus_seconds(kMonday10, 700)},
        {"the user works in the panel",
         [](NudgeTest&) {
             auto surface = std::make_shared<RecordingSurface>();
             surface->engaged = true;
             alerts::install_surface(surface);
         },
         kMonday10, plus_seconds(kMonday10, 700)},
        {"no project to suggest",
         [](NudgeTest& t) {
             t.state_->update_runtime([](auto& r) {
                 r.recent_project_ids.clear();
                 r.app_project_associations.clear();
             });
         }, kMonday10,
         plus_seconds(kMonday10, 700)},
        {"the application is suppressed",
         [](NudgeTest& t) { t.state_->update_runtime([](auto& r) { r.nudge.suppressed_apps = {"Code"}; }); },
         kMonday10, plus_seconds(kMonday10, 700)},
        {"idle 59 s", [](NudgeTest& t) { t.idle_ = 59.0; }, kMonday10, plus_seconds(kMonday10, 700), true},
        {"away a minute (the screen locked)", [](NudgeTest& t) { t.idle_ = 60.0; }, kMonday10,
         plus_seconds(kMonday10, 700)},
    };
    make_state();
    const std::string id = recent_project(true);
    samples("Code", kMonday10, 12);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remake_state_with_recent(id, true);
        idle_ = 0.0;
        c.arrange(*this);
        state_->lock()->work.working_since = c.since;
        nudge::tick_at(state_, c.now);
        EXPECT_EQ(active().has_value(), c.shown);
        alerts::install_surface(nullptr);
    }
}

// The evaluation reads the store and the activity off the tick: a timer started or a stretch
// ended while it ran makes its nudge stale, and it is dropped.
TEST_F(NudgeTest, AForgotToStartNudgeThatWentStaleWhileItWasEvaluatedIsDropped) {
    const struct {
        const char* name;
        std::function<void(NudgeTest&)> meanwhile;
        bool shown;
    } cases[] = {
        {"nothing happened", [](NudgeTest&) {}, true},
        {"a timer started", [](NudgeTest& t) { t.entry("running", plus_seconds(kMonday10, 650), std::nullopt); }, false},
        {"the stretch ended", [](NudgeTest& t) { t.state_->lock()->work.working_since.reset(); }, false},
        {"another stretch began", [](NudgeTest& t) { t.state_->lock()->work.working_since = plus_seconds(kMonday10, 60); },
         false},
    };
    each_case_with_recent(cases, [&](const auto& c) {
        hooks_.latest_end_since = [&](const nudge::StatePtr&, UtcDateTime from, UtcDateTime) {
            c.meanwhile(*this);
            return from;
        };
        nudge::install_hooks(hooks_);
        state_->lock()->work.working_since = kMonday10;
        nudge::tick_at(state_, plus_seconds(kMonday10, 700));
        EXPECT_EQ(active().has_value(), c.shown);
        EXPECT_EQ(state_->runtime().nudge.last_shown_at.has_value(), c.shown);
        (void)store().delete_entry("running", true);
    });
}

TEST_F(NudgeTest, AWorkingDayEndingAtOrBeforeItsStartRunsPastMidnight) {
    const struct {
        const char* name;
        int start_hour;
        int end_hour;
        UtcDateTime now;
        bool shown;
    } cases[] = {
        {"8 to 0: Monday 23:30", 8, 0, berlin_at(2026, 12, 14, 23, 30), true},
        {"8 to 0: Monday 07:30", 8, 0, berlin_at(2026, 12, 14, 7, 30), false},
        {"8 to 0: Tuesday 00:30, after the day's end", 8, 0, berlin_at(2026, 12, 15, 0, 30), false},
        {"22 to 6: Monday 23:00", 22, 6, berlin_at(2026, 12, 14, 23), true},
        {"22 to 6: Tuesday 02:00, Monday's night", 22, 6, berlin_at(2026, 12, 15, 2), true},
        {"22 to 6: Tuesday 06:00", 22, 6, berlin_at(2026, 12, 15, 6), false},
        {"22 to 6: Monday 12:00", 22, 6, berlin_at(2026, 12, 14, 12), false},
        {"22 to 6: Monday 02:00, Sunday's night", 22, 6, berlin_at(2026, 12, 14, 2), false},
        {"22 to 6: Saturday 02:00, Friday's night", 22, 6, berlin_at(2026, 12, 19, 2), true},
        {"22 to 6: Saturday 23:00", 22, 6, berlin_at(2026, 12, 19, 23), false},
        {"8 to 8: a whole day from 08:00, Monday 20:00", 8, 8, berlin_at(2026, 12, 14, 20), true},
        {"8 to 8: Monday 03:00, Sunday's day", 8, 8, berlin_at(2026, 12, 14, 3), false},
    };
    make_state();
    const std::string id = recent_project();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings_.nudge.work_start_hour = c.start_hour;
        settings_.nudge.work_end_hour = c.end_hour;
        remake_state_with_recent(id);
        state_->lock()->work.working_since = plus_seconds(c.now, -700);
        nudge::tick_at(state_, c.now);
        EXPECT_EQ(active().has_value(), c.shown) << "forgot to start";
        state_->lock()->work.active_nudge.reset();
        nudge::day_start_at(state_, c.now);
        EXPECT_EQ(active().has_value(), c.shown) << "day start";
    }
}

// Nudges switched off while one still waits for its answer (a panel card, a notification the
// daemon keeps): the next tick withdraws it. The AI session's nudge asks about booking time the
// agents tracked and stays.
TEST_F(NudgeTest, SwitchingNudgesOffWithdrawsTheNudgeStillWaiting) {
    const struct {
        NudgeKind kind;
        bool kept;
    } cases[] = {
        {NudgeKind::forgotToStart, false},
        {NudgeKind::dayStart, false},
        {NudgeKind::endOfDayReview, false},
        {NudgeKind::aiSession, true},
    };
    make_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(core::record::name_of(c.kind));
        state_->lock()->settings.nudge.enabled = true;
        const std::string id = show(c.kind, std::nullopt, kMonday10);
        nudge::tick_at(state_, plus_seconds(kMonday10, 60));
        ASSERT_TRUE(active()) << "kept while nudges are on";

        state_->lock()->settings.nudge.enabled = false;
        nudge::tick_at(state_, plus_seconds(kMonday10, 120));
        EXPECT_EQ(active().has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(active()->id, id);
        }
        state_->lock()->work.active_nudge.reset();
    }
}

TEST_F(NudgeTest, AThresholdBelowOneMinuteNeedsSixtySeconds) {
    settings_.nudge.threshold_minutes = 0;
    make_state();
    recent_project();
    state_->lock()->work.working_since = kMonday10;
    nudge::tick_at(state_, plus_seconds(kMonday10, 59));
    EXPECT_FALSE(active());
    nudge::tick_at(state_, plus_seconds(kMonday10, 60));
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->suggestion->project_name, "Website") << "the most recent project without an application";
}

// The system clock set back two hours: the stretch stamped by the clock before starts again at
// the new time, so the nudge comes after the threshold instead of two hours later.
TEST_F(NudgeTest, AClockSetBackStartsTheUntrackedStretchAgain) {
    make_state();
    recent_project();
    state_->lock()->work.working_since = plus_seconds(kMonday10, 2 * 3600.0);
    nudge::tick_at(state_, kMonday10);
    EXPECT_EQ(working_since(), kMonday10);
    nudge::tick_at(state_, plus_seconds(kMonday10, 600));
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->untracked_start, kMonday10);

    // Away or with idleness between one and fifteen minutes the stretch is left as it is.
    state_->lock()->work.active_nudge.reset();
    const UtcDateTime ahead = plus_seconds(kMonday10, 2 * 3600.0);
    state_->lock()->work.working_since = ahead;
    idle_ = 120.0;
    nudge::tick_at(state_, kMonday10);
    EXPECT_EQ(working_since(), ahead);
}

// Marks stamped three hours ahead of the clock, as a system clock set back leaves them: they keep
// the nudges off no longer than they were for, and a nudge shown in the stretch going on still
// counts for it.
TEST_F(NudgeTest, AClockSetBackShortensTheMarksStampedBeforeIt) {
    const UtcDateTime before = berlin_at(2026, 12, 14, 13);  // the clock before it went back
    const struct {
        const char* name;
        std::function<void(NudgeTest&)> arrange;
        UtcDateTime set_back;
        std::optional<UtcDateTime> quiet;  // still no nudge here
        std::optional<UtcDateTime> shows;  // the nudge comes here (none when absent)
    } cases[] = {
        {"a snooze of 15 minutes lasts 15 minutes",
         [before](NudgeTest& t) {
             t.state_->lock()->settings.nudge.snooze_minutes = 15;
             ASSERT_TRUE(nudge::act_at(t.state_, t.show(NudgeKind::forgotToStart, "Code", before), NudgeAction::later,
                                       before));
         },
         kMonday10, berlin_at(2026, 12, 14, 10, 14), berlin_at(2026, 12, 14, 10, 15)},
        {"a nudge shown counts for no later stretch",
         [before](NudgeTest& t) { t.state_->update_runtime([before](auto& r) { r.nudge.last_shown_at = before; }); },
         kMonday10, std::nullopt, berlin_at(2026, 12, 14, 10, 10)},
        {"a mute ends at the end of today",
         [](NudgeTest& t) {
             const UtcDateTime tuesday = berlin_at(2026, 12, 15, 0, 30);
             ASSERT_TRUE(nudge::act_at(t.state_, t.show(NudgeKind::dayStart, std::nullopt, tuesday),
                                       NudgeAction::muteToday, tuesday));
         },
         berlin_at(2026, 12, 14, 21, 30), berlin_at(2026, 12, 14, 23, 59), berlin_at(2026, 12, 15, 0)},
        {"a nudge shown in the stretch going on still counts for it",
         [before](NudgeTest& t) {
             t.state_->update_runtime([before](auto& r) { r.nudge.last_shown_at = before; });
             t.state_->lock()->work.working_since = plus_seconds(before, -1800);
         },
         kMonday10, berlin_at(2026, 12, 14, 11), std::nullopt},
    };
    settings_.nudge.work_hours_enabled = false;
    each_case_with_recent(cases, [&](const auto& c) {
        c.arrange(*this);
        nudge::tick_at(state_, c.set_back);
        EXPECT_EQ(working_since(), c.set_back);
        if (c.quiet) {
            nudge::tick_at(state_, *c.quiet);
            EXPECT_FALSE(active()) << "at " << core::time::format_rfc3339(*c.quiet);
        }
        if (c.shows) {
            nudge::tick_at(state_, *c.shows);
            EXPECT_TRUE(active()) << "at " << core::time::format_rfc3339(*c.shows);
        }
    });
}

TEST_F(NudgeTest, EndOfDayReviewNeedsIdlenessAfterTheHourAndEnoughUntrackedMinutes) {
    const struct {
        const char* name;
        unsigned day;  // of December 2026, a working day
        int untracked;
        double idle;
        unsigned hour;
        bool shown;
        bool end_of_day_enabled = true;
    } cases[] = {
        {"31 untracked minutes, away 3 minutes at 18:00", 14, 31, 180.0, 18, true},
        {"29 untracked minutes", 15, 29, 180.0, 18, false},
        {"away only 179 seconds", 16, 31, 179.0, 18, false},
        {"before the end-of-day hour", 17, 31, 180.0, 16, false},
        {"at the end-of-day hour", 18, 31, 180.0, 17, true},
        {"exactly the minimum of 30 untracked minutes", 21, 30, 180.0, 18, true},
        {"the end-of-day review switched off", 22, 31, 180.0, 18, false, false},
    };
    make_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->lock()->settings.nudge.end_of_day_enabled = c.end_of_day_enabled;
        samples("Mail", berlin_at(2026, 12, c.day, 13), c.untracked);
        entry("done-" + std::to_string(c.day), berlin_at(2026, 12, c.day, 11), berlin_at(2026, 12, c.day, 12));
        idle_ = c.idle;
        const UtcDateTime now = berlin_at(2026, 12, c.day, c.hour);
        nudge::tick_at(state_, now);
        ASSERT_EQ(active().has_value(), c.shown);
        if (!c.shown) continue;
        EXPECT_EQ(active()->kind, NudgeKind::endOfDayReview);
        ASSERT_TRUE(active()->review);
        EXPECT_EQ(active()->review->untracked_minutes, c.untracked);
        EXPECT_EQ(active()->review->block_count, 1);
        EXPECT_EQ(state_->runtime().nudge.last_review_date, now);
        // Answered, the same local day asks no second time.
        ASSERT_TRUE(nudge::act_at(state_, active()->id, NudgeAction::close, now));
        state_->update_runtime([](auto& r) { r.nudge.snoozed_until.reset(); });
        nudge::tick_at(state_, plus_seconds(now, 3600));
        EXPECT_FALSE(active());
    }
}

TEST_F(NudgeTest, EndOfDayReviewCountsTheActivityBeforeTheDaysFirstEntry) {
    const struct {
        const char* name;
        unsigned day;  // of December 2026
        bool with_entry;  // 11:00 to 12:00
        int morning;      // untracked minutes of activity from 09:00
        int afternoon;    // untracked minutes of activity from 13:00
        std::int32_t untracked;
        std::int32_t blocks;
    } cases[] = {
        {"a day without any entry", 14, false, 0, 31, 31, 1},
        {"the morning before the first entry", 15, true, 20, 15, 35, 2},
        {"only the morning", 16, true, 40, 0, 40, 1},
    };
    make_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.with_entry) {
            entry("done-" + std::to_string(c.day), berlin_at(2026, 12, c.day, 11), berlin_at(2026, 12, c.day, 12));
        }
        samples("Code", berlin_at(2026, 12, c.day, 9), c.morning);
        samples("Mail", berlin_at(2026, 12, c.day, 13), c.afternoon);
        idle_ = 180.0;
        const UtcDateTime now = berlin_at(2026, 12, c.day, 18);
        nudge::tick_at(state_, now);
        ASSERT_TRUE(active());
        ASSERT_TRUE(active()->review);
        EXPECT_EQ(active()->review->untracked_minutes, c.untracked);
        EXPECT_EQ(active()->review->block_count, c.blocks);
        ASSERT_TRUE(nudge::act_at(state_, active()->id, NudgeAction::close, now));
        state_->update_runtime([](auto& r) { r.nudge.snoozed_until.reset(); });
    }
}

TEST_F(NudgeTest, EndOfDayReviewCountsTheTimeTrackedAfterMidnightByAnEntryStartedTheDayBefore) {
    const struct {
        const char* name;
        unsigned day;  // of December 2026; the entry runs from 23:00 the day before to 01:00
        int after_midnight;  // minutes of activity from 00:00, inside the entry
        int afternoon;       // untracked minutes of activity from 13:00
        std::optional<std::int32_t> untracked;  // the review's minutes; none: no review
    } cases[] = {
        {"the night's work tracked, 31 afternoon minutes not", 15, 60, 31, 31},
        {"only the night's tracked work", 16, 40, 0, std::nullopt},
    };
    make_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        entry("night-" + std::to_string(c.day), berlin_at(2026, 12, c.day - 1, 23), berlin_at(2026, 12, c.day, 1));
        samples("Code", berlin_at(2026, 12, c.day, 0), c.after_midnight);
        samples("Mail", berlin_at(2026, 12, c.day, 13), c.afternoon);
        idle_ = 180.0;
        const UtcDateTime now = berlin_at(2026, 12, c.day, 18);
        nudge::tick_at(state_, now);
        ASSERT_EQ(active().has_value(), c.untracked.has_value());
        if (!c.untracked) continue;
        ASSERT_TRUE(active()->review);
        EXPECT_EQ(active()->review->untracked_minutes, *c.untracked);
        EXPECT_EQ(active()->review->block_count, 1);
        ASSERT_TRUE(nudge::act_at(state_, active()->id, NudgeAction::close, now));
        state_->update_runtime([](auto& r) { r.nudge.snoozed_until.reset(); });
    }
}

TEST_F(NudgeTest, DayStartComesOnceOnTheFirstWakeOfAWorkingDay) {
    make_state();
    recent_project();
    nudge::day_start_at(state_, berlin_at(2026, 12, 19, 9));
    EXPECT_FALSE(active()) << "Saturday";

    state_->lock()->work.working_since = kMonday10;
    nudge::day_start_at(state_, kMonday10);
    ASSERT_TRUE(active());
    EXPECT_EQ(active()->kind, NudgeKind::dayStart);
    EXPECT_FALSE(working_since());
    EXPECT_EQ(state_->runtime().nudge.last_day_start_date, kMonday10);
    ASSERT_TRUE(nudge::act_at(state_, active()->id, NudgeAction::timeout, kMonday10));
    state_->update_runtime([](auto& r) { r.nudge.snoozed_until.reset(); });

    nudge::day_start_at(state_, berlin_at(2026, 12, 14, 15));
    EXPECT_FALSE(active()) << "a second wake the same local day";
    nudge::day_start_at(state_, berlin_at(2026, 12, 15, 9));
    EXPECT_TRUE(active()) << "the next working day";
}

TEST_F(NudgeTest, DayStartIsShownOnlyWhenNothingStandsInTheWay) {
    const struct {
        const char* name;
        std::function<void(NudgeTest&)> arrange;
        bool shown = false;
    } cases[] = {
        {"nothing in the way", [](NudgeTest&) {}, true},
        {"nudges off", [](NudgeTest& t) { t.state_->lock()->settings.nudge.enabled = false; }},
        {"a timer runs", [](NudgeTest& t) { t.entry("running", plus_seconds(kMonday10, -600), std::nullopt); }},
        {"muted", [](NudgeTest& t) { t.state_->update_runtime([](auto& r) { r.nudge.muted_until = berlin_at(2026, 12, 15, 0); }); }},
        {"snoozed", [](NudgeTest& t) { t.state_->update_runtime([](auto& r) { r.nudge.snoozed_until = berlin_at(2026, 12, 14, 11); }); }},
        {"an idle prompt waits",
         [](NudgeTest& t) { t.state_->lock()->work.pending_idle_recovery = snapshot::PendingIdleRecovery{}; }},
        {"an evaluation runs", [](NudgeTest& t) { t.state_->lock()->work.nudge_in_flight = true; }},
        {"the user works in the panel",
         [](NudgeTest&) {
             auto surface = std::make_shared<RecordingSurface>();
             surface->engaged = true;
             alerts::install_surface(surface);
         }},
        {"the recent project archived", [](NudgeTest& t) { t.sqlite("UPDATE project SET is_active = 0"); }},
        {"the recent project's client archived", [](NudgeTest& t) { t.sqlite("UPDATE client SET is_active = 0"); }},
    };
    each_case_with_recent(cases, [&](const auto& c) {
        c.arrange(*this);
        nudge::day_start_at(state_, kMonday10);
        EXPECT_EQ(active().has_value(), c.shown);
        EXPECT_EQ(state_->runtime().nudge.last_day_start_date.has_value(), c.shown);
        alerts::install_surface(nullptr);
        (void)store().delete_entry("running", true);
        sqlite("UPDATE project SET is_active = 1");
        sqlite("UPDATE client SET is_active = 1");
    });
}

// Working from 22:00 to 06:00, the hours after midnight belong to the night's working day: a wake
// in them makes no second day start for that night, and the next night has its own.
TEST_F(NudgeTest, DayStartOfAWorkingDayPastMidnightComesOncePerNight) {
    const struct {
        const char* name;
        UtcDateTime first;   // the day start shown
        UtcDateTime second;  // a later wake
        bool again;
    } cases[] = {
        {"Monday 22:30, then Tuesday 02:00 of the same night", berlin_at(2026, 12, 14, 22, 30),
         berlin_at(2026, 12, 15, 2), false},
        {"Tuesday 02:00 (Monday's night), then Tuesday 22:30", berlin_at(2026, 12, 15, 2),
         berlin_at(2026, 12, 15, 22, 30), true},
        {"Monday 23:00, then Monday 23:30", berlin_at(2026, 12, 14, 23), berlin_at(2026, 12, 14, 23, 30), false},
    };
    settings_.nudge.work_start_hour = 22;
    settings_.nudge.work_end_hour = 6;
    each_case_with_recent(cases, [&](const auto& c) {
        nudge::day_start_at(state_, c.first);
        ASSERT_TRUE(active());
        ASSERT_TRUE(nudge::act_at(state_, active()->id, NudgeAction::timeout, c.first));
        state_->update_runtime([](auto& r) { r.nudge.snoozed_until.reset(); });
        nudge::day_start_at(state_, c.second);
        EXPECT_EQ(active().has_value(), c.again);
    });
}

TEST_F(NudgeTest, AnswersForANudgeNoLongerShownAreIgnored) {
    make_state();
    rerud::base::log::Capture capture;
    const std::string id = show(NudgeKind::forgotToStart, "Code", kMonday10);
    EXPECT_TRUE(nudge::act_at(state_, "unknown", NudgeAction::later, kMonday10));
    EXPECT_TRUE(active()) << "another id leaves the nudge";
    EXPECT_TRUE(nudge::act_at(state_, id, NudgeAction::later, kMonday10));
    EXPECT_TRUE(nudge::act_at(state_, id, NudgeAction::track, kMonday10));
    EXPECT_FALSE(active());
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(lines_with(capture, "stale nudge answer ignored (unknown)").size(), 1u);
    EXPECT_EQ(lines_with(capture, "stale nudge answer ignored (" + id + ")").size(), 1u);
}

TEST_F(NudgeTest, ThreeLaterAnswersForOneApplicationSilenceIt) {
    settings_.nudge.snooze_minutes = 0;
    make_state();
    recent_project(true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(state_->runtime().nudge.suppressed_apps.empty()) << i;
        const UtcDateTime at = plus_seconds(kMonday10, i * 3600.0);
        ASSERT_TRUE(nudge::act_at(state_, show(NudgeKind::forgotToStart, "Code", at), NudgeAction::later, at));
        EXPECT_EQ(state_->runtime().nudge.snoozed_until, plus_seconds(at, 60)) << "snooze 0 is one minute";
    }
    EXPECT_EQ(state_->runtime().nudge.suppressed_apps, std::vector<std::string>{"Code"});
    EXPECT_EQ(state_->runtime().nudge.ignore_counts.at("Code"), 3);

    const UtcDateTime since = berlin_at(2026, 12, 14, 14);
    samples("Code", since, 15);
    state_->lock()->work.working_since = since;
    nudge::tick_at(state_, plus_seconds(since, 900));
    EXPECT_FALSE(active()) << "no fourth nudge for Code";
}

// A working day that runs past midnight is muted to its end hour, its night's early hours being
// part of it; the tick keeps the mute where the answer set it.
TEST_F(NudgeTest, MuteTodayLastsUntilTheNextLocalMidnightOrTheEndOfAWorkingDayPastIt) {
    const struct {
        const char* name;
        UtcDateTime now;
        UtcDateTime until;
        int start_hour = 8;
        int end_hour = 19;
    } cases[] = {
        {"23:30 in winter", berlin_at(2026, 12, 14, 23, 30), utc(2026, 12, 14, 23)},
        {"23:30 before a 23-hour day (spring change)", berlin_at(2026, 3, 28, 23, 30), utc(2026, 3, 28, 23)},
        {"the evening before the autumn change", berlin_at(2026, 10, 24, 23, 30), utc(2026, 10, 24, 22)},
        {"the morning of the autumn change (a 25-hour day)", berlin_at(2026, 10, 25, 8), utc(2026, 10, 25, 23)},
        {"8 to 0: the day ends at midnight", berlin_at(2026, 12, 14, 23, 30), utc(2026, 12, 14, 23), 8, 0},
        {"22 to 6: Monday 23:00, Monday's night", berlin_at(2026, 12, 14, 23), berlin_at(2026, 12, 15, 6), 22, 6},
        {"22 to 6: Tuesday 02:00, still Monday's night", berlin_at(2026, 12, 15, 2), berlin_at(2026, 12, 15, 6), 22, 6},
        {"8 to 8: a whole day from 08:00", berlin_at(2026, 12, 14, 20), berlin_at(2026, 12, 15, 8), 8, 8},
    };
    make_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->lock()->settings.nudge.work_start_hour = c.start_hour;
        state_->lock()->settings.nudge.work_end_hour = c.end_hour;
        ASSERT_TRUE(nudge::act_at(state_, show(NudgeKind::dayStart, std::nullopt, c.now), NudgeAction::muteToday, c.now));
        EXPECT_EQ(state_->runtime().nudge.muted_until, c.until);
        nudge::tick_at(state_, plus_seconds(c.now, 1800));
        EXPECT_EQ(state_->runtime().nudge.muted_until, c.until) << "kept by the tick";
    }
}

TEST_F(NudgeTest, TrackStartsTheSuggestedTimerAtTheUntrackedStartTitledWithTheApplication) {
    make_state();
    const ipc::NudgeSuggestion suggestion{"c1", "p1", "Website"};
    state_->lock()->work.working_since = kMonday10;
    ASSERT_TRUE(nudge::act_at(state_, show(NudgeKind::forgotToStart, "Code", kMonday10, suggestion), NudgeAction::track,
                              plus_seconds(kMonday10, 900)));
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].project_id, "p1");
    EXPECT_EQ(started_[0].description, "Code");
    EXPECT_EQ(started_[0].start_at, kMonday10);
    EXPECT_FALSE(working_since());

    start_error_ = "The project no longer exists.";
    const auto failed =
        nudge::act_at(state_, show(NudgeKind::dayStart, std::nullopt, kMonday10, suggestion), NudgeAction::track, kMonday10);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The project no longer exists.");
    EXPECT_EQ(started_.back().description, "Website") << "the project's name without an application";
    EXPECT_EQ(failures_, std::vector<std::string>{"timer.error.startFailed: The project no longer exists."});
}

// A forgot-to-start nudge can wait for its answer long after it was shown (a panel card, a
// notification the daemon keeps): "Track" then books the stretch of untracked work going on, and
// one that an absence or a sleep ended is not booked across the time nobody worked.
TEST_F(NudgeTest, TrackAfterTheStretchEndedStartsWithTheStretchGoingOn) {
    const UtcDateTime shown = plus_seconds(kMonday10, 600);
    const UtcDateTime back = berlin_at(2026, 12, 14, 12);
    const struct {
        const char* name;
        std::function<void(const nudge::StatePtr&)> meanwhile;
        UtcDateTime answered;
        UtcDateTime start;
    } cases[] = {
        {"answered in the stretch it was made for, after a pause",
         [&](const nudge::StatePtr& state) {
             idle_ = 600.0;
             nudge::tick_at(state, plus_seconds(shown, 600));
         },
         plus_seconds(shown, 660), kMonday10},
        {"away, then back at work for a while",
         [&](const nudge::StatePtr& state) {
             idle_ = 900.0;
             nudge::tick_at(state, plus_seconds(shown, 900));
             idle_ = 0.0;
             nudge::tick_at(state, back);
         },
         plus_seconds(back, 300), back},
        {"away, answered on the way back",
         [&](const nudge::StatePtr& state) {
             idle_ = 900.0;
             nudge::tick_at(state, plus_seconds(shown, 900));
         },
         back, back},
        // The wake of a sleep as long as an absence ends the stretch as it is reported.
        {"asleep from 10:15 to 12:00, answered after the wake",
         [&](const nudge::StatePtr& state) { state->lock()->work.working_since.reset(); },
         plus_seconds(back, 60), plus_seconds(back, 60)},
    };
    make_state();
    recent_project();
    samples("Code", kMonday10, 11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto inner = state_->lock();
            inner->work.active_nudge.reset();
            inner->work.working_since = kMonday10;
        }
        state_->update_runtime([](core::settings::PersistedRuntime& runtime) { runtime.nudge.last_shown_at.reset(); });
        idle_ = 0.0;
        nudge::tick_at(state_, shown);
        const auto made = active();
        ASSERT_TRUE(made);
        ASSERT_EQ(made->untracked_start, kMonday10);

        c.meanwhile(state_);
        started_.clear();
        ASSERT_TRUE(nudge::act_at(state_, made->id, NudgeAction::track, c.answered));
        ASSERT_EQ(started_.size(), 1u);
        EXPECT_EQ(started_[0].start_at, c.start);
        EXPECT_FALSE(working_since());
    }
}

// The day-start nudge opens the day's first stretch of work, which begins within an absence's
// length of the wake: answered while it goes on, the timer starts at the wake; answered after an
// absence or a sleep, or after nobody worked for that long since the wake, it does not book it.
TEST_F(NudgeTest, TrackFromTheDayStartAfterAnAbsenceStartsWithTheStretchGoingOn) {
    const UtcDateTime wake = kMonday10;
    const auto at = [&](double seconds) { return plus_seconds(wake, seconds); };
    const auto tick = [&](double idle, double seconds) {
        idle_ = idle;
        nudge::tick_at(state_, at(seconds));
    };
    const struct {
        const char* name;
        std::function<void()> meanwhile;
        UtcDateTime answered;
        UtcDateTime start;
    } cases[] = {
        {"answered at once", [] {}, at(10), wake},
        {"after an hour at work", [&] { tick(0, 60); }, at(3600), wake},
        {"at work after ten minutes of coffee", [&] { tick(0, 600); }, at(3600), wake},
        {"at work, away, back at work",
         [&] {
             tick(0, 60);
             tick(900, 1000);
             tick(0, 7200);
         },
         at(7500), at(7200)},
        // The wake of a sleep as long as an absence ends the stretch as it is reported.
        {"at work, asleep, answered after the wake",
         [&] {
             tick(0, 60);
             state_->lock()->work.working_since.reset();
         },
         at(10'800), at(10'800)},
        {"nobody at work for twenty minutes since the wake", [] {}, at(1200), at(1200)},
        // An idle source that cannot tell says nothing about an absence: the stretch is the wake's.
        {"the idle time unknown",
         [&] {
             idle_ = std::nullopt;
             nudge::tick_at(state_, at(60));
             nudge::tick_at(state_, at(1200));
         },
         at(1800), wake},
    };
    make_state();
    recent_project();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->lock()->work.active_nudge.reset();
        state_->update_runtime([](core::settings::PersistedRuntime& runtime) {
            runtime.nudge.last_day_start_date.reset();
            runtime.nudge.last_shown_at.reset();
        });
        nudge::day_start_at(state_, wake);
        const auto made = active();
        ASSERT_TRUE(made);
        ASSERT_EQ(made->kind, NudgeKind::dayStart);

        c.meanwhile();
        started_.clear();
        ASSERT_TRUE(nudge::act_at(state_, made->id, NudgeAction::track, c.answered));
        ASSERT_EQ(started_.size(), 1u);
        EXPECT_EQ(started_[0].start_at, c.start);
        EXPECT_FALSE(working_since());
    }
}

// Time the user booked while the nudge waited (an entry added in the main window or the day
// review) is not booked a second time by the timer "Track" starts: it begins at the end of the
// latest entry of today, as the nudge's own start did when it was made.
TEST_F(NudgeTest, TrackStartsAfterTheEntriesBookedWhileTheNudgeWaited) {
    hooks_.latest_end_since = [](const nudge::StatePtr& state, UtcDateTime from, UtcDateTime now) {
        return timers::latest_end_since(*state, from, now);
    };
    nudge::install_hooks(hooks_);
    const ipc::NudgeSuggestion suggestion{"c1", "p1", "Website"};
    const UtcDateTime monday_late = berlin_at(2026, 12, 14, 23, 35);
    const struct {
        const char* name;
        NudgeKind kind;
        UtcDateTime untracked_start;
        std::optional<std::pair<UtcDateTime, UtcDateTime>> booked;
        UtcDateTime answered;
        UtcDateTime start;
    } cases[] = {
        {"nothing booked since", NudgeKind::forgotToStart, kMonday10,
         std::pair(plus_seconds(kMonday10, -3600), plus_seconds(kMonday10, -600)), plus_seconds(kMonday10, 1800),
         kMonday10},
        {"part of the stretch booked", NudgeKind::forgotToStart, kMonday10,
         std::pair(kMonday10, plus_seconds(kMonday10, 900)), plus_seconds(kMonday10, 1800),
         plus_seconds(kMonday10, 900)},
        {"the morning booked after the day start", NudgeKind::dayStart, kMonday10,
         std::pair(kMonday10, plus_seconds(kMonday10, 600)), plus_seconds(kMonday10, 700),
         plus_seconds(kMonday10, 600)},
        {"an entry that ends later than now", NudgeKind::forgotToStart, kMonday10,
         std::pair(kMonday10, plus_seconds(kMonday10, 3600)), plus_seconds(kMonday10, 1800),
         plus_seconds(kMonday10, 1800)},
        {"a stretch from before midnight, nothing booked today", NudgeKind::forgotToStart, monday_late, std::nullopt,
         plus_seconds(monday_late, 2400), monday_late},
        {"a stretch from before midnight, an entry booked after it", NudgeKind::forgotToStart,
         berlin_at(2026, 12, 14, 23, 30), std::pair(berlin_at(2026, 12, 15, 0), berlin_at(2026, 12, 15, 0, 30)),
         berlin_at(2026, 12, 15, 0, 40), berlin_at(2026, 12, 15, 0, 30)},
    };
    make_state();
    const std::string project_id = project("Website");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)store().delete_entry("booked", true);
        if (c.booked) entry("booked", c.booked->first, c.booked->second, project_id);
        state_->lock()->work.working_since = c.kind == NudgeKind::forgotToStart ? std::optional(c.untracked_start)
                                                                                : std::nullopt;
        started_.clear();
        ASSERT_TRUE(nudge::act_at(state_, show(c.kind, std::nullopt, c.untracked_start, suggestion), NudgeAction::track,
                                  c.answered));
        ASSERT_EQ(started_.size(), 1u);
        EXPECT_EQ(started_[0].start_at, c.start);
    }
}

TEST_F(NudgeTest, ReviewOpensTodayOnTheReviewSectionOrElseThePanel) {
    make_state();
    auto surface = std::make_shared<RecordingSurface>();
    alerts::install_surface(surface);
    ASSERT_TRUE(nudge::act_at(state_, show(NudgeKind::endOfDayReview, std::nullopt, kMonday10), NudgeAction::track,
                              kMonday10));
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], (ipc::MainNavigation{ipc::MainPage::heute, std::nullopt, "review"}));
    EXPECT_TRUE(surface->ensured_reasons().empty());

    open_error_ = "no display";
    rerud::base::log::Capture capture;
    ASSERT_TRUE(nudge::act_at(state_, show(NudgeKind::forgotToStart, "Code", kMonday10), NudgeAction::review, kMonday10));
    EXPECT_EQ(surface->ensured_reasons(), std::vector<ipc::OpenReason>{ipc::OpenReason::nudge});
    EXPECT_EQ(lines_with(capture, "day review: main window failed (no display), opening the panel").size(), 1u);
}

TEST_F(NudgeTest, AiSessionAnswersBookTheChosenSpanAndCloseTheReview) {
    const UtcDateTime start = berlin_at(2026, 12, 14, 9);
    const UtcDateTime end = berlin_at(2026, 12, 14, 10, 30);
    const struct {
        const char* name;
        std::int64_t active;
        NudgeAction action;
        std::optional<UtcDateTime> end_after;  // none: deleted
        bool review_open_after;
    } cases[] = {
        {"track with 30 of 90 active minutes books 30", 30, NudgeAction::track, plus_seconds(start, 1800), false},
        {"track with 0 active minutes keeps the wall clock", 0, NudgeAction::track, end, false},
        {"bookWallclock keeps the entry", 30, NudgeAction::bookWallclock, end, false},
        {"discard deletes the entry", 30, NudgeAction::discard, std::nullopt, false},
        {"later leaves the review open", 30, NudgeAction::later, end, true},
    };
    make_state();
    const std::string project_id = project("Agents");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)store().delete_entry("ai-1", true);
        entry("ai-1", start, end, project_id);
        const std::string shown_id = show(NudgeKind::forgotToStart, "Code", start);
        nudge::review_ai_session_at(
            state_,
            {"ai-1", store().project_with_client(project_id).value(), project_id, "Agents", 90, c.active, start, end},
            end);
        ASSERT_TRUE(active());
        ASSERT_NE(active()->id, shown_id) << "the AI-session nudge replaces the one shown";
        EXPECT_EQ(active()->ai_session->choice_available, c.active > 0);
        EXPECT_EQ(sqlite("SELECT count(*) FROM open_ai_review"), "1");

        ASSERT_TRUE(nudge::act_at(state_, active()->id, c.action, end));
        const auto stored = store().get_entry("ai-1").value();
        EXPECT_EQ(stored.has_value(), c.end_after.has_value());
        if (stored && c.end_after) {
            EXPECT_EQ(stored->end_time, c.end_after);
        }
        EXPECT_EQ(sqlite("SELECT count(*) FROM open_ai_review"), c.review_open_after ? "1" : "0");
        EXPECT_FALSE(state_->runtime().nudge.snoozed_until) << "an AI-session answer snoozes no other nudge";
        sqlite("DELETE FROM open_ai_review");
    }
}

// The answer may come long after the session ended: an entry the user has changed since is booked
// only when the active end still lies inside it, and otherwise keeps what the user gave it.
// The session's entry deleted elsewhere while its nudge was shown: every answer that books or
// discards it finds nothing left to do and succeeds.
TEST_F(NudgeTest, AnswersForAnAiSessionWhoseEntryWasDeletedSucceed) {
    const UtcDateTime start = berlin_at(2026, 12, 14, 9);
    const UtcDateTime end = berlin_at(2026, 12, 14, 10, 30);
    make_state();
    const std::string project_id = project("Agents");
    for (const NudgeAction action : {NudgeAction::discard, NudgeAction::bookActive, NudgeAction::track}) {
        SCOPED_TRACE(core::record::name_of(action));
        entry("ai-1", start, end, project_id);
        nudge::review_ai_session_at(
            state_,
            {"ai-1", store().project_with_client(project_id).value(), project_id, "Agents", 90, 30, start, end},
            end);
        ASSERT_TRUE(active());
        ASSERT_TRUE(store().delete_entry("ai-1", true));
        const auto answered = nudge::act_at(state_, active()->id, action, end);
        EXPECT_TRUE(answered) << (answered ? "" : answered.error());
        EXPECT_FALSE(active());
    }
}

TEST_F(NudgeTest, BookingTheActiveMinutesLeavesAnEntryAloneWhoseSpanNoLongerHoldsTheActiveEnd) {
    const UtcDateTime start = berlin_at(2026, 12, 14, 9);
    const UtcDateTime end = berlin_at(2026, 12, 14, 10, 30);
    const struct {
        const char* name;
        std::int64_t active;
        NudgeAction action;
        UtcDateTime edited_start, edited_end;  // as the user left the entry before answering
        UtcDateTime start_after, end_after;
    } cases[] = {
        {"the start moved past the active end", 30, NudgeAction::track, berlin_at(2026, 12, 14, 9, 45), end,
         berlin_at(2026, 12, 14, 9, 45), end},
        {"the end moved before the active end", 30, NudgeAction::bookActive, start, berlin_at(2026, 12, 14, 9, 20),
         start, berlin_at(2026, 12, 14, 9, 20)},
        {"no active minutes", 0, NudgeAction::bookActive, start, end, start, end},
        {"the active end still inside", 30, NudgeAction::bookActive, berlin_at(2026, 12, 14, 9, 10), end,
         berlin_at(2026, 12, 14, 9, 10), berlin_at(2026, 12, 14, 9, 30)},
    };
    make_state();
    const std::string project_id = project("Agents");
    const std::string client_id = store().project_with_client(project_id).value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)store().delete_entry("ai-1", true);
        entry("ai-1", start, end, project_id);
        nudge::review_ai_session_at(state_, {"ai-1", client_id, project_id, "Agents", 90, c.active, start, end}, end);
        ASSERT_TRUE(active());
        ASSERT_TRUE(store().update_entry(
            "ai-1", storage::EntryUpdate{client_id, project_id, "agent work", std::nullopt, c.edited_start, c.edited_end, true, false},
            end));

        ASSERT_TRUE(nudge::act_at(state_, active()->id, c.action, end));
        const auto stored = store().get_entry("ai-1").value();
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->start_time, c.start_after);
        EXPECT_EQ(stored->end_time, c.end_after);
        EXPECT_EQ(sqlite("SELECT count(*) FROM open_ai_review"), "0");
        sqlite("DELETE FROM open_ai_review");
    }
}

}  // namespace
}  // namespace rure::app::orchestrator::testing
