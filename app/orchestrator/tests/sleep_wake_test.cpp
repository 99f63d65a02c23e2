// Sleep and wake: the wake checkpoint over the real store, the power-event sink, and the
// monitor against python3-dbusmock's logind template on a private bus, whose PrepareForSleep
// writes a heartbeat.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/orchestrator/sleep_wake.hpp>
#include <rure/platform/threads.hpp>

#include "bus_peer.hpp"
#include "thread_faults.hpp"
#include "timers_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace std::chrono_literals;
using namespace orchestrator::testing;

class SleepWake : public TimerTest {
protected:
    // A fresh state whose idle detection asks after five minutes.
    void fresh_with_idle_detection() {
        TearDown();
        SetUp();
        auto locked = state_->lock();
        locked->settings.idle.detection_enabled = true;
        locked->settings.idle.timeout_minutes = 5;
    }

    // The machine wakes after a sleep of `slept` seconds from 10:10 and, when `start_again` is
    // set, the user then starts `project_id` again; five minutes later the prompt is answered.
    // The id of the timer started again, else the empty text.
    std::string wake_from_ten_past_ten(double slept, bool start_again, const std::string& project_id) {
        const auto wake = utc(2026, 3, 2, 10, 10).plus(static_cast<std::int64_t>(slept)).value();
        set_now(wake);
        timers::on_power_event(state_, wake, slept);
        std::string again;
        if (start_again) {
            timers::TimerStartRequest request;
            request.project_id = project_id;
            const auto started = timers::start_timer(state_, request);
            EXPECT_TRUE(started) << started.error();
            if (started) again = *started;
        }
        set_now(wake.plus(300).value());
        return again;
    }

    // After the answer, the rest of the night is asked about as after any sleep when `asked`:
    // a recovery prompt shown with `entry_id` alone, stopped at the sleep's start at 10:10, and
    // continuing from there counts the night, as the user now asks. Otherwise nothing is asked.
    void expect_the_night_asked(bool asked, const std::string& entry_id) {
        const auto recovery = state_->lock()->work.pending_recovery;
        EXPECT_EQ(recovery.has_value(), asked);
        if (!recovery) return;
        ASSERT_EQ(recovery->orphans.size(), 1u);
        EXPECT_EQ(recovery->orphans[0].entry_id, entry_id);
        EXPECT_EQ(recovery->orphans[0].last_heartbeat, utc(2026, 3, 2, 10, 10));
        EXPECT_EQ(calls().back(), "show recovery");
        ASSERT_TRUE(timers::resolve_recovery(state_, recovery->id, storage::RecoveryChoice::resume));
        EXPECT_TRUE(entry(entry_id).is_running);
    }
};

TEST_F(SleepWake, AShortSleepChangesNothingAndLogsNothing) {
    const auto timer = running(project(), utc(2026, 3, 2, 9, 0));
    timers::on_power_event(state_, utc(2026, 3, 2, 10, 0), 60);
    timers::on_power_event(state_, utc(2026, 3, 2, 10, 0), 90);
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_TRUE(logged("woke after").empty());
    EXPECT_FALSE(state_->lock()->work.pending_recovery);
}

TEST_F(SleepWake, AfterTwoHoursEveryTimerStopsAtTheSleepStartOrItsOlderHeartbeat) {
    const auto id = project();
    const auto recent = running(id, utc(2026, 3, 2, 7, 0));
    const auto older = running(id, utc(2026, 3, 2, 6, 0));
    const auto silent = running(id, utc(2026, 3, 2, 7, 30));
    // The sleep began at 08:00: a heartbeat after it moves back to it.
    plant_heartbeat(recent, utc(2026, 3, 2, 7, 59, 50));
    plant_heartbeat(older, utc(2026, 3, 2, 7, 30));
    plant_heartbeat(silent, std::nullopt);
    timers::on_power_event(state_, utc(2026, 3, 2, 10, 0), 7200);
    EXPECT_EQ(entry(recent).end_time, utc(2026, 3, 2, 7, 59, 50));
    EXPECT_EQ(entry(older).end_time, utc(2026, 3, 2, 7, 30));
    EXPECT_EQ(entry(silent).end_time, utc(2026, 3, 2, 7, 30));
    EXPECT_EQ(pending_entries().size(), 3u);
    EXPECT_EQ(logged("woke after 7200 s with 3 running timer(s)").size(), 1u);
    EXPECT_EQ(calls().back(), "show recovery");
}

// The wake can be reported late: the poller sees it up to its interval after the machine woke,
// and the wake's thread waits for the timer guard behind a start. A timer that began after the
// sleep began was started after the machine woke; it never ran across the sleep and keeps
// running, while the one from before the sleep stops at its heartbeat.
TEST_F(SleepWake, ATimerStartedAfterTheWakeKeepsRunningWhenTheWakeIsReportedLate) {
    struct Case {
        const char* name;
        UtcDateTime started;
        UtcDateTime reported_at;
        double slept_seconds;
    };
    const std::vector<Case> cases = {
        {"started before the poller saw the wake", utc(2026, 3, 2, 10, 0, 2), utc(2026, 3, 2, 10, 0, 4), 7200},
        {"started before the wake's thread ran", utc(2026, 3, 2, 10, 0, 2), utc(2026, 3, 2, 10, 0, 0), 7200},
        {"started inside the reported sleep", utc(2026, 3, 2, 8, 5), utc(2026, 3, 2, 10, 0, 0), 7200},
    };
    const auto id = project();
    std::size_t woken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->lock()->work.pending_recovery.reset();
        const auto across = running(id, utc(2026, 3, 2, 7, 0));
        plant_heartbeat(across, utc(2026, 3, 2, 7, 59, 50));
        const auto fresh = running(id, c.started);
        plant_heartbeat(fresh, c.started);
        timers::on_power_event(state_, c.reported_at, c.slept_seconds);
        EXPECT_FALSE(entry(across).is_running);
        EXPECT_EQ(entry(across).end_time, utc(2026, 3, 2, 7, 59, 50));
        EXPECT_TRUE(entry(fresh).is_running);
        EXPECT_EQ(entry(fresh).last_heartbeat, c.started);
        EXPECT_EQ(pending_entries(), (std::vector<std::string>{across}));
        // The line counts the timers the wake stopped, not those it left running.
        EXPECT_EQ(logged("woke after 7200 s with 1 running timer(s)").size(), ++woken);
    }
}

// A timer started at 11:30, and the clock set back from 12:00 to 10:00: its start lies ahead of
// the clock, and the machine sleeps from 10:30 to 18:30. Its heartbeat, written on the clock set
// back before the sleep (the last one of the heartbeat thread, or the one the announcement
// writes a moment after the sleep is measured from), tells that it ran across the sleep, unlike a
// timer started after the wake: it stops, at its start, and is asked about, where running on it
// would book the night.
TEST_F(SleepWake, ATimerStartedAheadOfAClockSetBackStopsAfterASleepAndIsAskedAbout) {
    struct Case {
        const char* name;
        UtcDateTime heartbeat;
    };
    const std::vector<Case> cases = {
        {"the heartbeat thread's", utc(2026, 3, 2, 10, 29, 50)},
        {"the announcement's", utc(2026, 3, 2, 10, 30, 0).plus(0, 200'000'000).value()},
    };
    const auto id = project();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state_->lock()->work.pending_recovery.reset();
        const UtcDateTime started = utc(2026, 3, 2, 11, 30);
        const auto timer = running(id, started);
        plant_heartbeat(timer, c.heartbeat);
        set_now(utc(2026, 3, 2, 18, 30));
        timers::on_power_event(state_, utc(2026, 3, 2, 18, 30), 28'800);
        EXPECT_FALSE(entry(timer).is_running);
        EXPECT_EQ(entry(timer).end_time, started);
        EXPECT_EQ(entry(timer).duration, 0);
        EXPECT_EQ(pending_entries(), (std::vector<std::string>{timer}));
        const auto answered = state_->lock()->work.pending_recovery;
        ASSERT_TRUE(answered);
        EXPECT_EQ(calls().back(), "show recovery");
        ASSERT_TRUE(timers::resolve_recovery(state_, answered->id, storage::RecoveryChoice::discard));
    }
}

// With only a timer started after the wake there is nothing to freeze during an installation:
// no checkpoint holds back its heartbeats.
TEST_F(SleepWake, DuringAnInstallationATimerStartedAfterTheWakeSetsNoCheckpoint) {
    const auto fresh = running(project(), utc(2026, 3, 2, 10, 0, 2));
    plant_heartbeat(fresh, utc(2026, 3, 2, 10, 0, 2));
    timers::lock_guard()->install_running = true;
    timers::on_power_event(state_, utc(2026, 3, 2, 10, 0, 4), 7200);
    EXPECT_TRUE(entry(fresh).is_running);
    EXPECT_EQ(entry(fresh).last_heartbeat, utc(2026, 3, 2, 10, 0, 2));
    EXPECT_FALSE(timers::lock_guard()->sleep_checkpoint);
}

TEST_F(SleepWake, DuringAnInstallationTheHeartbeatsAreFrozenAtTheSleepStartInsteadOfAPrompt) {
    const auto timer = running(project(), utc(2026, 3, 2, 7, 0));
    plant_heartbeat(timer, utc(2026, 3, 2, 9, 59));
    timers::lock_guard()->install_running = true;
    timers::on_power_event(state_, utc(2026, 3, 2, 10, 0), 7200);
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).last_heartbeat, utc(2026, 3, 2, 8, 0));
    EXPECT_TRUE(timers::lock_guard()->sleep_checkpoint);
    EXPECT_FALSE(state_->lock()->work.pending_recovery);

    // The frozen heartbeat stays; a failed installation then finds the timer as an orphan.
    set_now(utc(2026, 3, 2, 10, 5));
    timers::heartbeat(state_);
    EXPECT_EQ(entry(timer).last_heartbeat, utc(2026, 3, 2, 8, 0));
    timers::end_install(state_, timers::InstallToken{});
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 8, 0));
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{timer}));
    EXPECT_EQ(calls().back(), "show recovery");
    const auto flags = timers::lock_guard().flags();
    EXPECT_FALSE(flags.install_running);
    EXPECT_FALSE(flags.sleep_checkpoint);
}

// A live agent session's timer is its session's to end: a sleep stops only the user's timers,
// at once or, during an installation, once it failed.
TEST_F(SleepWake, ASleepLeavesTheTimerOfALiveAgentSessionRunning) {
    std::size_t woken = 0;
    for (const bool installing : {false, true}) {
        SCOPED_TRACE(installing ? "during an installation" : "without one");
        TearDown();
        SetUp();
        const auto id = project();
        const auto user = running(id, utc(2026, 3, 2, 7, 0));
        const auto agent = running(id, utc(2026, 3, 2, 7, 10));
        plant_heartbeat(user, utc(2026, 3, 2, 7, 59, 50));
        plant_heartbeat(agent, utc(2026, 3, 2, 7, 59, 50));
        state_->set_live_agent_entry_ids({agent});
        if (installing) timers::lock_guard()->install_running = true;
        timers::on_power_event(state_, utc(2026, 3, 2, 10, 0), 7200);
        EXPECT_EQ(logged("woke after 7200 s with 1 running timer(s)").size(), ++woken);
        if (installing) {
            EXPECT_EQ(entry(agent).last_heartbeat, utc(2026, 3, 2, 7, 59, 50));
            set_now(utc(2026, 3, 2, 10, 5));
            timers::end_install(state_, timers::InstallToken{});
        }
        EXPECT_TRUE(entry(agent).is_running);
        EXPECT_FALSE(entry(user).is_running);
        EXPECT_EQ(entry(user).end_time, utc(2026, 3, 2, 7, 59, 50));
        EXPECT_EQ(pending_entries(), (std::vector<std::string>{user}));
    }
}

TEST_F(SleepWake, TheSinkWritesAHeartbeatBeforeSleepAndHandsAWakeToAThreadOfItsOwn) {
    const auto timer = running(project(), utc(2026, 3, 2, 7, 0));
    std::vector<std::thread> spawned;
    auto sink = power_event_sink(state_, [&](std::function<void()> work) { spawned.emplace_back(std::move(work)); });

    set_now(utc(2026, 3, 2, 8, 0));
    sink(platform::power::WillSleep{utc(2026, 3, 2, 8, 0)});
    EXPECT_EQ(entry(timer).last_heartbeat, utc(2026, 3, 2, 8, 0));
    EXPECT_TRUE(spawned.empty());

    sink(platform::power::ClockChanged{utc(2026, 3, 2, 8, 1), 300});
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(requests(), (std::vector<bool>{false}));

    set_now(utc(2026, 3, 2, 10, 0));
    sink(platform::power::DidWake{utc(2026, 3, 2, 10, 0), 7200});
    ASSERT_EQ(spawned.size(), 1u);
    spawned[0].join();
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 8, 0));
    const auto made = calls();
    ASSERT_GE(made.size(), 2u);
    EXPECT_EQ(made[made.size() - 2], "show recovery");
    EXPECT_EQ(made.back(), "day start nudge");
    EXPECT_EQ(requests().back(), false);  // the wake's own request comes last

    // Once the state is gone events are dropped.
    std::weak_ptr<state::AppState> weak = state_;
    auto late_sink = power_event_sink(weak, [&](std::function<void()>) { ADD_FAILURE() << "spawned after the end"; });
    state_.reset();
    late_sink(platform::power::DidWake{utc(2026, 3, 2, 11, 0), 7200});
}

// The default sink hands a wake to a fresh thread; without one (the system's thread limit) the
// wake's recovery runs on the monitor's thread instead of being lost or ending the program.
TEST_F(SleepWake, AWakeWithoutAThreadIsHandledOnTheMonitorsThread) {
    const auto timer = running(project(), utc(2026, 3, 2, 7, 0));
    auto sink = power_event_sink(state_);
    set_now(utc(2026, 3, 2, 8, 0));
    sink(platform::power::WillSleep{utc(2026, 3, 2, 8, 0)});
    set_now(utc(2026, 3, 2, 10, 0));
    {
        ::rerud::support::testing::FailingThreads no_threads;
        sink(platform::power::DidWake{utc(2026, 3, 2, 10, 0), 7200});
        EXPECT_EQ(no_threads.refused(), 1);
    }
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 8, 0));
    EXPECT_EQ(logged("wake handling without a thread of its own").size(), 1u);
    EXPECT_EQ(calls().back(), "day start nudge");
}

// The idle time the desktop reports leaves out a suspend, and the key that wakes the machine is
// input: only the wake can tell that nobody worked while it slept. A sleep as long as an
// absence ends the stretch of untracked work, so a start backdated to it after the wake begins
// at the wake, not before the sleep.
TEST_F(SleepWake, ASleepAsLongAsAnAbsenceEndsTheStretchOfUntrackedWork) {
    const auto id = project();
    struct Case {
        double slept_seconds;
        std::optional<UtcDateTime> working_since;
    };
    const UtcDateTime before_sleep = utc(2026, 3, 2, 9, 0);
    const std::vector<Case> cases = {
        {600, before_sleep},
        {899, before_sleep},
        {900, std::nullopt},
        {10'800, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slept_seconds);
        state_->lock()->work.working_since = before_sleep;
        std::vector<std::thread> spawned;
        auto sink = power_event_sink(state_, [&](std::function<void()> work) { spawned.emplace_back(work); });
        set_now(utc(2026, 3, 2, 12, 0));
        sink(platform::power::DidWake{utc(2026, 3, 2, 12, 0), c.slept_seconds});
        ASSERT_EQ(spawned.size(), 1u);
        spawned[0].join();
        EXPECT_EQ(state_->lock()->work.working_since, c.working_since);
    }

    // After the long sleep the next tick sees the user active again: the stretch begins then.
    nudge::NudgeHooks active;
    active.idle_seconds = [] { return std::optional<double>(5); };
    nudge::install_hooks(std::move(active));
    nudge::tick_at(state_, utc(2026, 3, 2, 12, 1));
    nudge::install_hooks({});
    set_now(utc(2026, 3, 2, 12, 30));
    timers::TimerStartRequest backdated;
    backdated.project_id = id;
    backdated.backdate_to_untracked = true;
    const auto started = timers::start_timer(state_, backdated);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(entry(*started).start_time, utc(2026, 3, 2, 12, 1));
}

// The wall clock set forward or back with no sleep: the user began the stretch of untracked work
// as long ago as before the step, so the stretch, the start a forgot-to-start nudge offers and
// the mark of that nudge move with the clock. A start backdated to the stretch books the twenty
// minutes worked, not the hours jumped, nor only the minutes after the step.
TEST_F(SleepWake, AClockStepWithoutASleepMovesTheUntrackedStretchWithTheClock) {
    const auto id = project();
    struct Case {
        const char* name;
        ipc::NudgeKind kind;
        double delta_seconds;
        UtcDateTime stepped_to;  // from 09:20 on the case's day
        UtcDateTime stretch;
    };
    // At work since 09:00 with no timer, nudged at 09:05; the clock steps at 09:20.
    const std::vector<Case> cases = {
        {"three hours forward", ipc::NudgeKind::forgotToStart, 10'800, utc(2026, 3, 2, 12, 20), utc(2026, 3, 2, 12, 0)},
        {"two hours back", ipc::NudgeKind::forgotToStart, -7'200, utc(2026, 3, 3, 7, 20), utc(2026, 3, 3, 7, 0)},
        {"back after the day's start", ipc::NudgeKind::dayStart, -7'200, utc(2026, 3, 4, 7, 20), utc(2026, 3, 4, 7, 0)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto day = static_cast<int>(2 + i);
        const UtcDateTime since = utc(2026, 3, day, 9, 0);
        const UtcDateTime shown = utc(2026, 3, day, 9, 5);
        {
            auto inner = state_->lock();
            inner->work.working_since = since;
            inner->work.active_nudge =
                nudge::new_request(c.kind, since, shown, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        }
        // A snooze of the nudge until 09:50 has its thirty minutes left after the step as before.
        state_->update_runtime([&](core::settings::PersistedRuntime& runtime) {
            runtime.nudge.last_shown_at = shown;
            runtime.nudge.snoozed_until = utc(2026, 3, day, 9, 50);
        });

        auto sink = power_event_sink(state_, [](std::function<void()>) { ADD_FAILURE() << "a clock step is no wake"; });
        set_now(c.stepped_to);
        sink(platform::power::ClockChanged{c.stepped_to, c.delta_seconds});
        EXPECT_EQ(state_->lock()->work.working_since, c.stretch);
        const auto nudge = state_->lock()->work.active_nudge;
        ASSERT_TRUE(nudge);
        EXPECT_EQ(nudge->untracked_start, c.stretch);
        EXPECT_EQ(state_->runtime().nudge.last_shown_at, c.stretch.plus(300).value());
        EXPECT_EQ(state_->runtime().nudge.snoozed_until, c.stepped_to.plus(1800).value());
        EXPECT_EQ(requests().back(), false);

        state_->lock()->work.active_nudge.reset();
        set_now(c.stepped_to.plus(60).value());
        timers::TimerStartRequest backdated;
        backdated.project_id = id;
        backdated.backdate_to_untracked = true;
        const auto started = timers::start_timer(state_, backdated);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(entry(*started).start_time, c.stretch);
        ASSERT_TRUE(timers::stop_all(state_));
    }
}

// A tick that runs after the machine woke but before the wake is handled (the poller reports a
// wake up to its interval late) still sees the stretch from before the sleep and can make a
// forgot-to-start nudge for it; tracking from that nudge would book the sleep. The wake ends
// the stretch and takes such a nudge with it, while a nudge shown before the sleep, or a sleep
// shorter than an absence, leaves the nudge as it was made.
TEST_F(SleepWake, AForgotToStartNudgeMadeAfterTheWakeForTheStretchBeforeTheSleepGoesWithIt) {
    const auto id = project();
    state_->lock()->settings.nudge.enabled = true;
    state_->update_runtime([&](core::settings::PersistedRuntime& runtime) { runtime.recent_project_ids = {id}; });
    nudge::NudgeHooks active;
    active.idle_seconds = [] { return std::optional<double>(5); };
    active.spawn_blocking = [](std::function<void()> work) { work(); };
    nudge::install_hooks(std::move(active));

    // Monday: at work from 09:00, asleep from 09:30 to 12:00, the wake reported at 12:00:40.
    const UtcDateTime since = utc(2026, 3, 2, 9, 0);
    struct Case {
        const char* name;
        UtcDateTime ticked;
        double slept_seconds;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"made after the wake", utc(2026, 3, 2, 12, 0, 20), 9040, false},
        {"shown before the sleep", utc(2026, 3, 2, 9, 20), 9040, true},
        {"made after a sleep shorter than an absence", utc(2026, 3, 2, 12, 0, 20), 600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto inner = state_->lock();
            inner->work.active_nudge.reset();
            inner->work.working_since = since;
        }
        state_->update_runtime([](core::settings::PersistedRuntime& runtime) { runtime.nudge.last_shown_at.reset(); });
        nudge::tick_at(state_, c.ticked);
        const auto made = state_->lock()->work.active_nudge;
        ASSERT_TRUE(made);
        ASSERT_EQ(made->kind, ipc::NudgeKind::forgotToStart);
        ASSERT_EQ(made->untracked_start, since);

        std::vector<std::thread> spawned;
        auto sink = power_event_sink(state_, [&](std::function<void()> work) { spawned.emplace_back(work); });
        const UtcDateTime reported = utc(2026, 3, 2, 12, 0, 40);
        set_now(reported);
        sink(platform::power::DidWake{reported, c.slept_seconds});
        ASSERT_EQ(spawned.size(), 1u);
        spawned[0].join();
        const auto left = state_->lock()->work.active_nudge;
        ASSERT_EQ(left.has_value(), c.kept);
        if (left) {
            EXPECT_EQ(left->id, made->id);
        }
    }
    nudge::install_hooks({});
}

// The wake's own thread can run well after the monitor reported the wake: it waits for the
// timer guard behind a start, a heartbeat or a stop. The untracked stretch ends with the
// report, so a start backdated to it begins now, as once the thread ran, and one at an instant
// after the wake keeps it. When the thread comes, the timer was started after the wake and runs
// on.
TEST_F(SleepWake, AStartBackdatedToTheStretchBeforeTheWakesThreadRanBeginsNow) {
    const auto id = project();
    struct Case {
        const char* name;
        bool backdate_to_untracked;
        std::optional<UtcDateTime> start_at;  // on the case's day
        UtcDateTime started;
    };
    // At work from 09:00, asleep from 09:30 to 12:00, the wake reported at 12:00:40 and a start
    // at 12:02 before the wake's thread ran; each case on a day of its own.
    const std::vector<Case> cases = {
        {"backdated to the untracked stretch", true, std::nullopt, utc(2026, 3, 2, 12, 2)},
        {"at an instant after the wake", false, utc(2026, 3, 3, 12, 1), utc(2026, 3, 3, 12, 1)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto day = static_cast<int>(2 + i);
        const UtcDateTime reported = utc(2026, 3, day, 12, 0, 40);
        state_->lock()->work.working_since = utc(2026, 3, day, 9, 0);

        std::vector<std::function<void()>> waiting;
        auto sink = power_event_sink(state_, [&](std::function<void()> work) { waiting.push_back(std::move(work)); });
        set_now(reported);
        sink(platform::power::DidWake{reported, 9040});
        ASSERT_EQ(waiting.size(), 1u);
        EXPECT_FALSE(state_->state().working_since);

        set_now(utc(2026, 3, day, 12, 2));
        timers::TimerStartRequest request;
        request.project_id = id;
        request.backdate_to_untracked = c.backdate_to_untracked;
        request.start_at = c.start_at;
        const auto started = timers::start_timer(state_, request);
        ASSERT_TRUE(started) << started.error();
        EXPECT_EQ(entry(*started).start_time, c.started);

        waiting[0]();
        EXPECT_TRUE(entry(*started).is_running);
        EXPECT_TRUE(pending_entries().empty());
        set_now(utc(2026, 3, day, 12, 30));
        ASSERT_TRUE(timers::stop_all(state_));
    }
}

// The monitor's clocks moved by hand: the wall clock is the fixture's, the time spent suspended
// grows only while the machine sleeps.
class HandClocks {
public:
    void pass(std::chrono::seconds awake, std::chrono::seconds asleep = std::chrono::seconds(0)) {
        std::lock_guard lock(mutex_);
        monotonic_ += awake;
        suspended_ += asleep;
    }
    platform::power::SleepWakeOptions options() {
        class Wall final : public platform::Clock {
        public:
            UtcDateTime now() const override { return timers::hooks().now(); }
        };
        platform::power::SleepWakeOptions options;
        options.clock = std::make_shared<Wall>();
        options.reader = [this](UtcDateTime wall) {
            std::lock_guard lock(mutex_);
            return platform::power::ClockSample::from_readings(monotonic_, monotonic_ + suspended_, wall);
        };
        options.bus = platform::power::logind::Bus::None;
        options.interval = std::chrono::hours(1);  // the poller stays out of the test
        return options;
    }

private:
    std::mutex mutex_;
    std::chrono::nanoseconds monotonic_ = std::chrono::hours(1);
    std::chrono::nanoseconds suspended_{0};
};

// The idle time the desktop reports leaves a suspend out. A tick after the machine woke that
// runs before the wake is handled (the poller can see it up to its interval late, and the
// wake's thread waits for the timer guard) finds the user idle since shortly before the sleep:
// it must not stop the timers inside the sleep with an idle prompt. The wake's recovery stops
// them at their heartbeat before the sleep and asks; a later tick finds nothing to stop, and
// the sleep is reported once.
TEST_F(SleepWake, AnIdleTickBeforeTheWakeIsHandledLeavesTheSleepToTheWake) {
    struct Case {
        const char* name;
        bool reported;  // the login manager reported the wake; its thread has not run yet
    };
    const std::vector<Case> cases = {
        {"the monitor has not seen the wake yet", false},
        {"the wake reported, its thread waiting", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_with_idle_detection();
        const auto timer = running(project(), utc(2026, 3, 2, 7, 0));
        plant_heartbeat(timer, utc(2026, 3, 2, 7, 59, 40));
        std::vector<std::function<void()>> waiting;
        const WakeSpawn spawn = [&](std::function<void()> work) { waiting.push_back(std::move(work)); };
        HandClocks clocks;
        set_now(utc(2026, 3, 2, 8, 0));
        std::shared_ptr<state::RunningService> monitor;
        if (!c.reported) {
            auto started = start_sleep_wake(state_, clocks.options(), spawn);
            ASSERT_TRUE(started);
            monitor = *started;
            ASSERT_FALSE(state_->services().sleep_wake.offer(monitor));
        }

        // Asleep from 08:00 to 10:00; the tick 20 s after the wake, the last input 5 min 10 s
        // before the sleep.
        clocks.pass(std::chrono::seconds(0), std::chrono::seconds(7200));
        clocks.pass(std::chrono::seconds(20));
        set_now(utc(2026, 3, 2, 10, 0, 20));
        if (c.reported) power_event_sink(state_, spawn)(platform::power::DidWake{utc(2026, 3, 2, 10, 0), 7200});
        set_idle(330);
        timers::check_idle(state_);
        EXPECT_TRUE(entry(timer).is_running);
        EXPECT_FALSE(state_->lock()->work.pending_idle_recovery);
        ASSERT_EQ(waiting.size(), 1u);

        waiting[0]();
        EXPECT_FALSE(entry(timer).is_running);
        EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 7, 59, 40));
        EXPECT_EQ(pending_entries(), (std::vector<std::string>{timer}));

        // Once the wake is handled the checks go on as before: a timer another app started
        // after the wake, while nobody touched the keyboard, is cut at its start.
        const auto later = running(project("Later"), utc(2026, 3, 2, 10, 0, 30));
        set_now(utc(2026, 3, 2, 10, 1, 20));
        clocks.pass(std::chrono::seconds(60));
        set_idle(390);
        timers::check_idle(state_);
        EXPECT_FALSE(entry(later).is_running);
        const auto prompt = state_->lock()->work.pending_idle_recovery;
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->idle_start, utc(2026, 3, 2, 10, 0, 30));
        EXPECT_EQ(waiting.size(), 1u);
        if (monitor) monitor->stop();
    }
}

// The nudge tick can come between a step of the wall clock and the poll that reports it. It has
// the monitor look first: the stretch moves back with the clock, where the tick, finding the
// stretch's start ahead of the clock set back, would start it again now and the late report
// would then move that start back by the whole step.
TEST_F(SleepWake, TheNudgeTickHasTheMonitorReportAClockStepBeforeItReadsTheStretch) {
    state_->lock()->settings.nudge.enabled = false;
    nudge::NudgeHooks active;
    active.idle_seconds = [] { return std::optional<double>(5); };
    nudge::install_hooks(std::move(active));
    state_->lock()->work.working_since = utc(2026, 3, 2, 9, 0);
    HandClocks clocks;
    set_now(utc(2026, 3, 2, 9, 20));
    auto started = start_sleep_wake(state_, clocks.options(), [](std::function<void()>) { ADD_FAILURE() << "no wake"; });
    ASSERT_TRUE(started);
    const auto monitor = *started;
    ASSERT_FALSE(state_->services().sleep_wake.offer(monitor));

    // One second later the clock is set two hours back.
    clocks.pass(std::chrono::seconds(1));
    const UtcDateTime stepped = utc(2026, 3, 2, 7, 20, 1);
    set_now(stepped);
    state_->pin_now(stepped);
    nudge::tick(state_);
    EXPECT_EQ(state_->lock()->work.working_since, utc(2026, 3, 2, 7, 0));
    EXPECT_EQ(logged("ClockChanged").size(), 1u);
    monitor->stop();
    state_->pin_now(std::nullopt);
    nudge::install_hooks({});
}

// The idle prompt may wait over a sleep: the user walked away, the machine suspended, and the
// prompt is answered the next morning. Keeping the away time runs the timer on as if it had
// never stopped, and a timer that runs into a sleep stops at the sleep's start and is asked
// about as after a crash: the night is not booked unasked. A break, a dropped away time and a
// sleep too short to matter are answered as before.
TEST_F(SleepWake, AnIdlePromptAnsweredAfterASleepKeepsTheAwayTimeOnlyUpToTheSleep) {
    enum class After { nothing, same_project_started };
    const struct {
        const char* name;
        storage::IdleRecoveryChoice choice;
        double slept;
        After after;
        bool away_running;                // the idle prompt's timer runs after the answer
        std::optional<UtcDateTime> end;   // and ends here when it does not
        bool asked_about_the_rest;        // a recovery prompt holds it, its heartbeat at the sleep
    } cases[] = {
        {"keep", storage::IdleRecoveryChoice::keep, 75600, After::nothing, false, utc(2026, 3, 2, 10, 10), true},
        {"keep, a timer on the project since the wake", storage::IdleRecoveryChoice::keep, 75600,
         After::same_project_started, false, utc(2026, 3, 2, 10, 10), false},
        {"keep after a short sleep", storage::IdleRecoveryChoice::keep, 60, After::nothing, true, std::nullopt, false},
        {"as a break", storage::IdleRecoveryChoice::asBreak, 75600, After::nothing, false, utc(2026, 3, 2, 9, 45),
         false},
        {"discard and stop", storage::IdleRecoveryChoice::discardStop, 75600, After::nothing, false,
         utc(2026, 3, 2, 9, 45), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_with_idle_detection();
        // Away since 09:45, asked at 10:00; asleep from 10:10.
        const auto website = project();
        const auto away = running(website, utc(2026, 3, 2, 9, 0));
        set_now(utc(2026, 3, 2, 10, 0));
        set_idle(900);
        timers::check_idle(state_);
        const auto prompt = state_->lock()->work.pending_idle_recovery;
        ASSERT_TRUE(prompt);
        ASSERT_EQ(entry(away).end_time, utc(2026, 3, 2, 9, 45));

        const auto again = wake_from_ten_past_ten(c.slept, c.after == After::same_project_started, website);
        ASSERT_TRUE(timers::resolve_idle_recovery(state_, prompt->id, c.choice));

        EXPECT_EQ(entry(away).is_running, c.away_running);
        EXPECT_EQ(entry(away).end_time, c.end);
        if (!again.empty()) {
            EXPECT_TRUE(entry(again).is_running);
        }
        expect_the_night_asked(c.asked_about_the_rest, away);
        EXPECT_FALSE(state_->state().last_error);
    }
}

// The crash question may wait over a sleep too: Rure came up after a crash, the user left the
// question and the machine suspended, and it is answered the next morning. Continuing counts
// the time the crash left unobserved, but the timer runs only up to the sleep and the night is
// asked about as after any sleep. A timer the wake itself added to the question ran across this
// very sleep and runs on; keeping them stopped and a sleep too short to matter are as before.
TEST_F(SleepWake, ACrashPromptAnsweredAfterASleepRunsTheTimersOnOnlyUpToTheSleep) {
    const struct {
        const char* name;
        storage::RecoveryChoice choice;
        double slept;
        bool start_again;                 // the user starts the crash's project again after the wake
        bool crashed_running;             // the crash's timer runs after the answer
        std::optional<UtcDateTime> end;   // and ends here when it does not
        bool across_running;              // the timer that ran across the sleep runs after the answer
        bool asked_about_the_rest;        // a new recovery prompt holds the crash's timer, at the sleep
    } cases[] = {
        {"resume", storage::RecoveryChoice::resume, 75600, false, false, utc(2026, 3, 2, 10, 10), true, true},
        {"resume, the project started again since the wake", storage::RecoveryChoice::resume, 75600, true, false,
         utc(2026, 3, 2, 10, 10), true, false},
        {"resume after a short sleep", storage::RecoveryChoice::resume, 60, false, true, std::nullopt, true, false},
        {"stop at the heartbeat", storage::RecoveryChoice::stopAtHeartbeat, 75600, false, false,
         utc(2026, 3, 2, 9, 0), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Crashed at 09:00, asked at 09:30; a timer started meanwhile at 09:40; asleep from 10:10.
        const auto website = project();
        const auto crashed = running(website, utc(2026, 3, 2, 8, 0));
        set_now(utc(2026, 3, 2, 9, 30));
        ASSERT_TRUE(timers::open_recovery_prompt(state_, {{crashed, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)}}));
        const auto across = running(project("Other"), utc(2026, 3, 2, 9, 40));
        plant_heartbeat(across, utc(2026, 3, 2, 10, 9, 50));

        const auto again = wake_from_ten_past_ten(c.slept, c.start_again, website);
        const auto prompt = state_->lock()->work.pending_recovery;
        ASSERT_TRUE(prompt);
        ASSERT_TRUE(timers::resolve_recovery(state_, prompt->id, c.choice));

        EXPECT_EQ(entry(crashed).is_running, c.crashed_running);
        EXPECT_EQ(entry(crashed).end_time, c.end);
        EXPECT_EQ(entry(across).is_running, c.across_running);
        if (!again.empty()) {
            EXPECT_TRUE(entry(again).is_running);
        }
        expect_the_night_asked(c.asked_about_the_rest, crashed);
        EXPECT_FALSE(state_->state().last_error);
    }
}

// Without the login manager the poller can see a wake up to its interval late. A start
// backdated to the untracked stretch in between has the monitor look at the clocks first: the
// sleep ends the stretch, the timer begins now, and the wake's recovery leaves it running,
// where it began before the sleep and was stopped at that start with a recovery prompt.
TEST_F(SleepWake, AStartBackdatedToTheStretchBeforeTheWakeIsReportedBeginsNow) {
    const auto id = project();
    std::vector<std::function<void()>> waiting;
    HandClocks clocks;
    set_now(utc(2026, 3, 2, 9, 30));
    state_->lock()->work.working_since = utc(2026, 3, 2, 9, 0);
    auto started_monitor =
        start_sleep_wake(state_, clocks.options(), [&](std::function<void()> work) { waiting.push_back(std::move(work)); });
    ASSERT_TRUE(started_monitor);
    const auto monitor = *started_monitor;
    ASSERT_FALSE(state_->services().sleep_wake.offer(monitor));

    // Asleep from 09:30 to 12:00, the start at 12:02.
    clocks.pass(std::chrono::seconds(0), std::chrono::seconds(9000));
    clocks.pass(std::chrono::seconds(120));
    set_now(utc(2026, 3, 2, 12, 2));
    timers::TimerStartRequest request;
    request.project_id = id;
    request.backdate_to_untracked = true;
    const auto started = timers::start_timer(state_, request);
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(entry(*started).start_time, utc(2026, 3, 2, 12, 2));

    ASSERT_EQ(waiting.size(), 1u);
    waiting[0]();
    EXPECT_TRUE(entry(*started).is_running);
    EXPECT_TRUE(pending_entries().empty());
    monitor->stop();
}

// A private bus with dbusmock's logind template on it, reached as the system bus.
class LogindPeer {
public:
    bool start(std::string* why) {
        if (!have_program("gdbus")) return (*why = "gdbus is not installed"), false;
        auto bus = ::rerud::support::testing::PrivateBus::start(::rerud::support::testing::PrivateBus::kSystem, why);
        if (!bus) return false;
        bus_.emplace(std::move(*bus));
        auto mock = bus_->mock({"--system", "--template", "logind"}, "org.freedesktop.login1", why);
        if (!mock) return false;
        mock_.emplace(std::move(*mock));
        return true;
    }

    int call(const std::string& method, const std::string& args) const {
        return bus_->gdbus_call("org.freedesktop.login1", "/org/freedesktop/login1", method, args);
    }

private:
    std::optional<::rerud::support::testing::PrivateBus> bus_;
    std::optional<::rerud::support::testing::Child> mock_;  // ends before its bus
};

TEST_F(SleepWake, TheMonitorStartsOffTheToolkitsThread) {
    // The worker start runs on the thread that owns the main loop; the monitor's start, which
    // talks to the system bus, must not run there.
    GMainContext* main_loop = g_main_context_default();
    ASSERT_TRUE(g_main_context_acquire(main_loop));
    ASSERT_TRUE(platform::on_main_loop_thread());
    std::atomic<int> reads{0};
    std::atomic<int> reads_on_main_loop{0};
    platform::power::SleepWakeOptions options;
    options.bus = platform::power::logind::Bus::None;
    options.interval = std::chrono::hours(1);
    options.reader = [&](UtcDateTime at) {
        ++reads;
        if (platform::on_main_loop_thread()) ++reads_on_main_loop;
        return platform::power::ClockSample::capture(at);
    };
    auto service = start_sleep_wake(state_, options);
    ASSERT_TRUE(service);
    (*service)->stop();
    g_main_context_release(main_loop);
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(reads_on_main_loop.load(), 0);
}

TEST_F(SleepWake, LogindsPrepareForSleepWritesTheHeartbeatOfRunningTimers) {
    LogindPeer peer;
    std::string why;
    if (!peer.start(&why)) GTEST_SKIP() << why;
    const auto timer = running(project(), utc(2026, 3, 2, 7, 0));
    platform::power::SleepWakeOptions options;
    options.bus = platform::power::logind::Bus::System;
    options.interval = std::chrono::hours(1);  // only logind speaks in this test
    auto service = start_sleep_wake(state_, options);
    ASSERT_TRUE(service);
    EXPECT_NE((*service)->describe().find("signal_source: Some(Logind)"), std::string::npos) << (*service)->describe();

    set_now(utc(2026, 3, 2, 8, 0));
    ASSERT_EQ(peer.call("org.freedesktop.DBus.Mock.EmitSignal",
                        "org.freedesktop.login1.Manager PrepareForSleep 'b' '[<true>]'"),
              0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (entry(timer).last_heartbeat != utc(2026, 3, 2, 8, 0) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(entry(timer).last_heartbeat, utc(2026, 3, 2, 8, 0));
    (*service)->stop();
}

// A sleep as the login manager announces it, through the real monitor: PrepareForSleep(true)
// writes the heartbeat, the wake two hours later stops the timer there and asks once; a second
// announcement of the sleep, the clocks' look after the wake and a second wake announcement
// ask nothing more.
TEST_F(SleepWake, AnAnnouncedSleepStopsTheTimerWhereItBeganAndAsksOnce) {
    LogindPeer peer;
    std::string why;
    if (!peer.start(&why)) GTEST_SKIP() << why;
    const auto timer = running(project(), utc(2026, 3, 2, 7, 0));
    set_now(utc(2026, 3, 2, 7, 30));
    HandClocks clocks;
    auto options = clocks.options();
    options.bus = platform::power::logind::Bus::System;
    auto started = start_sleep_wake(state_, options, [](std::function<void()> work) { work(); });
    ASSERT_TRUE(started);
    const auto monitor = *started;
    ASSERT_FALSE(state_->services().sleep_wake.offer(monitor));
    const auto announce = [&](bool sleeping) {
        ASSERT_EQ(peer.call("org.freedesktop.DBus.Mock.EmitSignal",
                            std::string("org.freedesktop.login1.Manager PrepareForSleep 'b' '[<") +
                                (sleeping ? "true" : "false") + ">]'"),
                  0);
    };
    const auto prompts = [&] {
        const auto made = calls();
        return std::count(made.begin(), made.end(), "show recovery");
    };

    set_now(utc(2026, 3, 2, 8, 0));
    announce(true);
    ASSERT_TRUE(
        ::rerud::support::testing::wait_until([&] { return entry(timer).last_heartbeat == utc(2026, 3, 2, 8, 0); }));
    set_now(utc(2026, 3, 2, 8, 0, 3));
    announce(true);
    // The repeated announcement is handled at 08:00:03, before the clocks move on.
    ASSERT_TRUE(::rerud::support::testing::wait_until(
        [&] { return logged("PrepareForSleep(true) handled").size() == 2; }));
    clocks.pass(std::chrono::seconds(0), std::chrono::seconds(7200));
    set_now(utc(2026, 3, 2, 10, 0, 3));
    announce(false);
    ASSERT_TRUE(::rerud::support::testing::wait_until([&] { return prompts() == 1; }));
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 8, 0));
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{timer}));
    // Asleep from the first announcement to the wake, by the wall clock.
    EXPECT_EQ(logged("woke after 7203 s with 1 running timer(s)").size(), 1u);

    clocks.pass(std::chrono::seconds(5));
    set_now(utc(2026, 3, 2, 10, 0, 8));
    look_for_wake(*state_);
    announce(false);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(prompts(), 1);
    EXPECT_EQ(logged("woke after").size(), 1u);
    monitor->stop();
}

}  // namespace
}  // namespace rure::app::orchestrator
