// Stops, stop-at, stop-all, stops with facts, running-entry edits and their guard, and the
// failure report, through the real store.
#include <gtest/gtest.h>

#include <rerud/sqlite/sqlite.hpp>

#include "timers_test_support.hpp"

namespace rure::app::orchestrator {
namespace {

using namespace orchestrator::testing;
using timers::StopRefusal;

TEST(TimerStopValidation, TheEndIsNowOrARequestedEndNotAfterNowAndAfterTheStart) {
    const auto start = utc(2026, 3, 2, 9, 0);
    const auto now = utc(2026, 3, 2, 10, 0);
    struct Case {
        std::optional<UtcDateTime> end;
        rerud::base::expected<UtcDateTime, StopRefusal> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, now},
        {utc(2026, 3, 2, 9, 30), utc(2026, 3, 2, 9, 30)},
        {utc(2026, 3, 2, 10, 1), now},                                           // 60 s ahead
        {utc(2026, 3, 2, 10, 1, 30), now},                                       // exactly 90 s ahead
        {utc(2026, 3, 2, 10, 1, 31), rerud::base::unexpected(StopRefusal::future)},  // 91 s ahead
        {start, rerud::base::unexpected(StopRefusal::before_start)},
        {utc(2026, 3, 2, 8, 0), rerud::base::unexpected(StopRefusal::before_start)},
    };
    for (const auto& c : cases) {
        const auto got = timers::validate_stop_at(start, c.end, now);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_EQ(got.error(), c.expected.error());
        }
    }
    // Without a requested end no test applies, even for an entry that starts later.
    EXPECT_EQ(timers::validate_stop_at(utc(2026, 3, 2, 11, 0), std::nullopt, now).value(), now);
}

class TimerStop : public TimerTest {};

TEST_F(TimerStop, StopAtRefusesFutureAndEarlyEndsWithTheirTextsAndKeepsTheTimerRunning) {
    const auto id = running(project(), utc(2026, 3, 2, 9, 0));
    const struct {
        UtcDateTime end;
        const char* text;
    } refusals[] = {
        {utc(2026, 3, 2, 10, 1, 31), "The end cannot be in the future."},
        {utc(2026, 3, 2, 9, 0), "The end must be after the timer's start."},
    };
    for (const auto& r : refusals) {
        const auto stopped = timers::stop_timer(state_, id, r.end);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), r.text);
        EXPECT_TRUE(entry(id).is_running);
    }
    ASSERT_TRUE(timers::stop_timer(state_, id, utc(2026, 3, 2, 10, 1)));
    EXPECT_EQ(entry(id).end_time, utc(2026, 3, 2, 10, 0));
    EXPECT_EQ(logged("timer stopped " + id).size(), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 2"}));  // updated, stopped
    EXPECT_EQ(requests(), (std::vector<bool>{true}));

    // Stopped already, or never there: success, nothing written.
    EXPECT_TRUE(timers::stop_timer(state_, id));
    EXPECT_TRUE(timers::stop_timer(state_, "00000000-0000-4000-8000-000000000000"));
    EXPECT_EQ(logged("timer stopped").size(), 1u);
}

TEST_F(TimerStop, AStopWhileAnotherProgramWritesAnswersAsTheEntryWasStored) {
    const auto id = project();
    const auto timer = running(id, utc(2026, 3, 2, 9, 0));
    const auto done = running(id, utc(2026, 3, 2, 8, 0));
    ASSERT_TRUE(store().stop_timer(done, utc(2026, 3, 2, 8, 30), utc(2026, 3, 2, 8, 30)));
    // Another program holds the write lock: every write waits and gives up; reads go on.
    auto other = rerud::sqlite::Connection::open(dir_ / "data" / "rure.sqlite", rerud::sqlite::Connection::kReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE"));
    const struct {
        const char* name;
        std::string entry_id;
        std::optional<UtcDateTime> end;
        std::optional<std::string> text;  // none: success
    } cases[] = {
        {"future end", timer, utc(2026, 3, 2, 10, 1, 31), "The end cannot be in the future."},
        {"stopped already", done, utc(2026, 3, 2, 9, 0), std::nullopt},
        {"now", timer, std::nullopt, "Stopping the timer failed"},
    };
    for (const auto& c : cases) {
        const auto stopped = timers::stop_timer(state_, c.entry_id, c.end);
        ASSERT_EQ(stopped.has_value(), !c.text) << c.name;
        if (c.text) {
            EXPECT_EQ(stopped.error().substr(0, std::string(*c.text).size()), *c.text) << c.name;
        }
    }
    ASSERT_TRUE(other->execute_batch("ROLLBACK"));
    EXPECT_TRUE(entry(timer).is_running);
    EXPECT_EQ(entry(done).end_time, utc(2026, 3, 2, 8, 30));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(logged("timer stopped").empty());
}

// The caps a sleep checkpoint and a deferred idle recovery put on a stop at 11:00.
struct CapCase {
    const char* name;
    bool sleep_checkpoint;
    std::optional<UtcDateTime> heartbeat;
    std::optional<UtcDateTime> deferred_idle_start;
    UtcDateTime start;
    std::optional<UtcDateTime> requested_end;  // none: now
    UtcDateTime end;
};

class TimerStopCaps : public TimerStop, public ::testing::WithParamInterface<CapCase> {};

TEST_P(TimerStopCaps, TheEndStaysOutOfTimeTakenAwayBySleepOrIdle) {
    const auto& c = GetParam();
    set_now(utc(2026, 3, 2, 11, 0));
    const auto id = running(project(), c.start);
    plant_heartbeat(id, c.heartbeat);
    if (c.sleep_checkpoint) timers::lock_guard()->sleep_checkpoint = true;
    if (c.deferred_idle_start) {
        state_->update_runtime([&](auto& r) { r.deferred_idle_recovery = {{*c.deferred_idle_start, {id}}}; });
    }
    ASSERT_TRUE(timers::stop_timer(state_, id, c.requested_end));
    EXPECT_EQ(entry(id).end_time, c.end);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerStopCaps,
    ::testing::Values(
        CapCase{"None", false, utc(2026, 3, 2, 8, 0), std::nullopt, utc(2026, 3, 2, 7, 0), std::nullopt,
                utc(2026, 3, 2, 11, 0)},
        CapCase{"SleepAtHeartbeat", true, utc(2026, 3, 2, 8, 0), std::nullopt, utc(2026, 3, 2, 7, 0), std::nullopt,
                utc(2026, 3, 2, 8, 0)},
        CapCase{"SleepWithoutHeartbeat", true, std::nullopt, std::nullopt, utc(2026, 3, 2, 7, 0), std::nullopt,
                utc(2026, 3, 2, 7, 0)},
        // The caps only ever move an end back: an end asked for before them stays.
        CapCase{"SleepAfterTheRequestedEnd", true, utc(2026, 3, 2, 8, 0), std::nullopt, utc(2026, 3, 2, 7, 0),
                utc(2026, 3, 2, 7, 30), utc(2026, 3, 2, 7, 30)},
        CapCase{"DeferredIdle", false, std::nullopt, utc(2026, 3, 2, 10, 0), utc(2026, 3, 2, 9, 0), std::nullopt,
                utc(2026, 3, 2, 10, 0)},
        CapCase{"DeferredIdleAfterTheRequestedEnd", false, std::nullopt, utc(2026, 3, 2, 10, 0), utc(2026, 3, 2, 9, 0),
                utc(2026, 3, 2, 9, 30), utc(2026, 3, 2, 9, 30)},
        CapCase{"DeferredIdleBeforeTheStart", false, std::nullopt, utc(2026, 3, 2, 10, 0), utc(2026, 3, 2, 10, 30),
                std::nullopt, utc(2026, 3, 2, 10, 30)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TimerStop, StopAllStopsTheOthersWhenOneFailsAndReturnsThatFailure) {
    const auto id = project();
    const auto first = running(id, utc(2026, 3, 2, 8, 0));
    const auto broken = running(id, utc(2026, 3, 2, 8, 30));
    const auto third = running(id, utc(2026, 3, 2, 9, 0));
    // A row another program left without a start: the store cannot stop it.
    sqlite("UPDATE time_entry SET start_time = NULL WHERE id = '" + broken + "'");
    const auto stopped = timers::stop_all(state_);
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().find("Stopping the timer failed"), std::string::npos) << stopped.error();
    EXPECT_FALSE(entry(first).is_running);
    EXPECT_TRUE(entry(broken).is_running);
    EXPECT_FALSE(entry(third).is_running);
}

TEST_F(TimerStop, StopWithFactsHoldsTheEndBetweenStartAndNowAndTellsWhatWasStopped) {
    const auto id = project("Website");
    // Now is 10:00; each timer started at 9:00.
    const struct {
        std::optional<UtcDateTime> end;
        UtcDateTime stopped_at;
    } cases[] = {
        {utc(2026, 3, 2, 9, 30), utc(2026, 3, 2, 9, 30)},
        {utc(2026, 3, 2, 12, 0), utc(2026, 3, 2, 10, 0)},  // a future end is now
        {std::nullopt, utc(2026, 3, 2, 10, 0)},
        // An end from a clock that went back: the entry stops at its start instead of running on.
        {utc(2026, 3, 2, 9, 0), utc(2026, 3, 2, 9, 0)},
        {utc(2026, 3, 2, 8, 0), utc(2026, 3, 2, 9, 0)},
    };
    for (const auto& c : cases) {
        const auto timer = running(id, utc(2026, 3, 2, 9, 0));
        const auto facts = timers::stop_timer_with_facts(state_, timer, c.end);
        ASSERT_TRUE(facts) << (c.end ? core::time::format_rfc3339(*c.end) : "now");
        EXPECT_EQ(facts->entry_id, timer);
        EXPECT_EQ(facts->project_id, id);
        EXPECT_EQ(facts->project_name, "Website");
        EXPECT_EQ(facts->start, utc(2026, 3, 2, 9, 0));
        EXPECT_EQ(facts->end, c.stopped_at);
        EXPECT_FALSE(entry(timer).is_running);
        EXPECT_EQ(requests(), (std::vector<bool>{true}));
        EXPECT_FALSE(timers::stop_timer_with_facts(state_, timer));  // no longer running
    }
    EXPECT_EQ(calls(), std::vector<std::string>(std::size(cases), "webhooks 2"));  // stopped, created
}

TEST_F(TimerStop, EditsOfRunningEntriesAreHeldBackWhileSleepOrIdleHoldsThem) {
    const auto id = project("Website");
    const auto timer = running(id, utc(2026, 3, 2, 9, 0));
    const auto done = running(id, utc(2026, 3, 2, 8, 0));
    ASSERT_TRUE(store().stop_timer(done, utc(2026, 3, 2, 8, 30), utc(2026, 3, 2, 8, 30)));

    storage::RunningEntryUpdate update;
    update.description = "Release";
    update.project_id = "";
    ASSERT_TRUE(timers::edit_running_entry(state_, timer, update));
    EXPECT_EQ(entry(timer).entry_description, "Release");
    EXPECT_EQ(entry(timer).project_id, id);
    EXPECT_EQ(logged("running timer edited " + timer).size(), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"webhooks 1"}));
    EXPECT_EQ(requests(), (std::vector<bool>{true}));

    const std::string notice = "Rure is installing an update. Try again after it restarts.";
    timers::lock_guard()->sleep_checkpoint = true;
    auto refused = timers::edit_running_entry(state_, timer, update);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), notice);
    EXPECT_TRUE(timers::edit_guard(state_, done));  // a stopped entry is not held
    timers::lock_guard()->sleep_checkpoint = false;

    state_->update_runtime([&](auto& r) { r.deferred_idle_recovery = {{utc(2026, 3, 2, 9, 30), {timer}}}; });
    auto held = timers::edit_guard(state_, timer);
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), notice);
}

TEST_F(TimerStop, AFailureReportSetsTheLastErrorAndShowsTheTimerErrorAlert) {
    timers::report_failure(state_, "timer.error.startFailed", "disk full");
    EXPECT_EQ(state_->state().last_error, "Couldn't start timer: disk full");
    EXPECT_EQ(logged("timer.error.startFailed: disk full").size(), 1u);
    EXPECT_EQ(calls(), (std::vector<std::string>{"timer error timer.error.startFailed: disk full"}));
    EXPECT_EQ(requests(), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace rure::app::orchestrator
