// The heartbeat, the running-timer scan at start over entries planted with the sqlite3 shell,
// the recovery prompt (merging, stale answers, the three answers), and the reset after a
// restore.
#include <atomic>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include <rure/core/record.hpp>

#include "timers_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace std::chrono_literals;
using namespace orchestrator::testing;
using storage::IdleRecoveryChoice;
using storage::RecoveryChoice;

class TimerRecovery : public TimerTest {
protected:
    std::string pending_id() {
        const auto pending = state_->lock()->work.pending_recovery;
        return pending ? pending->id : std::string();
    }

    // Two timers of 8:00 and 8:30 whose heartbeats stopped at 9:00, asked about in one prompt;
    // their ids.
    std::pair<std::string, std::string> two_orphans_asked() {
        const auto id = project();
        const auto a = running(id, utc(2026, 3, 2, 8, 0));
        const auto b = running(id, utc(2026, 3, 2, 8, 30));
        EXPECT_TRUE(timers::open_recovery_prompt(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)},
                                                          {b, utc(2026, 3, 2, 8, 30), utc(2026, 3, 2, 9, 0)}}));
        return {a, b};
    }
};

TEST_F(TimerRecovery, AtStartATimerWithATwoMinuteOldHeartbeatIsStoppedThereAndAsked) {
    const auto id = project();
    const auto orphan = running(id, utc(2026, 3, 2, 8, 0));
    const auto healthy = running(id, utc(2026, 3, 2, 8, 30));
    plant_heartbeat(orphan, utc(2026, 3, 2, 9, 58));
    plant_heartbeat(healthy, utc(2026, 3, 2, 9, 59));
    ASSERT_EQ(sqlite("SELECT COUNT(*) FROM time_entry WHERE is_running = 1 AND last_heartbeat IS NOT NULL"), "2");

    timers::scan_at_start(state_);
    EXPECT_EQ(logged("running timers at start: 1 healthy, 1 orphaned").size(), 1u);
    EXPECT_FALSE(entry(orphan).is_running);
    EXPECT_EQ(entry(orphan).end_time, utc(2026, 3, 2, 9, 58));
    EXPECT_TRUE(entry(healthy).is_running);
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{orphan}));
    EXPECT_EQ(logged("timer recovery needed: 1 orphan(s), prompt " + pending_id()).size(), 1u);
    EXPECT_EQ(requests(), (std::vector<bool>{true}));  // the windows show the stop and the prompt
    // Shown later, once the surface exists.
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 2"}));  // updated, stopped
    timers::show_pending_recovery(state_);
    EXPECT_EQ(calls().back(), "show recovery");
}

TEST_F(TimerRecovery, ASecondOpeningMergesUnderANewIdAndTheOldIdIsStale) {
    const auto id = project();
    const auto a = running(id, utc(2026, 3, 2, 8, 0));
    const auto b = running(id, utc(2026, 3, 2, 8, 30));
    ASSERT_TRUE(timers::open_recovery_prompt(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)}}));
    const auto first_id = pending_id();
    ASSERT_TRUE(timers::open_recovery_prompt(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)},
                                                      {b, utc(2026, 3, 2, 8, 30), std::nullopt}}));
    const auto second_id = pending_id();
    EXPECT_NE(first_id, second_id);
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(entry(b).end_time, utc(2026, 3, 2, 8, 30));  // without a heartbeat: at its start
    EXPECT_FALSE(timers::open_recovery_prompt(state_, {}));

    ASSERT_TRUE(timers::resolve_recovery(state_, first_id, RecoveryChoice::resume));
    EXPECT_EQ(logged("stale recovery answer ignored (" + first_id + ")").size(), 1u);
    EXPECT_EQ(pending_id(), second_id);
    EXPECT_FALSE(entry(a).is_running);
}

// A later opening about other timers only (a wake after the start-up prompt) still asks about
// those already in the prompt.
TEST_F(TimerRecovery, AnOpeningAboutOtherTimersKeepsTheOrphansAlreadyAsked) {
    const auto id = project();
    const auto a = running(id, utc(2026, 3, 2, 8, 0));
    const auto b = running(id, utc(2026, 3, 2, 8, 30));
    ASSERT_TRUE(timers::open_recovery_prompt(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)}}));
    ASSERT_TRUE(timers::open_recovery_prompt(state_, {{b, utc(2026, 3, 2, 8, 30), utc(2026, 3, 2, 9, 10)}}));
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{a, b}));
    EXPECT_EQ(logged("timer recovery needed: 2 orphan(s), prompt " + pending_id()).size(), 1u);
    EXPECT_EQ(entry(a).end_time, utc(2026, 3, 2, 9, 0));
    EXPECT_EQ(entry(b).end_time, utc(2026, 3, 2, 9, 10));
}

// What each answer does to two stopped orphans.
struct AnswerCase {
    RecoveryChoice choice;
    bool running_again;
    bool deleted;
    const char* log;
};

class TimerRecoveryAnswer : public TimerRecovery, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(TimerRecoveryAnswer, TheAnswerResumesKeepsOrDiscardsTheOrphans) {
    const auto& c = GetParam();
    const auto [a, b] = two_orphans_asked();
    const auto prompt = pending_id();
    requests();
    ASSERT_TRUE(timers::resolve_recovery(state_, prompt, c.choice));
    EXPECT_FALSE(state_->lock()->work.pending_recovery);
    for (const auto& e : {a, b}) {
        EXPECT_EQ(!exists(e), c.deleted);
        if (exists(e)) {
            EXPECT_EQ(entry(e).is_running, c.running_again);
        }
    }
    EXPECT_EQ(logged("recovery " + prompt + " resolved: " + c.log).size(), 1u);
    const auto made = calls();
    EXPECT_NE(std::find(made.begin(), made.end(), "drop alerts " + prompt), made.end());
    EXPECT_EQ(requests(), (std::vector<bool>{true}));
}

INSTANTIATE_TEST_SUITE_P(Answers, TimerRecoveryAnswer,
                         ::testing::Values(AnswerCase{RecoveryChoice::resume, true, false, "resume (2 running again)"},
                                           AnswerCase{RecoveryChoice::stopAtHeartbeat, false, false,
                                                      "stopAtHeartbeat (0 running again)"},
                                           AnswerCase{RecoveryChoice::discard, false, true, "discard (0 running again)"}),
                         [](const auto& info) { return std::string(core::record::name_of(info.param.choice)); });

// The prompt already stopped its orphans at their heartbeat; while it waits the user may end
// one at the time they really stopped working and delete another in the entries window.
TEST_F(TimerRecovery, KeepingThemStoppedLeavesAnOrphanTheUserEditedOrDeletedMeanwhile) {
    const auto [edited, deleted] = two_orphans_asked();
    const auto prompt = pending_id();
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 4"}));  // each stop: stopped, created

    storage::EntryUpdate update;
    update.description = "Work";
    update.start_time = utc(2026, 3, 2, 8, 0);
    update.end_time = utc(2026, 3, 2, 9, 40);
    ASSERT_TRUE(store().update_entry(edited, update, utc(2026, 3, 2, 10, 0)));
    ASSERT_TRUE(store().delete_entry(deleted, false));

    ASSERT_TRUE(timers::resolve_recovery(state_, prompt, RecoveryChoice::stopAtHeartbeat));
    EXPECT_EQ(entry(edited).end_time, utc(2026, 3, 2, 9, 40));
    EXPECT_EQ(entry(edited).duration, 100);
    EXPECT_FALSE(exists(deleted));
    // Nothing was stopped again: no second announcement, and no failure for the deleted one.
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 4", "drop alerts " + prompt}));
    EXPECT_FALSE(state_->state().last_error);
}

// The user started the orphan's project again (from the tray, a second window, the MCP server)
// before answering: resuming leaves one timer on that project, the orphan counting the time it
// was not watched up to the new start. A timer an agent session runs on the project, one on
// another project and one that ran beside the orphan already are no such start.
TEST_F(TimerRecovery, ResumingAfterTheProjectWasStartedAgainLeavesOneTimerOnIt) {
    enum class Again { same_project, agent_session, other_project, beside_before };
    const struct {
        const char* name;
        RecoveryChoice choice;
        Again again;
        bool orphan_running;
        std::optional<UtcDateTime> orphan_end;
    } cases[] = {
        {"resume", RecoveryChoice::resume, Again::same_project, false, utc(2026, 3, 2, 10, 5)},
        {"stop at the heartbeat", RecoveryChoice::stopAtHeartbeat, Again::same_project, false, utc(2026, 3, 2, 9, 0)},
        {"agent session", RecoveryChoice::resume, Again::agent_session, true, std::nullopt},
        {"other project", RecoveryChoice::resume, Again::other_project, true, std::nullopt},
        {"beside it before", RecoveryChoice::resume, Again::beside_before, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_now(utc(2026, 3, 2, 10, 0));
        const auto website = project(c.name);
        const auto orphan = running(website, utc(2026, 3, 2, 8, 0));
        const auto beside = c.again == Again::beside_before ? running(website, utc(2026, 3, 2, 8, 30)) : std::string();
        ASSERT_TRUE(timers::open_recovery_prompt(state_, {{orphan, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)}}));
        const auto prompt = pending_id();

        set_now(utc(2026, 3, 2, 10, 5));
        std::string again = beside;
        if (c.again == Again::agent_session) {
            again = running(website, utc(2026, 3, 2, 10, 5));
            state_->set_live_agent_entry_ids({again});
        } else if (c.again != Again::beside_before) {
            timers::TimerStartRequest request;
            request.project_id = c.again == Again::other_project ? project(std::string(c.name) + " support") : website;
            const auto started = timers::start_timer(state_, request);
            ASSERT_TRUE(started) << started.error();
            again = *started;
        }
        set_now(utc(2026, 3, 2, 10, 6));
        ASSERT_TRUE(timers::resolve_recovery(state_, prompt, c.choice));

        EXPECT_TRUE(entry(again).is_running);
        EXPECT_EQ(entry(orphan).is_running, c.orphan_running);
        EXPECT_EQ(entry(orphan).end_time, c.orphan_end);
        EXPECT_FALSE(state_->state().last_error);
        state_->set_live_agent_entry_ids({});
        ASSERT_TRUE(timers::stop_all(state_));
    }
}

TEST_F(TimerRecovery, ResumeWaitsForTheInstallationAndTheNativeAnswerLowersTheModalCount) {
    const auto a = running(project(), utc(2026, 3, 2, 8, 0));
    ASSERT_TRUE(timers::open_recovery_prompt(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)}}));
    const auto prompt = pending_id();
    timers::lock_guard()->install_running = true;
    const auto refused = timers::resolve_recovery(state_, prompt, RecoveryChoice::resume);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Rure is installing an update. Try again after it restarts.");
    EXPECT_EQ(pending_id(), prompt);

    // Keeping them stopped is applied during an installation too.
    timers::on_recovery_answer(state_, prompt, RecoveryChoice::stopAtHeartbeat);
    EXPECT_FALSE(state_->lock()->work.pending_recovery);
    EXPECT_EQ(logged("recovery prompt " + prompt + ": stopAtHeartbeat").size(), 1u);
    const auto after = calls();
    EXPECT_NE(std::find(after.begin(), after.end(), "panel Modal -1"), after.end());
}

// Every answer to either prompt, also one that leaves the timers stopped, waits for a timer
// operation under way (a held guard) and is applied once it has ended.
struct GuardedAnswerCase {
    const char* name;
    std::optional<RecoveryChoice> recovery;
    std::optional<IdleRecoveryChoice> idle;
};

class TimerAnswerGuard : public TimerRecovery, public ::testing::WithParamInterface<GuardedAnswerCase> {};

TEST_P(TimerAnswerGuard, AnAnswerWaitsForTheTimerOperationUnderWay) {
    const auto& c = GetParam();
    const auto a = running(project(), utc(2026, 3, 2, 8, 0));
    ASSERT_TRUE(timers::open_recovery_prompt(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)}}));
    const auto recovery_id = pending_id();
    state_->lock()->work.pending_idle_recovery =
        snapshot::PendingIdleRecovery{"idle-1", utc(2026, 3, 2, 9, 0), {{a, utc(2026, 3, 2, 8, 0)}}};
    const auto pending = [&] {
        auto locked = state_->lock();
        return c.idle ? locked->work.pending_idle_recovery.has_value() : locked->work.pending_recovery.has_value();
    };

    auto held = timers::lock_guard();
    std::atomic<bool> answered{false};
    std::thread answer([&] {
        const auto result = c.idle ? timers::resolve_idle_recovery(state_, "idle-1", *c.idle)
                                   : timers::resolve_recovery(state_, recovery_id, *c.recovery);
        EXPECT_TRUE(result);
        answered = true;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(answered);
    EXPECT_TRUE(pending()) << "applied while another timer operation held the guard";
    held.release();
    answer.join();
    EXPECT_TRUE(answered);
    EXPECT_FALSE(pending());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TimerAnswerGuard,
    ::testing::Values(GuardedAnswerCase{"Resume", RecoveryChoice::resume, std::nullopt},
                      GuardedAnswerCase{"StopAtHeartbeat", RecoveryChoice::stopAtHeartbeat, std::nullopt},
                      GuardedAnswerCase{"Discard", RecoveryChoice::discard, std::nullopt},
                      GuardedAnswerCase{"AsBreak", std::nullopt, IdleRecoveryChoice::asBreak},
                      GuardedAnswerCase{"Keep", std::nullopt, IdleRecoveryChoice::keep},
                      GuardedAnswerCase{"DiscardStop", std::nullopt, IdleRecoveryChoice::discardStop}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerRecovery, HeartbeatsMarkRunningTimersUnlessASleepCheckpointHolds) {
    const auto id = project();
    const auto a = running(id, utc(2026, 3, 2, 8, 0));
    const auto b = running(id, utc(2026, 3, 2, 9, 0));
    set_now(utc(2026, 3, 2, 10, 0, 30));
    timers::heartbeat(state_);
    EXPECT_EQ(entry(a).last_heartbeat, utc(2026, 3, 2, 10, 0, 30));
    EXPECT_EQ(entry(b).last_heartbeat, utc(2026, 3, 2, 10, 0, 30));
    EXPECT_TRUE(requests().empty());

    timers::lock_guard()->sleep_checkpoint = true;
    set_now(utc(2026, 3, 2, 10, 1, 0));
    timers::heartbeat(state_);
    EXPECT_EQ(entry(a).last_heartbeat, utc(2026, 3, 2, 10, 0, 30));
}

// A heartbeat the store refuses for one timer is logged; the other timers still get theirs, so
// one bad row does not make every running timer an orphan at the next start.
TEST_F(TimerRecovery, AHeartbeatRefusedForOneTimerStillMarksTheOthers) {
    const auto id = project();
    const auto older = running(id, utc(2026, 3, 2, 8, 0));
    const auto refused = running(id, utc(2026, 3, 2, 9, 0));
    const auto newest = running(id, utc(2026, 3, 2, 9, 30));
    sqlite("CREATE TRIGGER refuse_heartbeat BEFORE UPDATE OF last_heartbeat ON time_entry WHEN NEW.id = '" + refused +
           "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    set_now(utc(2026, 3, 2, 10, 0, 30));
    timers::heartbeat(state_);
    EXPECT_EQ(entry(older).last_heartbeat, utc(2026, 3, 2, 10, 0, 30));
    EXPECT_EQ(entry(newest).last_heartbeat, utc(2026, 3, 2, 10, 0, 30));
    EXPECT_NE(entry(refused).last_heartbeat, utc(2026, 3, 2, 10, 0, 30));
    EXPECT_EQ(logged("heartbeat " + refused + ": ").size(), 1u);
}

TEST_F(TimerRecovery, ARestoreDropsThePromptsAndAsksAboutTheRestoredOrphans) {
    const auto a = running(project(), utc(2026, 3, 2, 8, 0));
    {
        auto locked = state_->lock();
        // The old prompt's orphan lived in the store the restore replaced.
        locked->work.pending_recovery =
            snapshot::PendingRecovery{"old", {{"gone-entry", utc(2026, 3, 2, 7, 0), utc(2026, 3, 2, 7, 30)}}};
        locked->work.pending_idle_recovery = snapshot::PendingIdleRecovery{"idle", utc(2026, 3, 2, 9, 0), {}};
        locked->work.working_since = utc(2026, 3, 2, 9, 0);
        locked->work.active_nudge = ipc::NudgeRequest{};
    }
    state_->update_runtime([&](auto& r) { r.deferred_idle_recovery = {{utc(2026, 3, 2, 9, 0), {a}}}; });
    timers::after_restore(state_, {{a, utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 30)}});
    const auto copy = state_->state();
    EXPECT_FALSE(copy.idle_recovery);
    EXPECT_FALSE(copy.working_since);
    EXPECT_FALSE(copy.nudge);
    ASSERT_TRUE(copy.recovery);
    EXPECT_NE(copy.recovery->id, "old");
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{a}));
    state_->flush_runtime();
    EXPECT_FALSE(core::settings::load_runtime(dir_ / "data" / "state.json").deferred_idle_recovery);
    EXPECT_TRUE(store().get_project("RURE-INTERNAL-GENERAL").value());
    EXPECT_EQ(entry(a).end_time, utc(2026, 3, 2, 9, 30));
}

}  // namespace
}  // namespace rure::app::orchestrator
