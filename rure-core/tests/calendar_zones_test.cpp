// Local days, weeks and months in zones whose clocks change in unusual ways: half-hour
// savings, a quarter-hour offset, a skipped calendar day and changes at midnight. Every
// expected instant below was worked out by hand from the zone's transitions (zdump).
#include <rure/core/calc/calendar.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/model_test_util.hpp"

namespace {

using namespace rure::core::calc;
using namespace rure::core::calc::calendar;
using rure::core::testing::at;
using rure::core::time::Date;
using rure::core::time::UtcDateTime;

LocalCalendar zones_calendar(const char* name, std::uint8_t first_weekday = 2) {
    auto cal = LocalCalendar::for_zone(name, first_weekday);
    EXPECT_TRUE(cal.has_value()) << name;
    return cal.value_or(LocalCalendar::utc(first_weekday));
}

LocalDateTime zones_wall(int y, unsigned mo, unsigned d, unsigned h, unsigned mi = 0) {
    return LocalDateTime::at(Date{y, mo, d}, h, mi);
}

TEST(ZoneEdges, WallClockTimesResolveByTheGapAndFoldRules) {
    struct Case {
        const char* zone;
        LocalDateTime wall;
        UtcDateTime expected;
        const char* what;
    };
    const Case cases[] = {
        // Lord Howe: back 2025-04-06 02:00 → 01:30 (+11 → +10:30), forward 2025-10-05 02:00 → 02:30.
        {"Australia/Lord_Howe", zones_wall(2025, 4, 6, 1, 45), at(2025, 4, 5, 14, 45), "half-hour fold, first pass"},
        {"Australia/Lord_Howe", zones_wall(2025, 4, 6, 2, 0), at(2025, 4, 5, 15, 30), "just after the fold"},
        {"Australia/Lord_Howe", zones_wall(2025, 10, 5, 2, 15), at(2025, 10, 4, 15, 45), "half-hour gap, shown as 02:45"},
        {"Australia/Lord_Howe", zones_wall(2025, 10, 5, 2, 30), at(2025, 10, 4, 15, 30), "end of the gap"},
        // Kathmandu: +05:45 all year.
        {"Asia/Kathmandu", zones_wall(2025, 1, 1, 0, 0), at(2024, 12, 31, 18, 15), "quarter-hour offset"},
        // Apia skipped Friday 2011-12-30: 2011-12-29 23:59:59 (−10) was followed by 2011-12-31 00:00 (+14).
        {"Pacific/Apia", zones_wall(2011, 12, 29, 23, 0), at(2011, 12, 30, 9, 0), "last hour before the jump"},
        {"Pacific/Apia", zones_wall(2011, 12, 30, 12, 0), at(2011, 12, 30, 22, 0), "skipped day, shown as 31st noon"},
        {"Pacific/Apia", zones_wall(2011, 12, 31, 0, 0), at(2011, 12, 30, 10, 0), "first midnight after the jump"},
        // São Paulo 2018: forward at midnight 2018-11-04 00:00 → 01:00; back 2019-02-17 00:00 → 02-16 23:00.
        {"America/Sao_Paulo", zones_wall(2018, 11, 4, 0, 0), at(2018, 11, 4, 3, 0), "skipped midnight, shown as 01:00"},
        {"America/Sao_Paulo", zones_wall(2019, 2, 16, 23, 30), at(2019, 2, 17, 1, 30), "repeated 23:30, first pass"},
        {"America/Sao_Paulo", zones_wall(2019, 2, 17, 0, 0), at(2019, 2, 17, 3, 0), "midnight after the fold"},
        // Santiago 2025: forward at midnight 2025-09-07 00:00 → 01:00.
        {"America/Santiago", zones_wall(2025, 9, 7, 0, 30), at(2025, 9, 7, 4, 30), "skipped 00:30, shown as 01:30"},
        // Beyond the zone files' listed transitions the footer rules hold: "M4.1.0" for Lord Howe's
        // half-hour change, "M9.1.6/24" and "M4.1.6/24" (24:00 on a Saturday) for Santiago.
        {"Australia/Lord_Howe", zones_wall(2040, 4, 1, 1, 45), at(2040, 3, 31, 14, 45), "2040 fold, first pass"},
        {"Australia/Lord_Howe", zones_wall(2040, 10, 7, 2, 15), at(2040, 10, 6, 15, 45), "2040 gap"},
        {"America/Santiago", zones_wall(2040, 9, 2, 0, 30), at(2040, 9, 2, 4, 30), "2040 skipped midnight"},
        {"America/Santiago", zones_wall(2040, 4, 7, 23, 30), at(2040, 4, 8, 2, 30), "2040 repeated 23:30"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(from_local(zones_calendar(c.zone), c.wall), c.expected) << c.zone << ": " << c.what;
    }
    // Both passes of a repeated time show the same wall clock.
    const LocalCalendar lord_howe = zones_calendar("Australia/Lord_Howe");
    EXPECT_EQ(to_local(lord_howe, at(2025, 4, 5, 14, 45)), zones_wall(2025, 4, 6, 1, 45));
    EXPECT_EQ(to_local(lord_howe, at(2025, 4, 5, 15, 15)), zones_wall(2025, 4, 6, 1, 45));
    EXPECT_EQ(to_local(zones_calendar("Pacific/Apia"), at(2011, 12, 30, 9, 59, 59)).date, (Date{2011, 12, 29}));
    EXPECT_EQ(to_local(zones_calendar("Pacific/Apia"), at(2011, 12, 30, 10, 0)).date, (Date{2011, 12, 31}));
}

TEST(ZoneEdges, DaysOnChangeDaysHaveTheirWallClockLength) {
    struct Case {
        const char* zone;
        UtcDateTime instant;
        UtcDateTime start;
        UtcDateTime end;
    };
    const Case cases[] = {
        {"Australia/Lord_Howe", at(2025, 4, 6, 0, 0), at(2025, 4, 5, 13, 0), at(2025, 4, 6, 13, 30)},     // 24.5 h
        {"Australia/Lord_Howe", at(2025, 10, 5, 0, 0), at(2025, 10, 4, 13, 30), at(2025, 10, 5, 13, 0)},  // 23.5 h
        {"Asia/Kathmandu", at(2025, 6, 1, 12, 0), at(2025, 5, 31, 18, 15), at(2025, 6, 1, 18, 15)},
        {"Pacific/Apia", at(2011, 12, 30, 8, 0), at(2011, 12, 29, 10, 0), at(2011, 12, 30, 10, 0)},  // the 29th
        {"Pacific/Apia", at(2011, 12, 30, 10, 0), at(2011, 12, 30, 10, 0), at(2011, 12, 31, 10, 0)},  // the 31st
        {"America/Sao_Paulo", at(2018, 11, 4, 12, 0), at(2018, 11, 4, 3, 0), at(2018, 11, 5, 2, 0)},  // 23 h from 01:00
        {"America/Sao_Paulo", at(2018, 11, 3, 12, 0), at(2018, 11, 3, 3, 0), at(2018, 11, 4, 3, 0)},
        {"America/Sao_Paulo", at(2019, 2, 16, 12, 0), at(2019, 2, 16, 2, 0), at(2019, 2, 17, 3, 0)},  // 25 h
        // The second pass of 23:xx still belongs to the 16th.
        {"America/Sao_Paulo", at(2019, 2, 17, 2, 30), at(2019, 2, 16, 2, 0), at(2019, 2, 17, 3, 0)},
        {"America/Santiago", at(2025, 9, 7, 12, 0), at(2025, 9, 7, 4, 0), at(2025, 9, 8, 3, 0)},
    };
    for (const Case& c : cases) {
        const PeriodBounds day = period_bounds(zones_calendar(c.zone), CalendarUnit::day, c.instant);
        EXPECT_EQ(day.start, c.start) << c.zone << " " << c.instant;
        EXPECT_EQ(day.end, c.end) << c.zone << " " << c.instant;
    }
}

// Consecutive periods tile the time line: each ends where the next begins and every instant
// lies in the period that period_bounds names for it, so no moment counts twice or never.
TEST(ZoneEdges, ConsecutiveDaysWeeksAndMonthsTileTheTimeLine) {
    struct Case {
        const char* zone;
        UtcDateTime from;
    };
    const Case cases[] = {
        {"Europe/Berlin", at(2024, 12, 20)},       {"America/New_York", at(2024, 12, 20)},
        {"Australia/Lord_Howe", at(2024, 12, 20)}, {"Asia/Kathmandu", at(2024, 12, 20)},
        {"Pacific/Apia", at(2011, 6, 1)},          {"America/Sao_Paulo", at(2018, 6, 1)},
        {"America/Santiago", at(2024, 12, 20)},
    };
    for (const Case& c : cases) {
        for (const CalendarUnit unit : {CalendarUnit::day, CalendarUnit::week, CalendarUnit::month}) {
            const LocalCalendar cal = zones_calendar(c.zone);
            PeriodBounds period = period_bounds(cal, unit, c.from);
            const int steps = unit == CalendarUnit::day ? 400 : unit == CalendarUnit::week ? 60 : 14;
            for (int i = 0; i < steps; ++i) {
                ASSERT_LT(period.start, period.end) << c.zone;
                const UtcDateTime last = *period.end.plus(0, -1'000'000);
                ASSERT_EQ(period_bounds(cal, unit, period.start), period) << c.zone << " " << period.start;
                ASSERT_EQ(period_bounds(cal, unit, last), period) << c.zone << " " << last;
                const PeriodBounds next = period_bounds(cal, unit, period.end);
                ASSERT_EQ(next.start, period.end) << c.zone << " after " << period.start;
                period = next;
            }
        }
    }
}

// Days counted back and forth from today land on local midnights, also around a midnight the
// clocks skip: stepping that day's start (01:00) by whole days would keep 01:00.
TEST(ZoneEdges, DayStartsByOffsetAreLocalMidnights) {
    struct Case {
        const char* zone;
        UtcDateTime now;
        std::int32_t days;
        UtcDateTime expected;
    };
    const Case cases[] = {
        {"America/Sao_Paulo", at(2018, 11, 4, 12, 0), 0, at(2018, 11, 4, 3, 0)},
        {"America/Sao_Paulo", at(2018, 11, 4, 12, 0), -1, at(2018, 11, 3, 3, 0)},
        {"America/Sao_Paulo", at(2018, 11, 4, 12, 0), -3, at(2018, 11, 1, 3, 0)},
        {"America/Sao_Paulo", at(2018, 11, 4, 12, 0), 1, at(2018, 11, 5, 2, 0)},
        {"America/Sao_Paulo", at(2018, 11, 5, 12, 0), -1, at(2018, 11, 4, 3, 0)},
        {"America/Santiago", at(2025, 9, 7, 12, 0), -1, at(2025, 9, 6, 4, 0)},
        {"America/Santiago", at(2025, 9, 7, 12, 0), 1, at(2025, 9, 8, 3, 0)},
        {"Europe/Berlin", at(2025, 10, 26, 12, 0), -1, at(2025, 10, 24, 22, 0)},
        {"Europe/Berlin", at(2025, 10, 26, 12, 0), 1, at(2025, 10, 26, 23, 0)},
        {"Australia/Lord_Howe", at(2025, 10, 5, 0, 0), -1, at(2025, 10, 3, 13, 30)},
        {"Asia/Kathmandu", at(2024, 3, 1, 0, 0), -1, at(2024, 2, 28, 18, 15)},  // back to the leap day
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_day_start(zones_calendar(c.zone), c.now, c.days), c.expected)
            << c.zone << " " << c.now << " " << c.days;
    }
}

TEST(ZoneEdges, StepsCalendarDaysAndCountsThem) {
    const LocalCalendar apia = zones_calendar("Pacific/Apia");
    const UtcDateTime thu_noon = from_local(apia, zones_wall(2011, 12, 29, 12, 0));
    const UtcDateTime sat_noon = from_local(apia, zones_wall(2011, 12, 31, 12, 0));
    EXPECT_EQ(seconds_between(thu_noon, sat_noon), 24 * 3600.0);
    EXPECT_EQ(local_days_between(apia, thu_noon, sat_noon), 2);  // two calendar days in 24 hours
    EXPECT_EQ(local_weekday(apia, sat_noon), 7);
    // One day on from Thursday lands on the missing Friday, which resolves to Saturday.
    EXPECT_EQ(add_local(apia, CalendarUnit::day, 1, thu_noon), sat_noon);

    const LocalCalendar lord_howe = zones_calendar("Australia/Lord_Howe");
    const UtcDateTime before = from_local(lord_howe, zones_wall(2025, 10, 4, 9, 0));
    EXPECT_EQ(seconds_between(before, add_local(lord_howe, CalendarUnit::day, 1, before)), 23.5 * 3600);
    EXPECT_EQ(to_local(lord_howe, add_local(lord_howe, CalendarUnit::day, 1, before)), zones_wall(2025, 10, 5, 9, 0));

    // Leap day and the turn of the year.
    const LocalCalendar kathmandu = zones_calendar("Asia/Kathmandu");
    const UtcDateTime leap = from_local(kathmandu, zones_wall(2024, 2, 29, 8, 0));
    EXPECT_EQ(to_local(kathmandu, add_local(kathmandu, CalendarUnit::year, 1, leap)), zones_wall(2025, 2, 28, 8, 0));
    EXPECT_EQ(to_local(kathmandu, add_local(kathmandu, CalendarUnit::day, 1, leap)), zones_wall(2024, 3, 1, 8, 0));
    EXPECT_EQ(local_month_length(kathmandu, leap), 29u);
    const UtcDateTime last_second = *from_local(kathmandu, zones_wall(2024, 12, 31, 23, 59)).plus(59);
    EXPECT_EQ(period_bounds(kathmandu, CalendarUnit::year, last_second).end, *last_second.plus(1));
    EXPECT_EQ(local_days_between(kathmandu, last_second, *last_second.plus(1)), 0);
    EXPECT_FALSE(same_local_day(kathmandu, last_second, *last_second.plus(1)));
}

}  // namespace
