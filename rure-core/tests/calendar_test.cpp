#include <rure/core/calc/calendar.hpp>

#include <cmath>
#include <limits>
#include <utility>

#include <gtest/gtest.h>

#include "model/model_test_util.hpp"

namespace {

using namespace rure::core::calc;
using namespace rure::core::calc::calendar;
using rure::core::time::Date;
using rure::core::time::UtcDateTime;

using rure::core::testing::at;

LocalCalendar zone(const char* name, std::uint8_t first_weekday = 1) {
    auto cal = LocalCalendar::for_zone(name, first_weekday);
    EXPECT_TRUE(cal.has_value()) << name;
    return cal.value_or(LocalCalendar::utc(first_weekday));
}

LocalDateTime local(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s = 0) {
    return LocalDateTime::at(Date{y, mo, d}, h, mi, s);
}

// ---- arithmetic ----

TEST(SecondsBetween, FractionsAndSign) {
    EXPECT_DOUBLE_EQ(seconds_between(at(2024, 5, 1, 10, 0, 0, 250'000'000), at(2024, 5, 1, 10, 0, 1)), 0.75);
    EXPECT_DOUBLE_EQ(seconds_between(at(2024, 5, 1, 10, 0, 1), at(2024, 5, 1, 10, 0, 0, 250'000'000)), -0.75);
    EXPECT_DOUBLE_EQ(seconds_between(at(2024, 5, 1, 10, 0, 0), at(2024, 5, 1, 10, 0, 0)), 0.0);
    EXPECT_DOUBLE_EQ(seconds_between(at(2024, 5, 1, 10, 0, 0, 500'000'000), at(2024, 5, 1, 10, 0, 0)), -0.5);
    EXPECT_DOUBLE_EQ(seconds_between(at(2024, 5, 1, 0, 0), at(2024, 5, 2, 0, 0)), 86400.0);
}

TEST(OffsetBySeconds, RoundsToMicroseconds) {
    const UtcDateTime t = at(2024, 5, 1, 10, 0, 0);
    struct Case {
        double seconds;
        std::int64_t expect_secs;
        std::int64_t expect_nanos;
    };
    const Case cases[] = {
        {1.0000004, 1, 0},  {0.0000005, 0, 1000}, {-0.0000005, -1, 999'999'000},
        {-1.5, -2, 500'000'000}, {90.25, 90, 250'000'000}, {0.0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offset_by_seconds(t, c.seconds), t.plus(c.expect_secs, c.expect_nanos).value()) << c.seconds;
    }
    EXPECT_EQ(offset_by_seconds(t, std::nan("")), t);
    EXPECT_EQ(offset_by_seconds(t, std::numeric_limits<double>::infinity()), t);
    EXPECT_EQ(offset_by_seconds(t, -std::numeric_limits<double>::infinity()), t);
    // 1e300 s is limited to 2^62 µs (about 146,138 years).
    const std::int64_t max_micros = std::int64_t{1} << 62;
    EXPECT_EQ(offset_by_seconds(t, 1e300), t.plus(max_micros / 1'000'000, (max_micros % 1'000'000) * 1000).value());
    // Beyond the representable years the instant stays.
    const UtcDateTime late = at(200000, 1, 1, 0, 0);
    EXPECT_EQ(offset_by_seconds(late, 1e300), late);
    EXPECT_EQ(offset_by_seconds(UtcDateTime::max(), 1.0), UtcDateTime::max());
}

TEST(ShiftBackClamped, StaysBetweenBoundAndInstant) {
    const UtcDateTime noon = at(2024, 5, 1, 12, 0);
    EXPECT_EQ(shift_back_clamped(noon, at(2024, 5, 1, 11, 55), 600), at(2024, 5, 1, 11, 55));
    EXPECT_EQ(shift_back_clamped(noon, at(2024, 5, 1, 11, 0), 600), at(2024, 5, 1, 11, 50));
    EXPECT_EQ(shift_back_clamped(noon, at(2024, 5, 1, 13, 0), 600), noon);
    EXPECT_EQ(shift_back_clamped(noon, at(2024, 5, 1, 11, 0), std::nan("")), noon);
    EXPECT_EQ(shift_back_clamped(noon, at(2024, 5, 1, 11, 0), -600), noon);  // never after the instant
}

TEST(ClampTime, Cases) {
    EXPECT_EQ(clamp_time(at(2024, 5, 1, 9, 0), at(2024, 5, 1, 10, 0), at(2024, 5, 1, 9, 30)), at(2024, 5, 1, 9, 30));
    EXPECT_EQ(clamp_time(at(2024, 5, 1, 9, 0), at(2024, 5, 1, 9, 10), at(2024, 5, 1, 9, 30)), at(2024, 5, 1, 9, 10));
    EXPECT_EQ(clamp_time(at(2024, 5, 1, 9, 45), at(2024, 5, 1, 9, 10), at(2024, 5, 1, 9, 30)), at(2024, 5, 1, 9, 30));
}

TEST(AddMonths, ClampsToMonthEnd) {
    struct Case {
        Date from;
        std::int32_t months;
        Date expected;
    };
    const Case cases[] = {
        {{2024, 1, 31}, 1, {2024, 2, 29}},  {{2023, 1, 31}, 1, {2023, 2, 28}},   {{2024, 3, 15}, -3, {2023, 12, 15}},
        {{2024, 3, 15}, 0, {2024, 3, 15}},  {{2024, 3, 31}, -1, {2024, 2, 29}},  {{2023, 11, 15}, 3, {2024, 2, 15}},
        {{2024, 12, 31}, 12, {2025, 12, 31}}, {{2024, 2, 29}, 12, {2025, 2, 28}}, {{0, 1, 1}, -1, {-1, 12, 1}},
        {{2024, 5, 31}, -1200, {1924, 5, 31}},
        // Out of range: the input unchanged.
        {{262143, 12, 1}, 1, {262143, 12, 1}},  {{2024, 1, 1}, std::numeric_limits<std::int32_t>::max(), {2024, 1, 1}},
        {{2024, 1, 1}, std::numeric_limits<std::int32_t>::min(), {2024, 1, 1}},
    };
    for (const Case& c : cases) {
        const Date got = add_months(c.from, c.months);
        EXPECT_EQ(got, c.expected) << c.from.year << "-" << c.from.month << "-" << c.from.day << " + " << c.months;
    }
}

TEST(DaysInMonth, Cases) {
    EXPECT_EQ(days_in_month(2024, 2), 29u);
    EXPECT_EQ(days_in_month(1900, 2), 28u);
    EXPECT_EQ(days_in_month(2000, 2), 29u);
    EXPECT_EQ(days_in_month(2023, 4), 30u);
    EXPECT_EQ(days_in_month(2023, 12), 31u);
    EXPECT_EQ(days_in_month(2023, 0), 30u);
    EXPECT_EQ(days_in_month(2023, 13), 30u);
    EXPECT_EQ(days_in_month(262143, 12), 30u);  // the following month cannot be formed
    EXPECT_EQ(days_in_month(300000, 1), 30u);
}

// ---- local calendar ----

TEST(LocalCalendarTest, FirstWeekdayOutsideRangeIsSunday) {
    // Sunday (1) and Saturday (7) are the ends of the range and stay as given.
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{0, 1}, {1, 1}, {2, 2}, {7, 7}, {8, 1}, {9, 1}};
    for (const auto& [given, kept] : cases) {
        EXPECT_EQ(zone("Europe/Berlin", given).first_weekday(), kept) << int(given);
        EXPECT_EQ(LocalCalendar::utc(given).first_weekday(), kept) << int(given) << " in UTC";
        EXPECT_EQ(zone("UTC", given).first_weekday(), kept) << int(given) << " in UTC by name";
    }
    EXPECT_FALSE(LocalCalendar::for_zone("Mars/Olympus_Mons").has_value());
    EXPECT_EQ(zone("Europe/Berlin").zone_name(), "Europe/Berlin");
    EXPECT_EQ(LocalCalendar::utc().zone_name(), "UTC");
}

struct GapFoldCase {
    const char* zone;
    LocalDateTime wall;
    UtcDateTime expected;
    const char* what;
};

TEST(FromLocal, GapsMoveForwardAndFoldsTakeTheFirstPass) {
    const GapFoldCase cases[] = {
        // Europe/Berlin: forward 2025-03-30 02:00→03:00, back 2025-10-26 03:00→02:00.
        {"Europe/Berlin", local(2025, 3, 30, 2, 30), at(2025, 3, 30, 1, 30), "gap"},
        {"Europe/Berlin", local(2025, 10, 26, 2, 30), at(2025, 10, 26, 0, 30), "fold"},
        {"Europe/Berlin", local(2025, 3, 30, 3, 0), at(2025, 3, 30, 1, 0), "just after gap"},
        {"Europe/Berlin", local(2025, 3, 30, 1, 59, 59), at(2025, 3, 30, 0, 59, 59), "just before gap"},
        {"Europe/Berlin", local(2025, 7, 1, 12, 0), at(2025, 7, 1, 10, 0), "summer"},
        {"Europe/Berlin", local(2025, 1, 1, 0, 0), at(2024, 12, 31, 23, 0), "winter midnight"},
        // America/New_York: forward 2025-03-09 02:00→03:00, back 2025-11-02 02:00→01:00.
        {"America/New_York", local(2025, 3, 9, 2, 30), at(2025, 3, 9, 7, 30), "gap"},
        {"America/New_York", local(2025, 11, 2, 1, 30), at(2025, 11, 2, 5, 30), "fold"},
        {"America/New_York", local(2025, 7, 4, 9, 0), at(2025, 7, 4, 13, 0), "summer"},
        // Australia/Sydney (southern hemisphere): back 2025-04-06 03:00→02:00, forward 2025-10-05 02:00→03:00.
        {"Australia/Sydney", local(2025, 4, 6, 2, 30), at(2025, 4, 5, 15, 30), "fold"},
        {"Australia/Sydney", local(2025, 10, 5, 2, 30), at(2025, 10, 4, 16, 30), "gap"},
        {"Australia/Sydney", local(2025, 1, 15, 9, 0), at(2025, 1, 14, 22, 0), "summer"},
        // Far from the zone files' explicit transitions the rules still hold.
        {"Europe/Berlin", local(2045, 7, 1, 12, 0), at(2045, 7, 1, 10, 0), "summer 2045"},
        {"Europe/Berlin", local(2045, 12, 1, 12, 0), at(2045, 12, 1, 11, 0), "winter 2045"},
        {"Europe/Berlin", local(2060, 3, 28, 12, 0), at(2060, 3, 28, 10, 0), "after the 2060 change"},
        {"Europe/Berlin", local(2060, 3, 27, 12, 0), at(2060, 3, 27, 11, 0), "before the 2060 change"},
        {"America/New_York", local(2040, 3, 11, 2, 30), at(2040, 3, 11, 7, 30), "gap 2040"},
        {"America/New_York", local(2040, 11, 4, 1, 30), at(2040, 11, 4, 5, 30), "fold 2040"},
        {"Australia/Sydney", local(2050, 4, 3, 2, 30), at(2050, 4, 2, 15, 30), "fold 2050"},
        {"Australia/Sydney", local(2050, 10, 2, 2, 30), at(2050, 10, 1, 16, 30), "gap 2050"},
        {"Asia/Kolkata", local(2050, 6, 1, 12, 0), at(2050, 6, 1, 6, 30), "no daylight saving"},
        // Footer rules with a negative saving, negative and 24-hour transition times.
        {"Europe/Dublin", local(2045, 7, 1, 12, 0), at(2045, 7, 1, 11, 0), "Irish summer"},
        {"Europe/Dublin", local(2045, 12, 1, 12, 0), at(2045, 12, 1, 12, 0), "Irish winter"},
        {"America/Nuuk", local(2045, 7, 1, 12, 0), at(2045, 7, 1, 13, 0), "Nuuk summer"},
        {"America/Nuuk", local(2045, 12, 1, 12, 0), at(2045, 12, 1, 14, 0), "Nuuk winter"},
        {"America/Santiago", local(2045, 1, 15, 12, 0), at(2045, 1, 15, 15, 0), "Santiago summer"},
        {"America/Santiago", local(2045, 7, 15, 12, 0), at(2045, 7, 15, 16, 0), "Santiago winter"},
        // Lord Howe: back 2025-04-06 02:00 → 01:30 (+11 → +10:30), forward 2025-10-05 02:00 → 02:30.
        {"Australia/Lord_Howe", local(2025, 4, 6, 1, 45), at(2025, 4, 5, 14, 45), "half-hour fold, first pass"},
        {"Australia/Lord_Howe", local(2025, 4, 6, 2, 0), at(2025, 4, 5, 15, 30), "just after the fold"},
        {"Australia/Lord_Howe", local(2025, 10, 5, 2, 15), at(2025, 10, 4, 15, 45), "half-hour gap, shown as 02:45"},
        {"Australia/Lord_Howe", local(2025, 10, 5, 2, 30), at(2025, 10, 4, 15, 30), "end of the gap"},
        // Kathmandu: +05:45 all year.
        {"Asia/Kathmandu", local(2025, 1, 1, 0, 0), at(2024, 12, 31, 18, 15), "quarter-hour offset"},
        // Apia skipped Friday 2011-12-30: 2011-12-29 23:59:59 (−10) was followed by 2011-12-31 00:00 (+14).
        {"Pacific/Apia", local(2011, 12, 29, 23, 0), at(2011, 12, 30, 9, 0), "last hour before the jump"},
        {"Pacific/Apia", local(2011, 12, 30, 12, 0), at(2011, 12, 30, 22, 0), "skipped day, shown as 31st noon"},
        {"Pacific/Apia", local(2011, 12, 31, 0, 0), at(2011, 12, 30, 10, 0), "first midnight after the jump"},
        // São Paulo 2018: forward at midnight 2018-11-04 00:00 → 01:00; back 2019-02-17 00:00 → 02-16 23:00.
        {"America/Sao_Paulo", local(2018, 11, 4, 0, 0), at(2018, 11, 4, 3, 0), "skipped midnight, shown as 01:00"},
        {"America/Sao_Paulo", local(2019, 2, 16, 23, 30), at(2019, 2, 17, 1, 30), "repeated 23:30, first pass"},
        {"America/Sao_Paulo", local(2019, 2, 17, 0, 0), at(2019, 2, 17, 3, 0), "midnight after the fold"},
        // Santiago 2025: forward at midnight 2025-09-07 00:00 → 01:00.
        {"America/Santiago", local(2025, 9, 7, 0, 30), at(2025, 9, 7, 4, 30), "skipped 00:30, shown as 01:30"},
        // Beyond the zone files' listed transitions the footer rules hold: "M4.1.0" for Lord Howe's
        // half-hour change, "M9.1.6/24" and "M4.1.6/24" (24:00 on a Saturday) for Santiago.
        {"Australia/Lord_Howe", local(2040, 4, 1, 1, 45), at(2040, 3, 31, 14, 45), "2040 fold, first pass"},
        {"Australia/Lord_Howe", local(2040, 10, 7, 2, 15), at(2040, 10, 6, 15, 45), "2040 gap"},
        {"America/Santiago", local(2040, 9, 2, 0, 30), at(2040, 9, 2, 4, 30), "2040 skipped midnight"},
        {"America/Santiago", local(2040, 4, 7, 23, 30), at(2040, 4, 8, 2, 30), "2040 repeated 23:30"},
    };
    for (const GapFoldCase& c : cases) {
        const LocalCalendar cal = zone(c.zone);
        EXPECT_EQ(from_local(cal, c.wall), c.expected) << c.zone << " " << c.what;
    }
}

TEST(ToLocal, ShowsWallClockAndCarriesOverMidnight) {
    const LocalCalendar berlin = zone("Europe/Berlin");
    EXPECT_EQ(to_local(berlin, at(2025, 3, 30, 1, 30)), local(2025, 3, 30, 3, 30));
    EXPECT_EQ(to_local(berlin, at(2025, 10, 26, 0, 30)), local(2025, 10, 26, 2, 30));
    EXPECT_EQ(to_local(berlin, at(2025, 10, 26, 1, 30)), local(2025, 10, 26, 2, 30));  // second pass
    EXPECT_EQ(to_local(berlin, at(2024, 12, 31, 23, 30)), local(2025, 1, 1, 0, 30));
    const LocalCalendar ny = zone("America/New_York");
    EXPECT_EQ(to_local(ny, at(2025, 1, 1, 3, 0)), local(2024, 12, 31, 22, 0));
    const auto withNanos = to_local(ny, at(2025, 1, 1, 3, 0, 1, 42));
    EXPECT_EQ(withNanos.nanos, 42u);
    EXPECT_EQ(to_local(LocalCalendar::utc(), at(2025, 1, 1, 3, 0)), local(2025, 1, 1, 3, 0));
    // Both passes of a repeated time show the same wall clock.
    const LocalCalendar lord_howe = zone("Australia/Lord_Howe");
    EXPECT_EQ(to_local(lord_howe, at(2025, 4, 5, 14, 45)), local(2025, 4, 6, 1, 45));
    EXPECT_EQ(to_local(lord_howe, at(2025, 4, 5, 15, 15)), local(2025, 4, 6, 1, 45));
    EXPECT_EQ(to_local(zone("Pacific/Apia"), at(2011, 12, 30, 9, 59, 59)).date, (Date{2011, 12, 29}));
    EXPECT_EQ(to_local(zone("Pacific/Apia"), at(2011, 12, 30, 10, 0)).date, (Date{2011, 12, 31}));
}

TEST(PeriodBoundsTest, DaysAcrossDaylightSavingChanges) {
    struct Case {
        const char* zone;
        UtcDateTime instant;
        UtcDateTime start;
        UtcDateTime end;
    };
    const Case cases[] = {
        {"Europe/Berlin", at(2025, 3, 30, 12, 0), at(2025, 3, 29, 23, 0), at(2025, 3, 30, 22, 0)},
        {"Europe/Berlin", at(2025, 3, 29, 23, 0), at(2025, 3, 29, 23, 0), at(2025, 3, 30, 22, 0)},
        {"Europe/Berlin", at(2025, 3, 30, 21, 59, 59), at(2025, 3, 29, 23, 0), at(2025, 3, 30, 22, 0)},
        {"Europe/Berlin", at(2025, 10, 26, 12, 0), at(2025, 10, 25, 22, 0), at(2025, 10, 26, 23, 0)},
        {"America/New_York", at(2025, 3, 9, 12, 0), at(2025, 3, 9, 5, 0), at(2025, 3, 10, 4, 0)},
        {"America/New_York", at(2025, 11, 2, 12, 0), at(2025, 11, 2, 4, 0), at(2025, 11, 3, 5, 0)},
        {"Australia/Sydney", at(2025, 10, 5, 0, 0), at(2025, 10, 4, 14, 0), at(2025, 10, 5, 13, 0)},
        {"Australia/Sydney", at(2025, 4, 6, 0, 0), at(2025, 4, 5, 13, 0), at(2025, 4, 6, 14, 0)},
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
        const auto b = period_bounds(zone(c.zone), CalendarUnit::day, c.instant);
        EXPECT_EQ(b.start, c.start) << c.zone;
        EXPECT_EQ(b.end, c.end) << c.zone;
    }
}

TEST(PeriodBoundsTest, HourWeekMonthYear) {
    const LocalCalendar mon = zone("Europe/Berlin", 2);
    const LocalCalendar sun = zone("Europe/Berlin", 1);
    const UtcDateTime sunday = at(2025, 3, 30, 10, 0);  // Sunday 12:00 local
    auto week = period_bounds(mon, CalendarUnit::week, sunday);
    EXPECT_EQ(week.start, from_local(mon, local(2025, 3, 24, 0, 0)));
    EXPECT_EQ(week.end, from_local(mon, local(2025, 3, 31, 0, 0)));
    EXPECT_EQ(week.start, at(2025, 3, 23, 23, 0));
    EXPECT_EQ(week.end, at(2025, 3, 30, 22, 0));
    week = period_bounds(sun, CalendarUnit::week, sunday);
    EXPECT_EQ(week.start, from_local(sun, local(2025, 3, 30, 0, 0)));
    EXPECT_EQ(week.end, from_local(sun, local(2025, 4, 6, 0, 0)));
    EXPECT_EQ(period_bounds(zone("Europe/Berlin", 9), CalendarUnit::week, sunday), week);

    const auto hour = period_bounds(sun, CalendarUnit::hour, at(2025, 3, 30, 1, 45, 10));
    EXPECT_EQ(hour.start, at(2025, 3, 30, 1, 0));
    EXPECT_EQ(hour.end, at(2025, 3, 30, 2, 0));
    // The second pass of the repeated hour is its own hour.
    const auto repeated = period_bounds(sun, CalendarUnit::hour, at(2025, 10, 26, 1, 30));
    EXPECT_EQ(repeated.start, at(2025, 10, 26, 1, 0));
    EXPECT_EQ(repeated.end, at(2025, 10, 26, 2, 0));
    const auto first_pass = period_bounds(sun, CalendarUnit::hour, at(2025, 10, 26, 0, 30));
    EXPECT_EQ(first_pass.start, at(2025, 10, 26, 0, 0));
    EXPECT_EQ(first_pass.end, at(2025, 10, 26, 1, 0));
    // India runs at a half-hour offset: the local hour starts at :30 UTC.
    const auto kolkata = period_bounds(zone("Asia/Kolkata"), CalendarUnit::hour, at(2025, 3, 30, 1, 45));
    EXPECT_EQ(kolkata.start, at(2025, 3, 30, 1, 30));

    const auto month = period_bounds(sun, CalendarUnit::month, at(2025, 3, 15, 12, 0));
    EXPECT_EQ(month.start, at(2025, 2, 28, 23, 0));
    EXPECT_EQ(month.end, at(2025, 3, 31, 22, 0));
    const auto december = period_bounds(sun, CalendarUnit::month, at(2025, 12, 31, 22, 59));
    EXPECT_EQ(december.start, at(2025, 11, 30, 23, 0));
    EXPECT_EQ(december.end, at(2025, 12, 31, 23, 0));

    const auto year = period_bounds(zone("America/New_York"), CalendarUnit::year, at(2025, 6, 1, 0, 0));
    EXPECT_EQ(year.start, at(2025, 1, 1, 5, 0));
    EXPECT_EQ(year.end, at(2026, 1, 1, 5, 0));
}

TEST(AddLocal, KeepsWallClockTimeAcrossChanges) {
    const LocalCalendar berlin = zone("Europe/Berlin");
    // Lands on the skipped 02:30 and moves forward to 03:30 local.
    EXPECT_EQ(add_local(berlin, CalendarUnit::day, 1, at(2025, 3, 29, 1, 30)), at(2025, 3, 30, 1, 30));
    EXPECT_EQ(add_local(berlin, CalendarUnit::day, 1, at(2025, 3, 29, 11, 0)), at(2025, 3, 30, 10, 0));
    EXPECT_EQ(add_local(berlin, CalendarUnit::hour, 24, at(2025, 3, 29, 11, 0)), at(2025, 3, 30, 11, 0));
    EXPECT_EQ(add_local(berlin, CalendarUnit::day, -1, at(2025, 3, 30, 10, 0)), at(2025, 3, 29, 11, 0));
    EXPECT_EQ(to_local(berlin, add_local(berlin, CalendarUnit::month, 1, from_local(berlin, local(2025, 1, 31, 10, 0)))),
              local(2025, 2, 28, 10, 0));
    EXPECT_EQ(to_local(berlin, add_local(berlin, CalendarUnit::year, 1, from_local(berlin, local(2024, 2, 29, 10, 0)))),
              local(2025, 2, 28, 10, 0));
    EXPECT_EQ(to_local(berlin, add_local(berlin, CalendarUnit::week, 2, from_local(berlin, local(2025, 3, 20, 8, 15)))),
              local(2025, 4, 3, 8, 15));
    // A fold on the target day resolves to its first pass.
    EXPECT_EQ(add_local(berlin, CalendarUnit::day, 1, from_local(berlin, local(2025, 10, 25, 2, 30))),
              at(2025, 10, 26, 0, 30));

    const LocalCalendar sydney = zone("Australia/Sydney");
    EXPECT_EQ(to_local(sydney, add_local(sydney, CalendarUnit::day, 1, from_local(sydney, local(2025, 10, 4, 9, 0)))),
              local(2025, 10, 5, 9, 0));
    EXPECT_EQ(seconds_between(from_local(sydney, local(2025, 10, 4, 9, 0)),
                              add_local(sydney, CalendarUnit::day, 1, from_local(sydney, local(2025, 10, 4, 9, 0)))),
              23 * 3600.0);
}

TEST(LocalFigures, DaysBetweenWeekdayAndMonth) {
    const LocalCalendar berlin = zone("Europe/Berlin");
    const UtcDateTime sat_noon = from_local(berlin, local(2025, 3, 29, 12, 0));
    const UtcDateTime sun_1159 = from_local(berlin, local(2025, 3, 30, 11, 59));
    const UtcDateTime sun_noon = from_local(berlin, local(2025, 3, 30, 12, 0));
    EXPECT_EQ(local_days_between(berlin, sat_noon, sun_1159), 0);
    EXPECT_EQ(local_days_between(berlin, sat_noon, sun_noon), 1);  // only 23 hours apart
    EXPECT_EQ(local_days_between(berlin, sun_1159, sat_noon), 0);
    EXPECT_EQ(local_days_between(berlin, sun_noon, sat_noon), -1);
    EXPECT_EQ(local_days_between(berlin, sat_noon, sat_noon), 0);

    EXPECT_EQ(local_weekday(berlin, at(2025, 3, 30, 10, 0)), 1);
    EXPECT_EQ(local_weekday(berlin, at(2025, 3, 31, 10, 0)), 2);
    EXPECT_EQ(local_weekday(berlin, at(2025, 3, 29, 23, 30)), 1);  // already Sunday in Berlin

    EXPECT_TRUE(same_local_day(berlin, at(2025, 3, 29, 23, 30), at(2025, 3, 30, 21, 59)));
    EXPECT_FALSE(same_local_day(LocalCalendar::utc(), at(2025, 3, 29, 23, 30), at(2025, 3, 30, 21, 59)));

    EXPECT_EQ(local_day_of_month(berlin, at(2025, 2, 28, 23, 30)), 1u);
    EXPECT_EQ(local_month_length(berlin, at(2025, 2, 28, 23, 30)), 31u);  // already March
    EXPECT_EQ(local_month_length(berlin, at(2024, 2, 10, 12, 0)), 29u);

    const LocalCalendar ny = zone("America/New_York");
    EXPECT_EQ(local_day_of_month(ny, at(2025, 3, 1, 3, 0)), 28u);
    EXPECT_EQ(local_weekday(ny, at(2025, 3, 10, 3, 59)), 1);  // Sunday evening in New York
}

// ---- zones whose clocks change in unusual ways ----
// Half-hour savings (Lord Howe), a quarter-hour offset (Kathmandu), a skipped calendar day
// (Apia, 2011-12-30) and changes at midnight (São Paulo until 2019, Santiago). Every expected
// instant was worked out by hand from the zone's transitions (zdump).

// Consecutive periods tile the time line: each ends where the next begins and every instant
// lies in the period that period_bounds names for it, so no moment counts twice or never.
// Beirut's clocks go back at midnight, so Saturday 23:00 to 24:00 is shown twice; Havana's skip
// midnight; Kiritimati skipped Saturday 1994-12-31; from 2038 on the zone files' footer rules
// decide. Weeks also start on Monday and on Saturday, and each starts on its first weekday where
// that day was not skipped.
TEST(ZoneEdges, ConsecutiveDaysWeeksAndMonthsTileTheTimeLine) {
    struct Case {
        const char* zone;
        UtcDateTime from;
        std::uint8_t first_weekday = 1;
    };
    const Case cases[] = {
        {"Europe/Berlin", at(2024, 12, 20)},       {"America/New_York", at(2024, 12, 20)},
        {"Australia/Lord_Howe", at(2024, 12, 20)}, {"Asia/Kathmandu", at(2024, 12, 20)},
        {"Pacific/Apia", at(2011, 6, 1)},          {"America/Sao_Paulo", at(2018, 6, 1)},
        {"America/Santiago", at(2024, 12, 20)},    {"Asia/Beirut", at(2024, 12, 20), 2},
        {"Asia/Beirut", at(2040, 1, 1), 7},        {"America/Havana", at(2040, 1, 1), 2},
        {"America/Santiago", at(2040, 1, 1), 7},   {"Pacific/Kiritimati", at(1994, 6, 1), 7},
        {"Etc/GMT+12", at(2020, 12, 1), 2},        {"Europe/Berlin", at(2037, 6, 1), 7},
    };
    for (const Case& c : cases) {
        for (const CalendarUnit unit : {CalendarUnit::day, CalendarUnit::week, CalendarUnit::month}) {
            const LocalCalendar cal = zone(c.zone, c.first_weekday);
            PeriodBounds period = period_bounds(cal, unit, c.from);
            const int steps = unit == CalendarUnit::day ? 400 : unit == CalendarUnit::week ? 60 : 14;
            for (int i = 0; i < steps; ++i) {
                ASSERT_LT(period.start, period.end) << c.zone;
                const UtcDateTime last = *period.end.plus(0, -1'000'000);
                ASSERT_EQ(period_bounds(cal, unit, period.start), period) << c.zone << " " << period.start;
                ASSERT_EQ(period_bounds(cal, unit, last), period) << c.zone << " " << last;
                if (unit == CalendarUnit::week && local_weekday(cal, period.start) != c.first_weekday) {
                    // Only a skipped first day moves the start on, to the next day's midnight.
                    EXPECT_EQ(local_weekday(cal, period.start), c.first_weekday % 7 + 1) << c.zone << " " << period.start;
                    EXPECT_EQ(local_days_between(cal, last, period.end), 0) << c.zone << " " << period.start;
                    EXPECT_EQ(local_days_between(cal, period.start, last), 5) << c.zone << " " << period.start;
                }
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
        EXPECT_EQ(local_day_start(zone(c.zone), c.now, c.days), c.expected)
            << c.zone << " " << c.now << " " << c.days;
    }
}

TEST(ZoneEdges, StepsCalendarDaysAndCountsThem) {
    const LocalCalendar apia = zone("Pacific/Apia");
    const UtcDateTime thu_noon = from_local(apia, local(2011, 12, 29, 12, 0));
    const UtcDateTime sat_noon = from_local(apia, local(2011, 12, 31, 12, 0));
    EXPECT_EQ(seconds_between(thu_noon, sat_noon), 24 * 3600.0);
    EXPECT_EQ(local_days_between(apia, thu_noon, sat_noon), 2);  // two calendar days in 24 hours
    EXPECT_EQ(local_weekday(apia, sat_noon), 7);
    // One day on from Thursday lands on the missing Friday, which resolves to Saturday.
    EXPECT_EQ(add_local(apia, CalendarUnit::day, 1, thu_noon), sat_noon);

    const LocalCalendar lord_howe = zone("Australia/Lord_Howe");
    const UtcDateTime before = from_local(lord_howe, local(2025, 10, 4, 9, 0));
    EXPECT_EQ(seconds_between(before, add_local(lord_howe, CalendarUnit::day, 1, before)), 23.5 * 3600);
    EXPECT_EQ(to_local(lord_howe, add_local(lord_howe, CalendarUnit::day, 1, before)), local(2025, 10, 5, 9, 0));

    // Leap day and the turn of the year.
    const LocalCalendar kathmandu = zone("Asia/Kathmandu");
    const UtcDateTime leap = from_local(kathmandu, local(2024, 2, 29, 8, 0));
    EXPECT_EQ(to_local(kathmandu, add_local(kathmandu, CalendarUnit::year, 1, leap)), local(2025, 2, 28, 8, 0));
    EXPECT_EQ(to_local(kathmandu, add_local(kathmandu, CalendarUnit::day, 1, leap)), local(2024, 3, 1, 8, 0));
    EXPECT_EQ(local_month_length(kathmandu, leap), 29u);
    const UtcDateTime last_second = *from_local(kathmandu, local(2024, 12, 31, 23, 59)).plus(59);
    EXPECT_EQ(period_bounds(kathmandu, CalendarUnit::year, last_second).end, *last_second.plus(1));
    EXPECT_EQ(local_days_between(kathmandu, last_second, *last_second.plus(1)), 0);
    EXPECT_FALSE(same_local_day(kathmandu, last_second, *last_second.plus(1)));
}

// ---- offset changes ----

TEST(OffsetChanges, ListsEachChangeOfTheOffsetAndNothingElse) {
    struct Case {
        const char* zone;
        UtcDateTime from;
        UtcDateTime until;
        std::vector<OffsetChange> expect;
    };
    const Case cases[] = {
        // Summer time begins at 01:00 UTC on the last Sunday of March and ends on October's.
        {"Europe/Berlin", at(2026, 1, 1, 0, 0), at(2026, 12, 31, 0, 0),
         {{at(2026, 1, 1, 0, 0), 3600}, {at(2026, 3, 29, 1, 0), 7200}, {at(2026, 10, 25, 1, 0), 3600}}},
        // Past the last transition listed in the zone file, the footer rule goes on the same way.
        {"Europe/Berlin", at(2040, 1, 1, 0, 0), at(2040, 12, 31, 0, 0),
         {{at(2040, 1, 1, 0, 0), 3600}, {at(2040, 3, 25, 1, 0), 7200}, {at(2040, 10, 28, 1, 0), 3600}}},
        // No summer time since 2022: one offset all year.
        {"America/Mexico_City", at(2026, 1, 1, 0, 0), at(2027, 1, 1, 0, 0), {{at(2026, 1, 1, 0, 0), -6 * 3600}}},
        {"Asia/Tokyo", at(1990, 1, 1, 0, 0), at(2036, 1, 1, 0, 0), {{at(1990, 1, 1, 0, 0), 9 * 3600}}},
        // Almaty moved from +06 to +05 at midnight of 1 March 2024.
        {"Asia/Almaty", at(2023, 1, 1, 0, 0), at(2026, 1, 1, 0, 0),
         {{at(2023, 1, 1, 0, 0), 6 * 3600}, {at(2024, 2, 29, 18, 0), 5 * 3600}}},
        {"UTC", at(1970, 1, 1, 0, 0), at(2036, 1, 1, 0, 0), {{at(1970, 1, 1, 0, 0), 0}}},
        // A change falling on the span's end is past it: the caller's end row follows the last
        // change strictly, from the zone file and from the footer rule alike.
        {"Europe/Berlin", at(2026, 1, 1, 0, 0), at(2026, 3, 29, 1, 0), {{at(2026, 1, 1, 0, 0), 3600}}},
        {"Europe/Berlin", at(2040, 1, 1, 0, 0), at(2040, 3, 25, 1, 0), {{at(2040, 1, 1, 0, 0), 3600}}},
        {"Europe/Berlin", at(2026, 1, 1, 0, 0), at(2026, 10, 25, 1, 0),
         {{at(2026, 1, 1, 0, 0), 3600}, {at(2026, 3, 29, 1, 0), 7200}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offset_changes(zone(c.zone), c.from, c.until), c.expect) << c.zone << " from " << c.from;
    }
    EXPECT_TRUE(offset_changes(zone("Europe/Berlin"), at(2026, 2, 1, 0, 0), at(2026, 1, 1, 0, 0)).empty());
}

TEST(OffsetChanges, AgreeWithTheOffsetAtEveryHourOfTheirSpan) {
    for (const char* name : {"Europe/Berlin", "America/Asuncion", "Australia/Lord_Howe", "Africa/Cairo"}) {
        const LocalCalendar cal = zone(name);
        const UtcDateTime from = at(2020, 1, 1, 0, 0);
        const UtcDateTime until = at(2045, 1, 1, 0, 0);
        const std::vector<OffsetChange> rows = offset_changes(cal, from, until);
        std::size_t row = 0;
        for (UtcDateTime t = from; t < until; t = *t.plus(3600)) {
            while (row + 1 < rows.size() && !(t < rows[row + 1].at)) ++row;
            ASSERT_EQ(rows[row].offset_seconds, cal.offset_at(t)) << name << " at " << t;
        }
    }
}

}  // namespace
