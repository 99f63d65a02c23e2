// Idle detection and the idle prompt through the real store: the threshold, the idle start,
// agent-session timers, deferral during an installation, the deferred recovery at start and
// its split with orphans, and the answers.
#include <algorithm>
#include <cctype>
#include <map>

#include <gtest/gtest.h>

#include <rure/core/record.hpp>

#include "timers_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;
using storage::IdleRecoveryChoice;

class IdleCheck : public TimerTest {
protected:
    void SetUp() override {
        TimerTest::SetUp();
        auto locked = state_->lock();
        locked->settings.idle.detection_enabled = true;
        locked->settings.idle.timeout_minutes = 5;
    }
    std::optional<snapshot::PendingIdleRecovery> pending() { return state_->lock()->work.pending_idle_recovery; }
    bool idle_asked() {
        const auto made = calls();
        return std::find(made.begin(), made.end(), "idle asked") != made.end();
    }
    // A fresh state whose timer on "Website", running since 9:00, the idle check stopped at 9:45
    // (fifteen minutes away at 10:00), its prompt waiting.
    struct AwayPrompt {
        std::string website;
        std::string away;
        snapshot::PendingIdleRecovery prompt;
    };
    std::optional<AwayPrompt> away_since_nine_forty_five() {
        TearDown();
        SetUp();
        set_now(utc(2026, 3, 2, 10, 0));
        AwayPrompt out;
        out.website = project("Website");
        out.away = running(out.website, utc(2026, 3, 2, 9, 0));
        set_idle(900);
        timers::check_idle(state_);
        auto prompt = pending();
        if (!prompt) return std::nullopt;
        out.prompt = std::move(*prompt);
        return out;
    }
};

TEST(IdleThreshold, AtLeastOneMinute) {
    const std::pair<std::int32_t, double> cases[] = {{-3, 60}, {0, 60}, {1, 60}, {2, 120}, {5, 300}, {15, 900}};
    for (const auto& [minutes, seconds] : cases) {
        EXPECT_EQ(timers::idle_threshold_seconds({.detection_enabled = true, .timeout_minutes = minutes}), seconds)
            << minutes;
    }
}

TEST_F(IdleCheck, TenMinutesAwayWithATimerStartedThreeMinutesAgoCutsAtItsStart) {
    const auto id = project();
    const auto timer = running(id, utc(2026, 3, 2, 9, 57));
    set_idle(600);
    timers::check_idle(state_);
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 9, 57));
    const auto prompt = pending();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->idle_start, utc(2026, 3, 2, 9, 57));
    ASSERT_EQ(prompt->items.size(), 1u);
    EXPECT_EQ(prompt->items[0].entry_id, timer);
    EXPECT_EQ(logged("idle recovery: 1 item(s) capped at").size(), 1u);
    EXPECT_EQ(calls().back(), "show idle");
    EXPECT_EQ(requests(), (std::vector<bool>{true}));

    // A pending prompt stops further checks before the idle source is asked.
    const auto other = running(id, utc(2026, 3, 2, 9, 58));
    timers::check_idle(state_);
    EXPECT_TRUE(entry(other).is_running);
}

TEST_F(IdleCheck, NothingHappensBelowTheThresholdOrWithoutAnAnswerOrForAgentTimersOnly) {
    const struct {
        const char* what;
        std::optional<double> idle;
        bool agent_only;
        bool asked;
        bool detection = true;
    } cases[] = {
        {"below the threshold", 299, false, true},
        {"the source cannot tell", std::nullopt, false, true},
        {"only an agent session runs", 3600, true, false},
        {"detection is off", 3600, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        state_->lock()->settings.idle.detection_enabled = c.detection;
        const auto t = running(project(), utc(2026, 3, 2, 9, 0));
        state_->set_live_agent_entry_ids(c.agent_only ? std::set<std::string>{t} : std::set<std::string>{});
        set_idle(c.idle);
        timers::check_idle(state_);
        EXPECT_TRUE(entry(t).is_running);
        EXPECT_FALSE(pending());
        EXPECT_EQ(idle_asked(), c.asked);
    }
}

// Away exactly as long as the threshold counts as away.
TEST_F(IdleCheck, IdleForExactlyTheThresholdStopsTheTimer) {
    const auto timer = running(project(), utc(2026, 3, 2, 9, 0));
    set_idle(300);
    timers::check_idle(state_);
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 9, 55));
    const auto prompt = pending();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->idle_start, utc(2026, 3, 2, 9, 55));
}

TEST_F(IdleCheck, AgentSessionTimersRunOnAndCountAsExempt) {
    const auto id = project();
    const auto mine = running(id, utc(2026, 3, 2, 9, 0));
    const auto agent = running(id, utc(2026, 3, 2, 8, 0));
    state_->set_live_agent_entry_ids({agent});
    set_idle(1200);
    timers::check_idle(state_);
    EXPECT_FALSE(entry(mine).is_running);
    EXPECT_EQ(entry(mine).end_time, utc(2026, 3, 2, 9, 40));
    EXPECT_TRUE(entry(agent).is_running);
    EXPECT_EQ(logged("1 item(s) capped at 2026-03-02T09:40:00Z, 1 exempt kept").size(), 1u);
}

TEST_F(IdleCheck, DuringAnInstallationTheFirstIdleIsDeferredToTheRuntimeState) {
    const auto id = project();
    const auto timer = running(id, utc(2026, 3, 2, 9, 0));
    timers::lock_guard()->install_running = true;
    set_idle(900);
    timers::check_idle(state_);
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_FALSE(pending());
    state_->flush_runtime();
    const auto saved = core::settings::load_runtime(dir_ / "data" / "state.json").deferred_idle_recovery;
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->idle_start, utc(2026, 3, 2, 9, 45));
    EXPECT_EQ(saved->entry_ids, (std::vector<std::string>{timer}));

    // A later absence in the same installation (idle since 10:00) leaves the first one as it is.
    set_now(utc(2026, 3, 2, 10, 30));
    set_idle(1800);
    timers::check_idle(state_);
    EXPECT_EQ(state_->runtime().deferred_idle_recovery, saved);
}

// A deferred recovery at start when its entry was also orphaned: the heartbeat decides which
// prompt takes it.
// The start is at 12:00; the recorded idle start is 09:00 unless a case says otherwise. A
// recorded idle start after the start's clock (the clock was set back) cuts at the start's
// clock, and the recorded ids match whatever their letter case.
struct DeferredCase {
    const char* name;
    UtcDateTime heartbeat;
    bool goes_to_idle_prompt;
    UtcDateTime end;
    UtcDateTime idle_start = utc(2026, 3, 2, 9, 0);
    bool listed_in_upper_case = false;
};

class IdleDeferred : public IdleCheck, public ::testing::WithParamInterface<DeferredCase> {};

TEST_P(IdleDeferred, AnOrphanedDeferredEntryGoesToExactlyOnePrompt) {
    const auto& c = GetParam();
    // At the next start, or when an installation the machine slept through fails (its sleep
    // checkpoint froze the heartbeat).
    for (const bool failed_install : {false, true}) {
        SCOPED_TRACE(failed_install ? "after a failed installation" : "at start");
        if (failed_install) {
            TearDown();
            SetUp();
        }
        const auto timer = running(project(), utc(2026, 3, 2, 8, 0));
        plant_heartbeat(timer, c.heartbeat);
        auto listed = timer;
        if (c.listed_in_upper_case) {
            std::transform(listed.begin(), listed.end(), listed.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
        }
        state_->update_runtime([&](auto& r) { r.deferred_idle_recovery = {{c.idle_start, {listed}}}; });
        set_now(utc(2026, 3, 2, 12, 0));
        if (failed_install) {
            {
                auto guard = timers::lock_guard();
                guard->install_running = true;
                guard->sleep_checkpoint = true;
            }
            timers::end_install(state_, timers::InstallToken{});
        } else {
            timers::scan_at_start(state_);
        }
        const auto prompt = pending();
        EXPECT_EQ(prompt.has_value(), c.goes_to_idle_prompt);
        EXPECT_EQ(state_->lock()->work.pending_recovery.has_value(), !c.goes_to_idle_prompt);
        EXPECT_EQ(entry(timer).end_time, c.end);
        if (prompt) {
            EXPECT_EQ(prompt->idle_start, c.end);
        }
        EXPECT_FALSE(state_->runtime().deferred_idle_recovery);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IdleDeferred,
    ::testing::Values(
        DeferredCase{"HeartbeatBeforeTheCut", utc(2026, 3, 2, 8, 30), false, utc(2026, 3, 2, 8, 30)},
        DeferredCase{"HeartbeatAfterTheCut", utc(2026, 3, 2, 9, 30), true, utc(2026, 3, 2, 9, 0)},
        DeferredCase{"HeartbeatAtTheCut", utc(2026, 3, 2, 9, 0), true, utc(2026, 3, 2, 9, 0)},
        DeferredCase{"IdleStartAfterTheClock", utc(2026, 3, 2, 12, 0), true, utc(2026, 3, 2, 12, 0),
                     utc(2026, 3, 2, 13, 0)},
        DeferredCase{"ListedInUpperCase", utc(2026, 3, 2, 9, 30), true, utc(2026, 3, 2, 9, 0),
                     utc(2026, 3, 2, 9, 0), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A deferred recovery whose stop fails at start (the disk refuses the write) is asked about all
// the same, and stays in the runtime state, also when the answer's stop fails too: the next
// start stops the timer at the idle start.
TEST_F(IdleCheck, ADeferredRecoveryWhoseStopFailsStaysForTheNextStart) {
    const auto timer = running(project(), utc(2026, 3, 2, 8, 0));
    set_now(utc(2026, 3, 2, 12, 0));
    plant_heartbeat(timer, utc(2026, 3, 2, 11, 59, 30));
    state_->update_runtime([&](auto& r) { r.deferred_idle_recovery = {{utc(2026, 3, 2, 9, 0), {timer}}}; });
    sqlite("CREATE TRIGGER refuse_stop BEFORE UPDATE ON time_entry WHEN NEW.is_running = 0 "
           "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    timers::scan_at_start(state_);
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_TRUE(pending());
    EXPECT_EQ(logged("timer.error.saveFailed for " + timer).size(), 1u);
    state_->flush_runtime();
    EXPECT_TRUE(core::settings::load_runtime(dir_ / "data" / "state.json").deferred_idle_recovery);
    // Dropping the away time fails the same way: the recovery still stays.
    ASSERT_TRUE(timers::resolve_idle_recovery(state_, pending()->id, IdleRecoveryChoice::discardStop));
    EXPECT_FALSE(pending());
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_TRUE(state_->runtime().deferred_idle_recovery);

    sqlite("DROP TRIGGER refuse_stop;");
    timers::scan_at_start(state_);
    EXPECT_FALSE(entry(timer).is_running);
    EXPECT_EQ(entry(timer).end_time, utc(2026, 3, 2, 9, 0));
    EXPECT_TRUE(pending());
    EXPECT_FALSE(state_->runtime().deferred_idle_recovery);
}

// The three answers to one idle prompt of a timer cut at 09:45 and answered at 10:00.
struct IdleAnswerCase {
    IdleRecoveryChoice choice;
    std::size_t running_after;
    std::size_t entries_after;
};

class IdleAnswer : public IdleCheck, public ::testing::WithParamInterface<IdleAnswerCase> {};

TEST_P(IdleAnswer, TheAnswerRestartsResumesOrLeavesTheTimerStopped) {
    const auto& c = GetParam();
    const auto timer = running(project(), utc(2026, 3, 2, 9, 0));
    set_idle(900);
    timers::check_idle(state_);
    const auto prompt = pending();
    ASSERT_TRUE(prompt);
    ASSERT_TRUE(timers::resolve_idle_recovery(state_, "stale-id", c.choice));
    EXPECT_EQ(logged("stale idle answer ignored (stale-id)").size(), 1u);
    ASSERT_TRUE(pending());

    ASSERT_TRUE(timers::resolve_idle_recovery(state_, prompt->id, c.choice));
    EXPECT_FALSE(pending());
    EXPECT_EQ(store().running_entries().value().size(), c.running_after);
    EXPECT_EQ(entry_count(), c.entries_after);
    EXPECT_EQ(logged("idle " + prompt->id + " resolved: " + std::string(core::record::name_of(c.choice))).size(), 1u);
    (void)timer;
}

INSTANTIATE_TEST_SUITE_P(Answers, IdleAnswer,
                         ::testing::Values(IdleAnswerCase{IdleRecoveryChoice::asBreak, 1, 2},
                                           IdleAnswerCase{IdleRecoveryChoice::keep, 1, 1},
                                           IdleAnswerCase{IdleRecoveryChoice::discardStop, 0, 1}),
                         [](const auto& info) { return std::string(core::record::name_of(info.param.choice)); });

// The wall clock jumps while a timer runs and the user is away: whatever the answer, no entry
// ends before it starts, and one check opens one prompt.
TEST_F(IdleCheck, AClockJumpWhileAwayLeavesNoEntryEndingBeforeItStarts) {
    const struct {
        const char* what;
        UtcDateTime now;
    } jumps[] = {
        {"an hour back", utc(2026, 3, 2, 9, 5)},
        {"a day forward", utc(2026, 3, 3, 10, 5)},
    };
    for (const auto& jump : jumps) {
        for (const auto choice : {IdleRecoveryChoice::asBreak, IdleRecoveryChoice::keep, IdleRecoveryChoice::discardStop}) {
            SCOPED_TRACE(std::string(jump.what) + ", " + std::string(core::record::name_of(choice)));
            TearDown();
            SetUp();
            const auto timer = running(project(), utc(2026, 3, 2, 10, 0));
            set_now(jump.now);
            set_idle(600);
            timers::check_idle(state_);
            timers::check_idle(state_);
            const auto prompt = pending();
            ASSERT_TRUE(prompt);
            const auto made = calls();
            EXPECT_EQ(std::count(made.begin(), made.end(), "show idle"), 1);
            EXPECT_EQ(entry(timer).end_time, std::max(prompt->idle_start, utc(2026, 3, 2, 10, 0)));
            ASSERT_TRUE(timers::resolve_idle_recovery(state_, prompt->id, choice));
            const auto entries = store().list_entries().value();
            for (const auto& e : entries) {
                ASSERT_TRUE(e.start_time) << e.id;
                if (e.end_time) {
                    EXPECT_LE(*e.start_time, *e.end_time) << e.id;
                }
                EXPECT_GE(e.duration, 0) << e.id;
            }
        }
    }
}

TEST_F(IdleCheck, DuringAnInstallationOnlyDiscardStopIsApplied) {
    running(project(), utc(2026, 3, 2, 9, 0));
    set_idle(900);
    timers::check_idle(state_);
    const auto prompt = pending();
    ASSERT_TRUE(prompt);
    timers::lock_guard()->install_running = true;
    for (const auto choice : {IdleRecoveryChoice::asBreak, IdleRecoveryChoice::keep}) {
        const auto refused = timers::resolve_idle_recovery(state_, prompt->id, choice);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Rure is installing an update. Try again after it restarts.");
    }
    timers::on_idle_answer(state_, prompt->id, IdleRecoveryChoice::discardStop);
    EXPECT_FALSE(pending());
    EXPECT_EQ(logged("idle prompt " + prompt->id + ": discardStop").size(), 1u);
}


// Several timers away together: each ends at the later of the idle start and its own start,
// and a break restarts each on its own project with its own title.
TEST_F(IdleCheck, SeveralTimersAreCutEachAtItsOwnBoundAndABreakRestartsEachOnItsProject) {
    const auto early = running(project("Website"), utc(2026, 3, 2, 9, 0), "Layout");
    const auto late = running(project("Shop"), utc(2026, 3, 2, 9, 57), "Checkout");
    set_idle(600);
    timers::check_idle(state_);
    EXPECT_EQ(entry(early).end_time, utc(2026, 3, 2, 9, 50));
    EXPECT_EQ(entry(late).end_time, utc(2026, 3, 2, 9, 57));
    const auto prompt = pending();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->idle_start, utc(2026, 3, 2, 9, 50));
    ASSERT_EQ(prompt->items.size(), 2u);

    set_now(utc(2026, 3, 2, 10, 5));
    ASSERT_TRUE(timers::resolve_idle_recovery(state_, prompt->id, IdleRecoveryChoice::asBreak));
    std::map<std::string, std::string> restarted;  // project -> title
    const auto after = store().running_entries().value();
    for (const auto& e : after) {
        EXPECT_EQ(e.start_time, utc(2026, 3, 2, 10, 5)) << e.id;
        restarted[e.project_id.value()] = e.entry_description.value_or("");
    }
    EXPECT_EQ(restarted, (std::map<std::string, std::string>{{entry(early).project_id.value(), "Layout"},
                                                             {entry(late).project_id.value(), "Checkout"}}));
    EXPECT_EQ(entry(early).end_time, utc(2026, 3, 2, 9, 50));
    EXPECT_EQ(entry(late).end_time, utc(2026, 3, 2, 9, 57));
}

// A timer started while the idle source is asked (between the two looks at the running
// timers) runs on and is counted among the kept ones.
TEST_F(IdleCheck, ATimerStartedBetweenTheTwoLooksRunsOn) {
    const auto away = running(project("Website"), utc(2026, 3, 2, 9, 0));
    std::string started;
    auto hooks = timers::hooks();
    hooks.idle_seconds = [&, ask = hooks.idle_seconds](const StatePtr& s) {
        started = running(project("Shop"), utc(2026, 3, 2, 10, 0));
        return ask(s);
    };
    timers::install_hooks(std::move(hooks));
    set_idle(600);
    timers::check_idle(state_);
    EXPECT_EQ(entry(away).end_time, utc(2026, 3, 2, 9, 50));
    EXPECT_TRUE(entry(started).is_running);
    EXPECT_EQ(logged("1 item(s) capped at 2026-03-02T09:50:00Z, 1 exempt kept").size(), 1u);

    // An agent session that took a timer up meanwhile keeps it running too, also during an
    // installation, where it is not put down for a later stop.
    for (const bool installing : {false, true}) {
        SCOPED_TRACE(installing ? "installing" : "not installing");
        TearDown();
        SetUp();
        timers::lock_guard()->install_running = installing;
        const auto taken = running(project("Website"), utc(2026, 3, 2, 9, 0));
        hooks = timers::hooks();
        hooks.idle_seconds = [&, ask = hooks.idle_seconds](const StatePtr& s) {
            state_->set_live_agent_entry_ids({taken});
            return ask(s);
        };
        timers::install_hooks(std::move(hooks));
        set_idle(600);
        timers::check_idle(state_);
        EXPECT_TRUE(entry(taken).is_running);
        EXPECT_FALSE(pending());
        EXPECT_FALSE(state_->runtime().deferred_idle_recovery);
    }
}

// The user came back and started the away timer's project again (from the tray, a second
// window, the MCP server) before answering: no answer leaves a second timer running on that
// project, and keeping the away time books it up to the new start. A timer an agent session
// runs on the project is no such start; an entry invoiced meanwhile keeps its end.
TEST_F(IdleCheck, AnAnswerAfterTheProjectWasStartedAgainLeavesOneTimerOnIt) {
    const struct {
        IdleRecoveryChoice choice;
        bool agent_session;
        bool invoiced;
        std::size_t running_after;
        UtcDateTime away_end;
    } cases[] = {
        {IdleRecoveryChoice::asBreak, false, false, 1, utc(2026, 3, 2, 9, 45)},
        {IdleRecoveryChoice::keep, false, false, 1, utc(2026, 3, 2, 10, 5)},
        {IdleRecoveryChoice::discardStop, false, false, 1, utc(2026, 3, 2, 9, 45)},
        {IdleRecoveryChoice::asBreak, true, false, 2, utc(2026, 3, 2, 9, 45)},
        {IdleRecoveryChoice::keep, false, true, 1, utc(2026, 3, 2, 9, 45)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(core::record::name_of(c.choice)) + (c.agent_session ? ", agent session" : "") +
                     (c.invoiced ? ", invoiced" : ""));
        auto made = away_since_nine_forty_five();
        ASSERT_TRUE(made);
        const auto& [website, away, prompt_made] = *made;
        const auto* prompt = &prompt_made;

        set_now(utc(2026, 3, 2, 10, 5));
        std::string again;
        if (c.agent_session) {
            again = running(website, utc(2026, 3, 2, 10, 5));
            state_->set_live_agent_entry_ids({again});
        } else {
            timers::TimerStartRequest request;
            request.project_id = website;
            const auto started = timers::start_timer(state_, request);
            ASSERT_TRUE(started) << started.error();
            again = *started;
        }
        if (c.invoiced) sqlite("UPDATE time_entry SET kg_invoice_ref = 'INV-7' WHERE id = '" + away + "'");
        set_now(utc(2026, 3, 2, 10, 6));
        ASSERT_TRUE(timers::resolve_idle_recovery(state_, prompt->id, c.choice));

        const auto after = store().running_entries().value();
        EXPECT_EQ(after.size(), c.running_after);
        EXPECT_TRUE(entry(again).is_running);
        EXPECT_FALSE(entry(away).is_running);
        EXPECT_EQ(entry(away).end_time, c.away_end);
    }
}

// Keeping the away time once the project runs again ends the away entry at the new start:
// a receiver hears of its stop once (from the idle stop) and of the answer's end as an update,
// and an end the user gave it while the prompt waited stays.
TEST_F(IdleCheck, KeepingAfterTheProjectWasStartedAgainAnnouncesTheStopOnceAndKeepsAnEdit) {
    const struct {
        const char* name;
        std::optional<UtcDateTime> edited_end;
        UtcDateTime away_end;
    } cases[] = {
        {"as the idle stop left it", std::nullopt, utc(2026, 3, 2, 10, 5)},
        {"end edited meanwhile", utc(2026, 3, 2, 9, 50), utc(2026, 3, 2, 9, 50)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = away_since_nine_forty_five();
        ASSERT_TRUE(made);
        const auto& [website, away, prompt_made] = *made;
        const auto* prompt = &prompt_made;
        ASSERT_EQ(entry(away).end_time, utc(2026, 3, 2, 9, 45));

        set_now(utc(2026, 3, 2, 10, 5));
        timers::TimerStartRequest request;
        request.project_id = website;
        const auto started = timers::start_timer(state_, request);
        ASSERT_TRUE(started) << started.error();
        if (c.edited_end) {
            auto edited = entry(away);
            edited.end_time = *c.edited_end;
            ASSERT_TRUE(store().patch_entry(edited, utc(2026, 3, 2, 10, 5)));
        }
        set_now(utc(2026, 3, 2, 10, 6));
        ASSERT_TRUE(timers::resolve_idle_recovery(state_, prompt->id, IdleRecoveryChoice::keep));

        EXPECT_EQ(entry(away).end_time, c.away_end);
        EXPECT_TRUE(entry(*started).is_running);
        std::map<storage::WebhookEvent::Value, int> heard;
        for (const auto& t : webhooks()) {
            const auto* e = std::get_if<storage::EntryWithRelations>(&t.payload);
            if (e && e->entry.id == away) ++heard[t.event.value()];
        }
        EXPECT_EQ(heard[storage::WebhookEvent::time_entry_created], 1);
        EXPECT_EQ(heard[storage::WebhookEvent::time_entry_stopped], 1);
        EXPECT_LE(heard[storage::WebhookEvent::time_entry_updated], 1);
    }
}

// At start, three orphans of which two are listed in a deferred idle recovery: each goes to
// exactly one prompt, and each answer moves only the timers its prompt holds.
TEST_F(IdleCheck, AtStartSeveralOrphansSplitBetweenThePromptsAndEachAnswerMovesOnlyItsOwn) {
    const auto seen_after_cut = running(project("A"), utc(2026, 3, 2, 8, 0));
    const auto lost_before_cut = running(project("B"), utc(2026, 3, 2, 8, 0));
    const auto not_listed = running(project("C"), utc(2026, 3, 2, 8, 0));
    plant_heartbeat(seen_after_cut, utc(2026, 3, 2, 9, 30));
    plant_heartbeat(lost_before_cut, utc(2026, 3, 2, 8, 30));
    plant_heartbeat(not_listed, utc(2026, 3, 2, 11, 0));
    state_->update_runtime(
        [&](auto& r) { r.deferred_idle_recovery = {{utc(2026, 3, 2, 9, 0), {seen_after_cut, lost_before_cut}}}; });
    set_now(utc(2026, 3, 2, 12, 0));
    timers::scan_at_start(state_);

    const auto idle = pending();
    ASSERT_TRUE(idle);
    ASSERT_EQ(idle->items.size(), 1u);
    EXPECT_EQ(idle->items[0].entry_id, seen_after_cut);
    const auto recovery = state_->lock()->work.pending_recovery;
    ASSERT_TRUE(recovery);
    EXPECT_EQ(pending_entries(), (std::vector<std::string>{lost_before_cut, not_listed}));
    EXPECT_EQ(entry(seen_after_cut).end_time, utc(2026, 3, 2, 9, 0));
    EXPECT_EQ(entry(lost_before_cut).end_time, utc(2026, 3, 2, 8, 30));
    EXPECT_EQ(entry(not_listed).end_time, utc(2026, 3, 2, 11, 0));

    ASSERT_TRUE(timers::resolve_idle_recovery(state_, idle->id, IdleRecoveryChoice::keep));
    EXPECT_TRUE(entry(seen_after_cut).is_running);
    EXPECT_FALSE(entry(lost_before_cut).is_running);
    EXPECT_FALSE(entry(not_listed).is_running);
    ASSERT_TRUE(timers::resolve_recovery(state_, recovery->id, storage::RecoveryChoice::discard));
    EXPECT_TRUE(entry(seen_after_cut).is_running);
    EXPECT_FALSE(exists(lost_before_cut));
    EXPECT_FALSE(exists(not_listed));
}

}  // namespace
}  // namespace rure::app::orchestrator
