// The report, the CSV rows and the timesheet over one store whose starts are written in both
// stored forms: the current "2025-03-31 21:30:00.000" and the older "2025-03-31T21:30:00". The
// two texts do not sort as their instants do ("T" comes after the space), so entries on the
// first and last day of a period are where a text comparison counts wrong. Every entry has its
// own power-of-two length: a sum of minutes names exactly the entries it counted.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/app/services/reports_export.hpp>
#include <rure/core/calc/calendar.hpp>

#include "store_fixture.hpp"

namespace rure::app::services::reports {
namespace {

using testing::utc;

std::string stored_forms_key_text(std::string_view key) { return std::string(key); }

class ReportStoredForms : public testing::StoreFile {
protected:
    // Berlin: March 2025 runs 2025-02-28 23:00 to 2025-03-31 22:00 UTC, April on to 2025-04-30 22:00.
    void fill() const {
        sql("INSERT INTO client (id, name, currency_code, hourly_rate) VALUES ('c1', 'Acme', 'EUR', 60);"
            "INSERT INTO time_entry (id, client_id, start_time, end_time, duration, billable) VALUES"
            " ('feb', 'c1', '2025-02-28T22:30:00', '2025-02-28T22:31:00', 1, 1),"
            " ('mar1-t', 'c1', '2025-02-28T23:30:00', '2025-02-28T23:32:00', 2, 1),"
            " ('mar1', 'c1', '2025-02-28 23:30:00.000', '2025-02-28 23:34:00.000', 4, 1),"
            " ('mar31-t', 'c1', '2025-03-31T21:30:00', '2025-03-31T21:38:00', 8, 1),"
            " ('apr1-t', 'c1', '2025-03-31T22:30:00.000', '2025-03-31T22:46:00.000', 16, 1),"
            " ('mar31', 'c1', '2025-03-31 21:30:00.000', '2025-03-31 22:02:00.000', 32, 1),"
            " ('apr1', 'c1', '2025-03-31 22:30:00.000', '2025-03-31 23:34:00.000', 64, 1),"
            " ('apr30-t', 'c1', '2025-04-30T21:30:00', '2025-04-30T23:38:00', 128, 1),"
            " ('may1-t', 'c1', '2025-04-30T22:30:00', '2025-05-01T02:46:00', 256, 1),"
            " ('apr30', 'c1', '2025-04-30 21:30:00.000', '2025-05-01 06:02:00.000', 512, 1),"
            // On the stroke of local midnight: the first instant of April, and none of March.
            " ('apr1-0', 'c1', '2025-03-31 22:00:00.000', '2025-04-01 15:04:00.000', 1024, 1);");
    }
};

TEST_F(ReportStoredForms, ReportCsvAndTimesheetCountTheSameEntriesOnTheBoundaryDays) {
    fill();
    const auto calendar = LocalCalendar::for_zone("Europe/Berlin", 2);
    ASSERT_TRUE(calendar);
    const UtcDateTime now = utc(2025, 5, 15, 10);
    const auto day = [](int y, unsigned m, unsigned d) { return *core::time::Date::from_ymd(y, m, d); };
    auto catalog = load_pricing_catalog(store(), {"EUR", {}});
    ASSERT_TRUE(catalog) << catalog.error().text();

    struct Case {
        const char* name;
        ipc::ReportQuery query;
        std::int64_t minutes;
    };
    const auto custom = [](core::time::Date first, core::time::Date last) {
        ipc::ReportQuery q;
        q.period = ipc::Period::custom;
        q.custom_start = first;
        q.custom_end = last;
        return q;
    };
    const auto preset = [](ipc::Period period) {
        ipc::ReportQuery q;
        q.period = period;
        return q;
    };
    const Case cases[] = {
        {"March", custom(day(2025, 3, 1), day(2025, 3, 31)), 2 + 4 + 8 + 32},
        {"April", custom(day(2025, 4, 1), day(2025, 4, 30)), 16 + 64 + 128 + 512 + 1024},
        {"last day of March", custom(day(2025, 3, 31), day(2025, 3, 31)), 8 + 32},
        {"first day of April", custom(day(2025, 4, 1), day(2025, 4, 1)), 16 + 64 + 1024},
        {"March and April", custom(day(2025, 3, 1), day(2025, 4, 30)), 2 + 4 + 8 + 16 + 32 + 64 + 128 + 512 + 1024},
        {"last month (April)", preset(ipc::Period::lastMonth), 16 + 64 + 128 + 512 + 1024},
        {"this month (May)", preset(ipc::Period::thisMonth), 256},
        {"all time", preset(ipc::Period::allTime), 2047},
        // The last days the pickers offer: the range ends at a local midnight of the year 10000,
        // or (east of UTC) within two days of it.
        {"from March to 31 December 9999", custom(day(2025, 3, 1), day(9999, 12, 31)), 2046},
        {"from March to 30 December 9999", custom(day(2025, 3, 1), day(9999, 12, 30)), 2046},
    };
    for (const Case& c : cases) {
        const ipc::DateRange range = query_range(c.query, *calendar, now);
        auto inputs = load_report_inputs(store(), c.query, range, *calendar, now);
        ASSERT_TRUE(inputs) << inputs.error().text();
        const auto report = collect_report_rows(*catalog, c.query, range, *inputs, *calendar, now, stored_forms_key_text);
        EXPECT_EQ(report.kpis.total_minutes, c.minutes) << c.name << ": report";

        auto entries = load_range_entries(store(), range);
        ASSERT_TRUE(entries) << entries.error().text();
        std::int64_t csv_minutes = 0;
        for (const auto& row : collect_csv_rows(*catalog, *entries, *calendar, now)) csv_minutes += row.raw_minutes;
        EXPECT_EQ(csv_minutes, c.minutes) << c.name << ": CSV";

        const auto sheet = collect_timesheet_rows(*catalog, "c1", range, *entries, *calendar, stored_forms_key_text, now);
        ASSERT_TRUE(sheet) << c.name;
        EXPECT_EQ(sheet->total_minutes, c.minutes) << c.name << ": timesheet";

        // Oldest first by instant, whichever form each start was written in.
        for (std::size_t i = 1; i < entries->size(); ++i) {
            EXPECT_FALSE(*(*entries)[i].start_time < *(*entries)[i - 1].start_time) << c.name << " at " << i;
        }
    }
}

}  // namespace
}  // namespace rure::app::services::reports
