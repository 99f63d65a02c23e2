// Report periods, timeline buckets, the weekly rhythm and the export rows on the days the
// clocks change: every bound on a local midnight, every entry counted once and in its own day.
// Zones whose clocks jump at midnight (Santiago today, São Paulo until 2019) are the hard case:
// the skipped midnight resolves to 01:00, and the days after it still begin at 00:00.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/app/services/period_range.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/app/services/reports_export.hpp>
#include <rure/core/calc/calendar.hpp>

#include "store_fixture.hpp"

namespace rure::app::services::reports {
namespace {

namespace cal = core::calc::calendar;
using testing::utc;

LocalCalendar zones_report_calendar(const char* zone, std::uint8_t first_weekday = 2) {
    const auto calendar = LocalCalendar::for_zone(zone, first_weekday);
    EXPECT_TRUE(calendar) << zone;
    return calendar.value_or(LocalCalendar::utc(first_weekday));
}

Date zones_report_date(int y, unsigned m, unsigned d) { return *Date::from_ymd(y, m, d); }

UtcDateTime zones_report_wall(const LocalCalendar& calendar, Date day, unsigned hour, unsigned minute = 0) {
    return cal::from_local(calendar, cal::LocalDateTime::at(day, hour, minute));
}

core::TimeEntry zones_report_entry(std::string id, UtcDateTime start, std::int32_t minutes, bool billable = true) {
    core::TimeEntry e;
    e.id = std::move(id);
    e.client_id = "c1";
    e.start_time = start;
    e.end_time = start.plus(static_cast<std::int64_t>(minutes) * 60);
    e.duration = minutes;
    e.billable = billable;
    return e;
}

core::Client zones_report_client() {
    core::Client client;
    client.id = "c1";
    client.name = "Acme";
    client.hourly_rate = 60;
    return client;
}

struct ZonesReportCatalog {
    std::vector<core::Client> clients{zones_report_client()};
    core::calc::CatalogIndex index{clients, {}};
    PricingContext pricing{index, "EUR", {}};
};

TEST(ReportZones, CustomDaysEndAtTheNextLocalMidnight) {
    struct Case {
        const char* zone;
        Date first;
        Date last;
        UtcDateTime start;
        UtcDateTime end;
    };
    const Case cases[] = {
        // São Paulo skipped 2018-11-04 00:00–01:00: that day runs 23 hours from 01:00.
        {"America/Sao_Paulo", zones_report_date(2018, 11, 4), zones_report_date(2018, 11, 4), utc(2018, 11, 4, 3),
         utc(2018, 11, 5, 2)},
        {"America/Sao_Paulo", zones_report_date(2018, 11, 3), zones_report_date(2018, 11, 4), utc(2018, 11, 3, 3),
         utc(2018, 11, 5, 2)},
        {"America/Sao_Paulo", zones_report_date(2018, 11, 3), zones_report_date(2018, 11, 3), utc(2018, 11, 3, 3),
         utc(2018, 11, 4, 3)},
        // ...and repeated 2019-02-16 23:00–24:00: a day of 25 hours.
        {"America/Sao_Paulo", zones_report_date(2019, 2, 16), zones_report_date(2019, 2, 16), utc(2019, 2, 16, 2),
         utc(2019, 2, 17, 3)},
        {"America/Santiago", zones_report_date(2025, 9, 7), zones_report_date(2025, 9, 7), utc(2025, 9, 7, 4),
         utc(2025, 9, 8, 3)},
        {"Europe/Berlin", zones_report_date(2025, 3, 30), zones_report_date(2025, 3, 30), utc(2025, 3, 29, 23),
         utc(2025, 3, 30, 22)},
        {"Australia/Lord_Howe", zones_report_date(2025, 4, 6), zones_report_date(2025, 4, 6), utc(2025, 4, 5, 13),
         utc(2025, 4, 6, 13, 30)},
    };
    const UtcDateTime now = utc(2025, 12, 1);
    for (const Case& c : cases) {
        const LocalCalendar calendar = zones_report_calendar(c.zone);
        const ipc::DateRange range = services::query_range(ipc::Period::custom, c.first, c.last, calendar, now);
        ASSERT_TRUE(range.start && range.end) << c.zone;
        EXPECT_EQ(*range.start, c.start) << c.zone << " " << c.first << " to " << c.last;
        EXPECT_EQ(*range.end, c.end) << c.zone << " " << c.first << " to " << c.last;
    }

    // The single days of a month follow each other without gap or overlap and fill the month.
    struct Month {
        const char* zone;
        Date first;
    };
    for (const Month& m : {Month{"America/Santiago", zones_report_date(2025, 9, 1)},
                           Month{"America/Sao_Paulo", zones_report_date(2018, 11, 1)},
                           Month{"America/Sao_Paulo", zones_report_date(2019, 2, 1)},
                           Month{"Europe/Berlin", zones_report_date(2025, 10, 1)},
                           Month{"Australia/Lord_Howe", zones_report_date(2025, 4, 1)}}) {
        const LocalCalendar calendar = zones_report_calendar(m.zone);
        const ipc::DateRange month =
            services::preset_range(ipc::Period::thisMonth, calendar, zones_report_wall(calendar, m.first, 12));
        std::optional<UtcDateTime> reach = month.start;
        for (Date d = m.first; d.month == m.first.month; d = *d.plus_days(1)) {
            const ipc::DateRange day = services::query_range(ipc::Period::custom, d, d, calendar, now);
            EXPECT_EQ(day.start, reach) << m.zone << " " << d;
            reach = day.end;
        }
        EXPECT_EQ(reach, month.end) << m.zone;
    }

    // The PDF prints a period's last day as the day before its exclusive end, so an end at a
    // local midnight reaches it as 00:00, also when that midnight is skipped (shown as 01:00).
    const ZonesReportCatalog catalog;
    const auto sheet_end = [&](const char* zone, ipc::DateRange range) {
        const auto sheet = timesheet_rows("c1", range, {}, catalog.pricing, zones_report_calendar(zone),
                                          [](std::string_view key) { return std::string(key); }, now);
        EXPECT_TRUE(sheet && sheet->period_end) << zone;
        return sheet && sheet->period_end ? *sheet->period_end : cal::LocalDateTime{};
    };
    const LocalCalendar sao_paulo = zones_report_calendar("America/Sao_Paulo");
    EXPECT_EQ(sheet_end("America/Sao_Paulo", services::query_range(ipc::Period::custom, zones_report_date(2018, 11, 3),
                                                                   zones_report_date(2018, 11, 4), sao_paulo, now)),
              cal::LocalDateTime::at(zones_report_date(2018, 11, 5), 0));
    EXPECT_EQ(sheet_end("America/Sao_Paulo", services::query_range(ipc::Period::custom, zones_report_date(2018, 11, 3),
                                                                   zones_report_date(2018, 11, 3), sao_paulo, now)),
              cal::LocalDateTime::at(zones_report_date(2018, 11, 4), 0));
    // The Santiago week from Sunday 31 August ends at the skipped midnight of Sunday 7 September.
    const LocalCalendar santiago = zones_report_calendar("America/Santiago", 1);
    const ipc::DateRange week = services::preset_range(ipc::Period::thisWeek, santiago, utc(2025, 9, 3, 12));
    EXPECT_EQ(week.end, utc(2025, 9, 7, 4));
    EXPECT_EQ(sheet_end("America/Santiago", week), cal::LocalDateTime::at(zones_report_date(2025, 9, 7), 0));
    // A range that ends at any other time keeps its wall-clock end.
    EXPECT_EQ(sheet_end("America/Santiago", {utc(2025, 9, 1), utc(2025, 9, 7, 4, 30)}),
              cal::LocalDateTime::at(zones_report_date(2025, 9, 7), 1, 30));
}

// One 20-minute entry at 00:10 local on every day of the range (01:10 on a day whose midnight
// is skipped): every day bucket holds exactly its own day's entry, every week bucket its seven.
TEST(ReportZones, TimelineBucketsStayOnLocalMidnights) {
    struct Case {
        const char* zone;
        std::uint8_t first_weekday;
        ipc::ReportGranularity granularity;
        Date from;  // first local day of the range
        Date to;    // exclusive
        std::int64_t minutes_per_bucket;
    };
    const Case cases[] = {
        {"America/Santiago", 2, ipc::ReportGranularity::day, zones_report_date(2025, 9, 1),
         zones_report_date(2025, 10, 1), 20},
        {"America/Sao_Paulo", 2, ipc::ReportGranularity::day, zones_report_date(2018, 11, 1),
         zones_report_date(2018, 11, 11), 20},
        {"America/Sao_Paulo", 2, ipc::ReportGranularity::day, zones_report_date(2019, 2, 14),
         zones_report_date(2019, 2, 20), 20},
        // Weeks from Sunday: the week of 7 September 2025 begins at the skipped midnight.
        {"America/Santiago", 1, ipc::ReportGranularity::week, zones_report_date(2025, 8, 31),
         zones_report_date(2025, 9, 28), 140},
        {"Europe/Berlin", 2, ipc::ReportGranularity::day, zones_report_date(2025, 10, 20),
         zones_report_date(2025, 11, 3), 20},
        {"Australia/Lord_Howe", 2, ipc::ReportGranularity::day, zones_report_date(2025, 10, 1),
         zones_report_date(2025, 10, 10), 20},
        {"Asia/Kathmandu", 2, ipc::ReportGranularity::day, zones_report_date(2024, 2, 26),
         zones_report_date(2024, 3, 4), 20},
    };
    const ZonesReportCatalog catalog;
    for (const Case& c : cases) {
        const LocalCalendar calendar = zones_report_calendar(c.zone, c.first_weekday);
        std::vector<core::TimeEntry> entries;
        for (Date d = c.from; d < c.to; d = *d.plus_days(1)) {
            entries.push_back(zones_report_entry("e", zones_report_wall(calendar, d, 0, 10), 20));
        }
        const ipc::DateRange range{zones_report_wall(calendar, c.from, 0), zones_report_wall(calendar, c.to, 0)};
        const auto timeline = timeline_buckets(entries, range, c.granularity, catalog.pricing, calendar, utc(2026, 1, 1));
        const auto unit = c.granularity == ipc::ReportGranularity::day ? cal::CalendarUnit::day : cal::CalendarUnit::week;
        ASSERT_FALSE(timeline.buckets.empty()) << c.zone;
        EXPECT_EQ(timeline.buckets.front().start, range.start) << c.zone;
        std::int64_t total = 0;
        for (std::size_t i = 0; i < timeline.buckets.size(); ++i) {
            const ipc::ReportBucket& bucket = timeline.buckets[i];
            const cal::PeriodBounds own = cal::period_bounds(calendar, unit, bucket.start);
            EXPECT_EQ(own.start, bucket.start) << c.zone << " bucket " << i << " starts off its local period";
            if (i + 1 < timeline.buckets.size()) {
                EXPECT_EQ(timeline.buckets[i + 1].start, own.end) << c.zone << " after bucket " << i;
            } else {
                EXPECT_EQ(own.end, range.end) << c.zone << " last bucket";
            }
            EXPECT_EQ(bucket.total_minutes, c.minutes_per_bucket) << c.zone << " bucket " << i << " " << bucket.start;
            total += bucket.total_minutes;
        }
        EXPECT_EQ(total, 20 * static_cast<std::int64_t>(entries.size())) << c.zone;
    }
}

// The entries behind one bar of the timeline end where the bar ends; a start that begins no
// period moves by one unit of local time.
TEST(ReportZones, BucketEndsForTheEntriesBehindABar) {
    const LocalCalendar santiago = zones_report_calendar("America/Santiago", 1);
    const LocalCalendar berlin = zones_report_calendar("Europe/Berlin");
    struct Case {
        const char* what;
        const LocalCalendar& calendar;
        cal::CalendarUnit unit;
        UtcDateTime start;
        UtcDateTime end;
    };
    const Case cases[] = {
        {"day from a skipped midnight", santiago, cal::CalendarUnit::day, utc(2025, 9, 7, 4), utc(2025, 9, 8, 3)},
        {"week from a skipped midnight", santiago, cal::CalendarUnit::week, utc(2025, 9, 7, 4), utc(2025, 9, 14, 3)},
        {"day before a skipped midnight", santiago, cal::CalendarUnit::day, utc(2025, 9, 6, 4), utc(2025, 9, 7, 4)},
        {"25-hour day", berlin, cal::CalendarUnit::day, utc(2025, 10, 25, 22), utc(2025, 10, 26, 23)},
        {"month holding a change", berlin, cal::CalendarUnit::month, utc(2025, 2, 28, 23), utc(2025, 3, 31, 22)},
        {"month from 31 January", berlin, cal::CalendarUnit::month, utc(2025, 1, 31, 9), utc(2025, 2, 28, 9)},
        {"day from noon", berlin, cal::CalendarUnit::day, utc(2025, 3, 29, 11), utc(2025, 3, 30, 10)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(services::bucket_end(c.calendar, c.unit, c.start), c.end) << c.what;
    }
}

TEST(ReportZones, RhythmCountsRepeatedAndOddOffsetHoursOnce) {
    const ZonesReportCatalog catalog;
    const auto hours_of = [](const std::vector<std::vector<std::int64_t>>& grid) {
        std::int64_t sum = 0;
        for (const auto& row : grid) {
            for (const std::int64_t m : row) sum += m;
        }
        return sum;
    };
    // Berlin, Sunday 2025-10-26 01:30 to 03:30 local: three hours, two of them shown as 02:xx.
    const LocalCalendar berlin = zones_report_calendar("Europe/Berlin");
    const auto fold = weekly_rhythm({zones_report_entry("f", utc(2025, 10, 25, 23, 30), 180)}, catalog.pricing, berlin,
                                    utc(2026, 1, 1));
    EXPECT_EQ(fold[6][1], 30);
    EXPECT_EQ(fold[6][2], 120);
    EXPECT_EQ(fold[6][3], 30);
    EXPECT_EQ(hours_of(fold), 180);
    // Kathmandu (+05:45), Monday 09:00 to 10:00 local: one cell, not two halves.
    const LocalCalendar kathmandu = zones_report_calendar("Asia/Kathmandu");
    const auto quarter = weekly_rhythm(
        {zones_report_entry("k", zones_report_wall(kathmandu, zones_report_date(2025, 6, 2), 9), 60)}, catalog.pricing,
        kathmandu, utc(2026, 1, 1));
    EXPECT_EQ(quarter[0][9], 60);
    EXPECT_EQ(hours_of(quarter), 60);
}

TEST(ReportZones, CsvRowsShowLocalWallClockAndTheStoredMinutes) {
    const ZonesReportCatalog catalog;
    const LocalCalendar berlin = zones_report_calendar("Europe/Berlin");
    struct Case {
        const char* what;
        UtcDateTime start;
        std::int32_t minutes;
        cal::LocalDateTime local_start;
        cal::LocalDateTime local_end;
    };
    const Date oct26 = zones_report_date(2025, 10, 26);
    const Date mar30 = zones_report_date(2025, 3, 30);
    const Case cases[] = {
        {"second pass of the repeated hour", utc(2025, 10, 26, 1, 15), 30, cal::LocalDateTime::at(oct26, 2, 15),
         cal::LocalDateTime::at(oct26, 2, 45)},
        {"across the repeated hour", utc(2025, 10, 26, 0, 30), 90, cal::LocalDateTime::at(oct26, 2, 30),
         cal::LocalDateTime::at(oct26, 3, 0)},
        {"across the skipped hour", utc(2025, 3, 30, 0, 30), 60, cal::LocalDateTime::at(mar30, 1, 30),
         cal::LocalDateTime::at(mar30, 3, 30)},
        {"31 December 23:59:59 into the new year", utc(2025, 12, 31, 22, 59, 59), 1,
         cal::LocalDateTime::at(zones_report_date(2025, 12, 31), 23, 59, 59),
         cal::LocalDateTime::at(zones_report_date(2026, 1, 1), 0, 0, 59)},
        {"leap day across midnight", utc(2024, 2, 29, 22, 30), 60,
         cal::LocalDateTime::at(zones_report_date(2024, 2, 29), 23, 30),
         cal::LocalDateTime::at(zones_report_date(2024, 3, 1), 0, 30)},
    };
    for (const Case& c : cases) {
        const auto rows = csv_rows({zones_report_entry("e", c.start, c.minutes)}, catalog.pricing, berlin, utc(2026, 6, 1));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].start, c.local_start) << c.what;
        EXPECT_EQ(rows[0].start_instant, c.start) << c.what << ": the rows are ordered by it";
        EXPECT_EQ(rows[0].end, c.local_end) << c.what;
        EXPECT_EQ(rows[0].raw_minutes, c.minutes) << c.what;
    }
}

// The timesheet's lines carry the local date of their start and the stored minutes; the period
// start is the local date of the range start.
TEST(ReportZones, TimesheetLinesAreDatedInLocalTime) {
    const ZonesReportCatalog catalog;
    const LocalCalendar berlin = zones_report_calendar("Europe/Berlin");
    const std::vector<core::TimeEntry> entries = {
        zones_report_entry("new-year", utc(2025, 12, 31, 23, 30), 45),     // 00:30 on 1 January
        zones_report_entry("repeated", utc(2025, 10, 26, 1, 15), 30),      // second pass of 02:15
        zones_report_entry("leap", utc(2024, 2, 29, 22, 59, 59), 1),       // 23:59:59 on the leap day
    };
    const ipc::DateRange range{utc(2024, 1, 1), utc(2026, 2, 1)};
    const auto sheet = timesheet_rows("c1", range, entries, catalog.pricing, berlin,
                                      [](std::string_view key) { return std::string(key); }, utc(2026, 6, 1));
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->rows.size(), 3u);
    EXPECT_EQ(sheet->rows[0].date, zones_report_date(2024, 2, 29));
    EXPECT_EQ(sheet->rows[0].minutes, 1);
    EXPECT_EQ(sheet->rows[1].date, zones_report_date(2025, 10, 26));
    EXPECT_EQ(sheet->rows[1].minutes, 30);
    EXPECT_EQ(sheet->rows[2].date, zones_report_date(2026, 1, 1));
    EXPECT_EQ(sheet->rows[2].minutes, 45);
    EXPECT_EQ(sheet->total_minutes, 76);
    EXPECT_EQ(sheet->period_start, zones_report_date(2024, 1, 1));
}

}  // namespace
}  // namespace rure::app::services::reports
