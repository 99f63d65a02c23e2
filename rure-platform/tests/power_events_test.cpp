// The clock arithmetic of sleeps and clock jumps, and how the two observers' reports merge.
#include <gtest/gtest.h>

#include "rure/platform/power/events.hpp"

namespace rure::platform::power {
namespace {

using namespace std::chrono_literals;

const UtcDateTime kT0 = *UtcDateTime::from_ymd_hms(2026, 3, 2, 9, 0, 0);

UtcDateTime at(double seconds) {
    return *kT0.plus(0, static_cast<std::int64_t>(seconds * 1e9));
}

// A sample `wall` seconds after T0, with monotonic and (optionally) suspended seconds.
ClockSample sample(double wall, double mono, std::optional<double> suspended = 0.0) {
    ClockSample s;
    s.wall = at(wall);
    s.monotonic = std::chrono::nanoseconds(static_cast<std::int64_t>(mono * 1e9));
    if (suspended) s.suspended = std::chrono::nanoseconds(static_cast<std::int64_t>(*suspended * 1e9));
    return s;
}

struct GapCase {
    const char* name;
    ClockSample first, second;
    GapVerdict expected;
};

TEST(ClassifyGap, TellsSleepsFromClockJumps) {
    const GapCase cases[] = {
        {"4 s suspended between polls: nothing", sample(0, 100), sample(9, 105, 4.0), std::monostate{}},
        {"600 s suspend", sample(0, 100), sample(605, 105, 600.0), Slept{at(5), at(605), 600.0, at(0)}},
        {"clock set 30 s forward", sample(0, 100), sample(35, 105), ClockChanged{at(35), 30.0}},
        {"clock set 30 s back", sample(0, 100), sample(-25, 105), ClockChanged{at(-25), -30.0}},
        {"a jump of 4.9 s is nothing", sample(0, 100), sample(9.9, 105), std::monostate{}},
        {"unknown suspend: 59 s forward is a clock change", sample(0, 100, std::nullopt),
         sample(64, 105, std::nullopt), ClockChanged{at(64), 59.0}},
        {"unknown suspend: 61 s is a sleep", sample(0, 100, std::nullopt), sample(66, 105, std::nullopt),
         Slept{at(5), at(66), 61.0, at(0)}},
        {"one side unknown uses the wall gap", sample(0, 100), sample(66, 105, std::nullopt),
         Slept{at(5), at(66), 61.0, at(0)}},
        {"exactly 5 s suspended is a sleep", sample(0, 100), sample(10, 105, 5.0), Slept{at(5), at(10), 5.0, at(0)}},
        {"a drift of exactly 5 s is a clock change", sample(0, 100), sample(10, 105), ClockChanged{at(10), 5.0}},
        {"4 s suspended and the clock set 6 s forward", sample(0, 100), sample(15, 105, 4.0),
         ClockChanged{at(15), 6.0}},
        {"unknown suspend: exactly 60 s is a sleep", sample(0, 100, std::nullopt), sample(65, 105, std::nullopt),
         Slept{at(5), at(65), 60.0, at(0)}},
        {"unknown suspend: exactly 5 s forward", sample(0, 100, std::nullopt), sample(10, 105, std::nullopt),
         ClockChanged{at(10), 5.0}},
        {"unknown suspend: 30 s back", sample(0, 100, std::nullopt), sample(-25, 105, std::nullopt),
         ClockChanged{at(-25), -30.0}},
        {"the first side unknown uses the wall gap", sample(0, 100, std::nullopt), sample(66, 105),
         Slept{at(5), at(66), 61.0, at(0)}},
    };
    for (const auto& c : cases) {
        SleepWakeState state;
        EXPECT_EQ(classify_gap(state, c.first), GapVerdict(std::monostate{})) << c.name << ": the first poll";
        const auto verdict = classify_gap(state, c.second);
        ASSERT_EQ(verdict.index(), c.expected.index()) << c.name;
        if (const auto* slept = std::get_if<Slept>(&verdict)) {
            const auto& want = std::get<Slept>(c.expected);
            EXPECT_NEAR(slept->slept_seconds, want.slept_seconds, 1e-6) << c.name;
            EXPECT_EQ(slept->wake, want.wake) << c.name;
            EXPECT_EQ(slept->start, want.start) << c.name;
            EXPECT_EQ(slept->since, want.since) << c.name;
        }
        if (const auto* changed = std::get_if<ClockChanged>(&verdict)) {
            EXPECT_NEAR(changed->delta_seconds, std::get<ClockChanged>(c.expected).delta_seconds, 1e-6) << c.name;
            EXPECT_EQ(changed->at, std::get<ClockChanged>(c.expected).at) << c.name;
        }
        EXPECT_EQ(state.last_sample->wall, c.second.wall) << c.name;
    }
}

TEST(ClassifyGap, WallDifferencesAreWholeMillisecondsTruncated) {
    SleepWakeState state;
    (void)classify_gap(state, sample(0, 100));
    // 4.9999999 s of wall time against no monotonic time: 4.999 s, below the 5 s limit.
    EXPECT_EQ(classify_gap(state, sample(4.9999999, 100)), GapVerdict(std::monostate{}));
}

TEST(SleepWakeState, DuplicateAnnouncementsWithinTwelveSecondsGiveOneWillSleep) {
    SleepWakeState state;
    ASSERT_TRUE(state.will_sleep(sample(0, 100), PowerEventSource::Logind));
    EXPECT_FALSE(state.will_sleep(sample(3, 103), PowerEventSource::Logind));
    const auto second = state.will_sleep(sample(23, 123), PowerEventSource::Logind);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::get<WillSleep>(*second), (WillSleep{at(23), PowerEventSource::Logind}));
    EXPECT_EQ(state.pending_sleep->at, at(23));
}

TEST(SleepWakeState, TheTwelveSecondWindowsAreMeasuredToTheNanosecond) {
    // An announcement `after` seconds past an earlier one, or past a wake the poller reported:
    // it belongs to the same sleep only when 0 ≤ after ≤ 12 s exactly.
    struct Case {
        const char* name;
        double after;
        bool will_sleep;
    } cases[] = {
        {"exactly 12 s", 12.0, false},
        {"half a millisecond past 12 s", 12.0005, true},
        {"half a millisecond before", -0.0005, true},
    };
    for (const auto& c : cases) {
        SleepWakeState repeated;
        ASSERT_TRUE(repeated.will_sleep(sample(100, 100), PowerEventSource::Logind));
        EXPECT_EQ(repeated.will_sleep(sample(100 + c.after, 101), PowerEventSource::Logind).has_value(), c.will_sleep)
            << c.name << ": a repeated announcement";

        SleepWakeState polled;
        (void)classify_gap(polled, sample(0, 100, 0.0));
        ASSERT_TRUE(polled.gap_event(classify_gap(polled, sample(605, 105, 600.0))));
        EXPECT_EQ(polled.will_sleep(sample(605 + c.after, 106, 600.0), PowerEventSource::Logind).has_value(),
                  c.will_sleep)
            << c.name << ": an announcement after a polled wake";
    }
}

TEST(SleepWakeState, WakeWithoutPendingSleepGivesNothing) {
    SleepWakeState state;
    EXPECT_FALSE(state.did_wake(sample(0, 100), PowerEventSource::Logind));
}

TEST(SleepWakeState, LogindWakeMeasuresTheSuspendAndThePollDropsTheSameGap) {
    SleepWakeState state;
    (void)classify_gap(state, sample(0, 100, 10.0));
    ASSERT_TRUE(state.will_sleep(sample(1, 101, 10.0), PowerEventSource::Logind));
    const auto wake = state.did_wake(sample(301, 101.5, 309.5), PowerEventSource::Logind);
    ASSERT_TRUE(wake);
    const auto& w = std::get<DidWake>(*wake);
    EXPECT_NEAR(w.slept_seconds, 300.0, 1e-6);  // the wall time beats the 299.5 s suspended
    EXPECT_EQ(w.source, PowerEventSource::Logind);
    // The next poll sees the same sleep and drops it.
    EXPECT_FALSE(state.gap_event(classify_gap(state, sample(302, 102.5, 309.5))));
    // A genuinely later sleep is reported.
    const auto later = state.gap_event(classify_gap(state, sample(1000, 107.5, 1002.0)));
    ASSERT_TRUE(later);
    EXPECT_EQ(std::get<DidWake>(*later).source, PowerEventSource::ClockGap);
}

// logind's wake takes the longer of the wall time and the suspend counter since the
// announcement; the counter's baseline is the poll before it when that one is lower, so an
// announcement handled only after the resume still measures the suspend.
TEST(SleepWakeState, LogindWakeTakesTheLongerOfWallAndSuspendTime) {
    struct Case {
        const char* name;
        ClockSample poll, announced, woke;
        double slept;
    } cases[] = {
        {"the suspend counter beats a shorter wall time", sample(0, 100, 10.0), sample(1, 101, 10.0),
         sample(301, 101.5, 610.0), 600.0},
        {"exactly 5 s suspended beats 2 s of wall time", sample(0, 100, 10.0), sample(1, 101, 10.0),
         sample(3, 101.5, 15.0), 5.0},
        {"an announcement after the resume measures from the poll before", sample(0, 100, 10.0),
         sample(305, 101, 310.0), sample(306, 102, 310.0), 300.0},
        {"the wall clock set back while asleep measures no negative time", sample(0, 100, std::nullopt),
         sample(100, 101, std::nullopt), sample(40, 102, std::nullopt), 0.0},
    };
    for (const auto& c : cases) {
        SleepWakeState state;
        (void)classify_gap(state, c.poll);
        ASSERT_TRUE(state.will_sleep(c.announced, PowerEventSource::Logind)) << c.name;
        const auto wake = state.did_wake(c.woke, PowerEventSource::Logind);
        ASSERT_TRUE(wake) << c.name;
        EXPECT_NEAR(std::get<DidWake>(*wake).slept_seconds, c.slept, 1e-6) << c.name;
        EXPECT_NEAR(state.last_wake->slept_seconds, c.slept, 1e-6) << c.name;
    }
}

// After logind reported a wake, a later sleep of the same length that nobody announced is a
// new sleep: it began more than 12 s after that wake.
TEST(SleepWakeState, ALaterUnannouncedSleepOfTheSameLengthIsReported) {
    SleepWakeState state;
    (void)classify_gap(state, sample(0, 100, 10.0));
    ASSERT_TRUE(state.will_sleep(sample(1, 101, 10.0), PowerEventSource::Logind));
    ASSERT_TRUE(state.did_wake(sample(301, 101.5, 309.5), PowerEventSource::Logind));
    EXPECT_FALSE(state.gap_event(classify_gap(state, sample(302, 102.5, 309.5))));
    const auto later = state.gap_event(classify_gap(state, sample(700, 107.5, 609.5)));
    ASSERT_TRUE(later);
    EXPECT_NEAR(std::get<DidWake>(*later).slept_seconds, 300.0, 1e-6);
    EXPECT_EQ(std::get<DidWake>(*later).source, PowerEventSource::ClockGap);
}

// The poller's own estimate of the sleep's start trails the real one by the time it ran late
// after the wake; however late its first poll after logind's wake, that poll sees the sleep
// logind reported and gives no second wake. A later sleep is still reported.
TEST(SleepWakeState, APollAfterALogindWakeDropsThatSleepHoweverLateItRuns) {
    struct Case {
        const char* name;
        double slept;
        double poll_late;
    } cases[] = {
        {"a short sleep, polled at once", 10, 1},
        {"a short sleep, polled 25 s late", 10, 25},
        {"a short sleep, polled 2 min late", 10, 120},
        {"a long sleep, polled 6 min late", 300, 360},
    };
    for (const auto& c : cases) {
        SleepWakeState state;
        (void)classify_gap(state, sample(0, 100, 10.0));
        ASSERT_TRUE(state.will_sleep(sample(1, 101, 10.0), PowerEventSource::Logind)) << c.name;
        const double woke = 1 + c.slept;
        ASSERT_TRUE(state.did_wake(sample(woke, 101, 10.0 + c.slept), PowerEventSource::Logind)) << c.name;
        const auto polled = sample(woke + c.poll_late, 101 + c.poll_late, 10.0 + c.slept);
        EXPECT_FALSE(state.gap_event(classify_gap(state, polled))) << c.name;
        const double later = woke + c.poll_late + 600;
        const auto next = state.gap_event(classify_gap(state, sample(later, 106 + c.poll_late, 10.0 + c.slept + 595)));
        ASSERT_TRUE(next) << c.name << ": a later sleep";
        EXPECT_NEAR(std::get<DidWake>(*next).slept_seconds, 595.0, 1e-6) << c.name;
    }
}

TEST(SleepWakeState, PollFirstStretchesToTheAnnouncementAndLogindWakeFindsNothing) {
    SleepWakeState state;
    (void)classify_gap(state, sample(0, 100, 10.0));
    ASSERT_TRUE(state.will_sleep(sample(3, 103, 10.0), PowerEventSource::Logind));
    const auto wake = state.gap_event(classify_gap(state, sample(610, 105, 610.0)));
    ASSERT_TRUE(wake);
    const auto& w = std::get<DidWake>(*wake);
    EXPECT_NEAR(w.slept_seconds, 607.0, 1e-6);  // wake − announcement, within 12 s of the 600 s suspend
    EXPECT_EQ(w.source, PowerEventSource::ClockGap);
    EXPECT_FALSE(state.pending_sleep);
    EXPECT_EQ(state.last_wake->start, at(3));
    EXPECT_FALSE(state.did_wake(sample(611, 106, 610.0), PowerEventSource::Logind));
}

// A poll that sees a sleep logind announced measures from the announcement only when that is
// between the suspend's length and 12 s longer; otherwise the suspend counter's length stands.
TEST(SleepWakeState, APolledWakeStretchesToTheAnnouncementByTwelveSecondsAtMost) {
    struct Case {
        const char* name;
        double announced;
        double slept;
    } cases[] = {
        {"7 s before the suspend", 3, 607},
        {"exactly 12 s before", -2, 612},
        {"20 s before", -20, 600},
        {"after the suspend began", 300, 600},
    };
    for (const auto& c : cases) {
        SleepWakeState state;
        (void)classify_gap(state, sample(-30, 70, 10.0));
        ASSERT_TRUE(state.will_sleep(sample(c.announced, 72, 10.0), PowerEventSource::Logind)) << c.name;
        const auto wake = state.gap_event(classify_gap(state, sample(610, 75, 610.0)));
        ASSERT_TRUE(wake) << c.name;
        EXPECT_NEAR(std::get<DidWake>(*wake).slept_seconds, c.slept, 1e-6) << c.name;
        EXPECT_EQ(state.last_wake->start, sleep_began(at(610), c.slept)) << c.name;
    }
}

TEST(SleepWakeState, LateAnnouncementsAfterAPolledWakeAreSuppressed) {
    SleepWakeState state;
    (void)classify_gap(state, sample(0, 100, 0.0));
    ASSERT_TRUE(state.gap_event(classify_gap(state, sample(605, 105, 600.0))));
    // logind's announcements arrive only now (no delay lock): WillSleep is an echo.
    EXPECT_FALSE(state.will_sleep(sample(606, 106, 600.0), PowerEventSource::Logind));
    EXPECT_TRUE(state.pending_sleep->suppressed);
    EXPECT_FALSE(state.did_wake(sample(607, 107, 600.0), PowerEventSource::Logind));  // under 5 s
    // Another echo, and a wake that measures 5 s or more is reported after all.
    EXPECT_FALSE(state.will_sleep(sample(608, 108, 600.0), PowerEventSource::Logind));
    const auto measured = state.did_wake(sample(622, 109, 600.0), PowerEventSource::Logind);
    ASSERT_TRUE(measured);
    EXPECT_NEAR(std::get<DidWake>(*measured).slept_seconds, 14.0, 1e-6);
    // A logind wake never suppresses.
    SleepWakeState other;
    ASSERT_TRUE(other.will_sleep(sample(0, 100, 0.0), PowerEventSource::Logind));
    ASSERT_TRUE(other.did_wake(sample(100, 101, 99.0), PowerEventSource::Logind));
    EXPECT_TRUE(other.will_sleep(sample(101, 102, 99.0), PowerEventSource::Logind));
}

TEST(SleepWakeState, ClockChangeKeepsThePendingSleep) {
    SleepWakeState state;
    (void)classify_gap(state, sample(0, 100));
    ASSERT_TRUE(state.will_sleep(sample(1, 101), PowerEventSource::Logind));
    const auto changed = state.gap_event(classify_gap(state, sample(40, 105)));
    ASSERT_TRUE(changed);
    EXPECT_TRUE(std::holds_alternative<ClockChanged>(*changed));
    EXPECT_TRUE(state.pending_sleep);
}

TEST(SleepBegan, IsTheWakeMinusTheSleptTimeToTheNearestMillisecond) {
    const struct {
        double slept;
        std::int64_t began_millis_before;
    } cases[] = {
        {600, 600'000}, {600.0004, 600'000}, {600.0005, 600'001}, {600.0015, 600'002}, {0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sleep_began(kT0, c.slept), *kT0.plus(0, -c.began_millis_before * 1'000'000)) << c.slept;
    }
    EXPECT_EQ(sleep_began(UtcDateTime::min(), 1), UtcDateTime::min());  // out of range: the wake
}

TEST(PowerEventLogForm, NamesVariantAndFields) {
    EXPECT_EQ(power_event_log_form(DidWake{at(0.25), 600, PowerEventSource::ClockGap}),
              "DidWake { at: 2026-03-02T09:00:00.250000000Z, slept_seconds: 600, source: ClockGap }");
    EXPECT_EQ(power_event_log_form(WillSleep{at(0), PowerEventSource::Logind}),
              "WillSleep { at: 2026-03-02T09:00:00.000000000Z, source: Logind }");
    EXPECT_EQ(power_event_log_form(ClockChanged{at(0), -30.5}),
              "ClockChanged { at: 2026-03-02T09:00:00.000000000Z, delta_seconds: -30.5 }");
}

TEST(ClockSampleReadings, SuspendedIsBoottimeMinusMonotonic) {
    const auto s = ClockSample::from_readings(10s, 25s, kT0);
    EXPECT_EQ(s.monotonic, 10s);
    EXPECT_EQ(s.suspended, std::chrono::nanoseconds(15s));
    EXPECT_EQ(ClockSample::from_readings(10s, 5s, kT0).suspended, std::chrono::nanoseconds(0));
    EXPECT_FALSE(ClockSample::from_readings(10s, std::nullopt, kT0).suspended);
    EXPECT_FALSE(ClockSample::from_readings(std::nullopt, 25s, kT0).suspended);
    EXPECT_TRUE(ClockSample::capture(kT0).suspended.has_value());  // this machine reads both clocks
}

}  // namespace
}  // namespace rure::platform::power
