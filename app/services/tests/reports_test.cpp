// The report over a real store file filled with the sqlite3 shell, every key compared with an
// independent Python reckoning (sqlite3 + zoneinfo) of the same file; the period ranges; the
// figures that matter on their own (budget states, the Sunday-night rhythm, empty ranges,
// the bucket cap); and the CSV and timesheet rows.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <rure/app/ipc/writer.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/app/services/reports_export.hpp>
#include <rure/core/calc/calendar.hpp>

#include "report_oracle.hpp"
#include "store_fixture.hpp"

namespace rure::app::services::reports {
namespace {

using nlohmann::json;
using testing::report_difference;
using testing::utc;
namespace cal = core::calc::calendar;

// The text lookup of the tests: every key stands for itself.
std::string report_key_text(std::string_view key) { return std::string(key); }

LocalCalendar berlin(std::uint8_t first_weekday = 2) { return *LocalCalendar::for_zone("Europe/Berlin", first_weekday); }

ipc::ReportQuery report_query(ipc::Period period, std::optional<core::time::Date> start = std::nullopt,
                              std::optional<core::time::Date> end = std::nullopt) {
    ipc::ReportQuery query;
    query.period = period;
    query.custom_start = start;
    query.custom_end = end;
    return query;
}

// Wednesday 3 April 2024, 12:00 in Berlin (the week after the change to summer time).
const UtcDateTime kReportNow = utc(2024, 4, 3, 10, 0);

class ReportStore : public testing::StoreFile {
protected:
    void run_sql(const std::string& statements) const {
        const std::string out = cli(statements);
        ASSERT_TRUE(out.empty()) << out;
    }

    // Two currencies, budgets, an entry across the Sunday-night hour of the summer-time week,
    // an unknown client and project, invoiced and open work of several ages, a running timer.
    void fill() const {
        run_sql(
            "INSERT INTO client (id, name, currency_code, hourly_rate) VALUES ('c1', 'Acme', 'EUR', 100);"
            "INSERT INTO client (id, name, currency_code, hourly_rate, rounding_increment_minutes, rounding_mode)"
            " VALUES ('c2', 'Beta', 'USD', 80, 15, 'up');"
            "INSERT INTO client (id, name, hourly_rate) VALUES ('c3', NULL, 50);"
            "INSERT INTO project (id, client_id, name, hourly_rate, budget_type, budget_amount, budget_period)"
            " VALUES ('p1', 'c1', 'Website', 120, 'hours', 10, 'monthly');"
            "INSERT INTO project (id, client_id, name, budget_type, budget_amount, budget_period)"
            " VALUES ('p2', 'c1', 'Support', 'money', 500, 'total');"
            "INSERT INTO project (id, client_id, name, budget_type, budget_amount, budget_period)"
            " VALUES ('p3', 'c2', 'App', 'hours', 10, 'total');"
            "INSERT INTO project (id, client_id, name, is_active, budget_type, budget_amount)"
            " VALUES ('p4', 'c2', 'Old', 0, 'hours', 5);"
            "INSERT INTO project (id, client_id, name, budget_type, budget_amount) VALUES ('p5', 'c2', NULL, 'hours', 0);"
            "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable) VALUES"
            " ('e1', 'c1', 'p1', '2024-03-31 21:30:00.000', '2024-03-31 22:30:00.000', 60, 1),"
            " ('e2', 'c1', 'p1', '2024-04-01 07:00:00.000', '2024-04-01 12:00:00.000', 300, 1),"
            " ('e3', 'C1', 'P1', '2024-04-02 07:00:00.000', '2024-04-02 11:00:00.000', 240, 1),"
            " ('e4', 'c2', 'p3', '2024-03-20 09:00:00.000', '2024-03-20 19:01:00.000', 601, 1),"
            " ('e5', 'c2', 'p3', '2024-04-02 12:00:00.000', '2024-04-02 13:30:00.000', 90, 0),"
            " ('e6', 'c1', 'ghost', '2024-04-01 12:00:00.000', '2024-04-01 12:30:00.000', 30, 1),"
            " ('e7', 'zz', 'p2', '2024-04-02 15:00:00.000', '2024-04-02 15:45:00.000', 45, 1),"
            " ('e9', 'c1', 'p2', '2024-02-01 09:00:00.000', '2024-02-01 10:00:00.000', 60, 1),"
            " ('e10', 'c1', 'p2', '2024-03-04 09:00:00.000', '2024-03-04 09:50:00.000', 50, 1),"
            " ('e11', 'c2', 'p3', '2024-03-05 09:00:00.000', '2024-03-05 09:20:00.000', 20, 1),"
            " ('e12', 'c3', NULL, '2024-04-02 08:00:00.000', '2024-04-02 08:30:00.000', 30, 1),"
            " ('e13', 'c1', 'p1', '2023-06-01 09:00:00.000', '2023-06-01 10:00:00.000', 60, 1),"
            " ('e14', 'c1', 'p1', '2024-04-05 09:00:00.000', '2024-04-05 09:07:00.000', 7, 1);"
            "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable,"
            " kg_invoice_ref, frozen_earnings) VALUES"
            " ('e8', 'c1', 'p2', '2024-01-10 09:00:00.000', '2024-01-10 11:00:00.000', 120, 1, 'INV-1', 120.0),"
            " ('e15', 'c2', 'p3', '2023-12-10 09:00:00.000', '2023-12-10 10:00:00.000', 60, 1, 'INV-0', 90.0);"
            "INSERT INTO time_entry (id, client_id, project_id, start_time, is_running, billable) VALUES"
            " ('r1', 'c1', 'p1', '2024-04-03 09:00:00.000', 1, 1);");
    }

    ipc::ReportData report(const ipc::ReportQuery& query, UtcDateTime now = kReportNow,
                           const LocalCalendar& calendar = berlin()) const {
        const ipc::DateRange range = query_range(query, calendar, now);
        auto inputs = load_report_inputs(store(), query, range, calendar, now);
        EXPECT_TRUE(inputs) << inputs.error().text();
        auto catalog = load_pricing_catalog(store(), {"EUR", {}});
        EXPECT_TRUE(catalog) << catalog.error().text();
        return collect_report_rows(*catalog, query, range, *inputs, calendar, now, report_key_text);
    }

    // The one budget row of this week's report over the client c1 and its project p1, whose
    // budget type, amount and period are given, with the given entries.
    ipc::BudgetRow only_budget(const std::string& budget, const std::string& entries) const {
        run_sql("INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 100);"
                "INSERT INTO project (id, client_id, name, budget_type, budget_amount, budget_period)"
                " VALUES ('p1', 'c1', 'Website', " + budget + ");"
                "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable) VALUES " +
                entries + ";");
        const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
        EXPECT_EQ(week.budgets.size(), 1u);
        return week.budgets.empty() ? ipc::BudgetRow{} : week.budgets.front();
    }

    // The budget row of the project with the given name, or none.
    static const ipc::BudgetRow* budget_named(const ipc::ReportData& report, std::string_view name) {
        const auto row = std::find_if(report.budgets.begin(), report.budgets.end(),
                                      [&](const ipc::BudgetRow& r) { return r.project_name == name; });
        return row == report.budgets.end() ? nullptr : &*row;
    }

    json oracle(std::string_view period, UtcDateTime now = kReportNow) const {
        return testing::report_oracle(dir_ / "rure.sqlite", period, now);
    }
};

TEST_F(ReportStore, EveryKeyMatchesTheIndependentReckoning) {
    if (!testing::have_program("python3") || !testing::have_program("sqlite3")) GTEST_SKIP() << "python3 or sqlite3 missing";
    fill();
    const std::vector<std::pair<ipc::Period, std::string>> periods = {
        {ipc::Period::thisWeek, "thisWeek"},   {ipc::Period::lastWeek, "lastWeek"}, {ipc::Period::thisMonth, "thisMonth"},
        {ipc::Period::lastMonth, "lastMonth"}, {ipc::Period::thisYear, "thisYear"}, {ipc::Period::allTime, "allTime"}};
    for (const auto& [period, name] : periods) {
        const json expected = oracle(name);
        ASSERT_FALSE(expected.is_discarded()) << name;
        const json actual = json::parse(ipc::to_json_text(report(report_query(period))));
        EXPECT_EQ(report_difference(expected, actual, name), "");
    }
}

TEST_F(ReportStore, FiguresThatStandOnTheirOwn) {
    fill();
    // Work invoiced ahead, dated next January: next year's, not this year's.
    run_sql("INSERT INTO time_entry (id, client_id, start_time, end_time, duration, billable, kg_invoice_ref,"
            " frozen_earnings) VALUES ('e16', 'c1', '2025-01-02 09:00:00.000', '2025-01-02 10:00:00.000', 60, 1,"
            " 'INV-9', 300.0);");
    const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
    // Two currencies (USD only from a non-billable entry): no single rate.
    ASSERT_EQ(week.kpis.earnings_by_currency.size(), 2u);
    EXPECT_EQ(week.kpis.earnings_by_currency[1].code, "USD");
    EXPECT_EQ(week.kpis.earnings_by_currency[1].amount, 0.0);
    EXPECT_FALSE(week.kpis.effective_rate);
    EXPECT_EQ(week.previous_kpis->total_minutes, 60);  // the Sunday-night entry, last week

    // A monthly hours budget of 10 with 540 minutes this month; a whole-life one with 601.
    ASSERT_EQ(week.budgets.size(), 3u);  // App, Support, Website; inactive and amount-0 projects have none
    const ipc::BudgetRow& website = week.budgets[2];
    EXPECT_EQ(website.project_name, "Website");
    EXPECT_EQ(website.limit, 600.0);
    EXPECT_EQ(website.consumed, 540.0 + 60.0 + 7.0);  // with the running hour and the entry in two days
    const ipc::BudgetRow& app = week.budgets[0];
    EXPECT_EQ(app.consumed, 601.0 + 20.0 + 60.0);
    EXPECT_EQ(app.state, ipc::BudgetState::over);
    EXPECT_FALSE(app.pace_fraction);
    ASSERT_TRUE(website.pace_fraction);
    EXPECT_DOUBLE_EQ(*website.pace_fraction, 3.0 / 30.0);

    // Sunday 23:30 local + 60 min: half in Sunday 23:00, half in Monday 0:00.
    const ipc::ReportData last = report(report_query(ipc::Period::lastWeek));
    EXPECT_EQ(last.rhythm[6][23], 30);
    EXPECT_EQ(last.rhythm[0][0], 30);
    // The week of the change to summer time has 167 hours but still seven day buckets.
    ASSERT_EQ(last.timeline.buckets.size(), 7u);
    EXPECT_TRUE(last.timeline.buckets[5].is_weekend);
    EXPECT_EQ(last.timeline.buckets[6].total_minutes, 30);

    // Open work in two currencies: two totals, no aging.
    EXPECT_EQ(week.open_items.totals_by_currency.size(), 2u);
    EXPECT_FALSE(week.open_items.aging);
    // The invoiced January entry counts its frozen 120, never as open work.
    ASSERT_EQ(week.invoiced_this_year.size(), 1u);
    EXPECT_EQ(week.invoiced_this_year[0].amount, 120.0);

    // A future open entry counts as under 30 days and never makes the age negative.
    EXPECT_GE(*week.open_items.oldest_days, 0);
}

// A budget so small that the hours against it have no double for their share: the share is the
// largest number, the budget over, and the report a number the panel can show.
TEST_F(ReportStore, ABudgetNearZeroHasAFiniteShare) {
    const ipc::BudgetRow row = only_budget(
        "'money', 1e-320, 'total'", "('e1', 'c1', 'p1', '2024-04-02 07:00:00.000', '2024-04-02 08:00:00.000', 60, 1)");
    EXPECT_EQ(row.consumed, 100.0);
    EXPECT_EQ(row.fraction, std::numeric_limits<double>::max());
    EXPECT_EQ(row.state, ipc::BudgetState::over);
}

// A monthly budget counts this local month only: an entry dated on the stroke of the next
// month's midnight belongs to that month.
TEST_F(ReportStore, AMonthlyBudgetEndsAtTheNextMonthsMidnight) {
    const ipc::BudgetRow row =
        only_budget("'hours', 10, 'monthly'",
                    "('april', 'c1', 'p1', '2024-04-30 21:30:00.000', '2024-04-30 22:00:00.000', 30, 1),"
                    " ('may', 'c1', 'p1', '2024-04-30 22:00:00.000', '2024-04-30 23:00:00.000', 60, 1)");
    EXPECT_EQ(row.consumed, 30.0);
}

// What is left of a budget lasts at the average day of the last fortnight: 540 minutes left
// at 60 minutes in 14 days are 126 days.
TEST_F(ReportStore, ARunwayLastsWhatIsLeftAtTheDailyAverage) {
    const ipc::BudgetRow row = only_budget(
        "'hours', 10, 'total'", "('e1', 'c1', 'p1', '2024-04-01 07:00:00.000', '2024-04-01 08:00:00.000', 60, 1)");
    EXPECT_DOUBLE_EQ(row.daily_average, 60.0 / 14.0);
    ASSERT_TRUE(row.runway);
    EXPECT_NEAR(core::calc::seconds_between(kReportNow, *row.runway), 126.0 * 86'400.0, 1.0);
}

// A runway is a date the budgets page can show: a budget that never runs out at the fortnight's
// pace (an endless amount from a hand-edited store), or runs out only after the year 9999, has
// none, where a far date still in reach keeps its own.
TEST_F(ReportStore, ARunwayBeyondTheLastDateIsNone) {
    struct Case {
        const char* name;
        const char* budget;
        int minutes;  // in one entry two days ago, at 100 an hour
        bool runway;
    };
    const std::vector<Case> cases = {
        {"an endless money budget", "'money', 1e999", 60, false},
        {"an endless hours budget", "'hours', 1e999", 60, false},
        {"a trillion hours at a minute a fortnight", "'hours', 1e12", 1, false},
        {"5000 hours at a minute a fortnight", "'hours', 5000", 1, false},
        {"1000 hours at a minute a fortnight", "'hours', 1000", 1, true},
    };
    std::string sql = "INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 100);";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string project = "p" + std::to_string(i);
        sql += "INSERT INTO project (id, client_id, name, budget_type, budget_amount, budget_period) VALUES ('" +
               project + "', 'c1', '" + cases[i].name + "', " + cases[i].budget + ", 'total');"
               "INSERT INTO time_entry (id, client_id, project_id, start_time, duration, billable) VALUES ('e" +
               std::to_string(i) + "', 'c1', '" + project + "', '2024-04-01 07:00:00.000', " +
               std::to_string(cases[i].minutes) + ", 1);";
    }
    run_sql(sql);
    const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
    for (const Case& c : cases) {
        const ipc::BudgetRow* row = budget_named(week, c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_GT(row->daily_average, 0.0) << c.name;
        EXPECT_EQ(row->state, ipc::BudgetState::onTrack) << c.name;
        EXPECT_EQ(row->runway.has_value(), c.runway)
            << c.name << ": " << (row->runway ? core::time::format_rfc3339(*row->runway) : "none");
        if (c.runway && row->runway) {
            const double days = (row->limit - row->consumed) / row->daily_average;
            EXPECT_NEAR(core::calc::seconds_between(kReportNow, *row->runway), days * 86'400.0, 1.0) << c.name;
        }
    }
}

// Use up to exactly the limit, or to exactly 85 % of it, where the figures have no exact double
// (shares of 25 minutes at 10 an hour; 4.1 hours as minutes): the budget stands at its mark, not
// past or short of it.
TEST_F(ReportStore, UseUpToAMarkStandsAtThatMark) {
    struct Case {
        const char* name;
        const char* type;
        double rate;
        int entries;
        int minutes;
        double budget;
        ipc::BudgetState state;
    };
    const std::vector<Case> cases = {
        {"the whole budget", "money", 10.0, 6, 25, 25.0, ipc::BudgetState::tight},
        {"the whole budget in ten-minute entries", "money", 10.0, 15, 10, 25.0, ipc::BudgetState::tight},
        {"85 percent", "money", 85.0, 30, 2, 100.0, ipc::BudgetState::tight},
        {"85 percent in ten-minute entries", "money", 17.0, 30, 10, 100.0, ipc::BudgetState::tight},
        {"one minute past the budget", "money", 10.0, 1, 151, 25.0, ipc::BudgetState::over},
        {"one minute short of 85 percent", "money", 85.0, 1, 59, 100.0, ipc::BudgetState::onTrack},
        {"all of 4.1 hours", "hours", 10.0, 2, 123, 4.1, ipc::BudgetState::tight},
        {"one minute past 4.1 hours", "hours", 10.0, 1, 247, 4.1, ipc::BudgetState::over},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string client = "c" + std::to_string(i), project = "p" + std::to_string(i);
        std::string sql = "INSERT INTO client (id, name, hourly_rate) VALUES ('" + client + "', 'Acme', " +
                          std::to_string(c.rate) + ");"
                          "INSERT INTO project (id, client_id, name, budget_type, budget_amount, budget_period)"
                          " VALUES ('" + project + "', '" + client + "', '" + c.name + "', '" + c.type + "', " +
                          std::to_string(c.budget) + ", 'total');";
        for (int n = 0; n < c.entries; ++n) {
            sql += "INSERT INTO time_entry (id, client_id, project_id, start_time, duration, billable) VALUES ('" +
                   project + "-" + std::to_string(n) + "', '" + client + "', '" + project +
                   "', '2024-03-01 09:00:00.000', " + std::to_string(c.minutes) + ", 1);";
        }
        run_sql(sql);
    }
    const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
    ASSERT_EQ(week.budgets.size(), cases.size());
    for (const Case& c : cases) {
        const ipc::BudgetRow* row = budget_named(week, c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->state, c.state) << c.name << ": " << row->consumed << " of " << row->limit;
    }
}
TEST_F(ReportStore, EmptyRangesAndEmptyStores) {
    const ipc::ReportData all = report(report_query(ipc::Period::allTime));
    EXPECT_FALSE(all.range.start);
    EXPECT_FALSE(all.range.end);
    EXPECT_TRUE(all.timeline.buckets.empty());
    EXPECT_EQ(all.timeline.granularity, ipc::ReportGranularity::month);
    EXPECT_FALSE(all.previous_kpis);
    EXPECT_EQ(all.kpis.total_minutes, 0);
    EXPECT_EQ(all.kpis.billable_share, 0.0);
    EXPECT_FALSE(all.kpis.effective_rate);
    EXPECT_FALSE(all.open_items.oldest_days);
    ASSERT_EQ(all.rhythm.size(), 7u);
    for (const auto& row : all.rhythm) EXPECT_EQ(row, std::vector<std::int64_t>(24, 0));

    const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
    EXPECT_EQ(week.timeline.buckets.size(), 7u);
    EXPECT_EQ(week.timeline.average_minutes, 0);
    ASSERT_TRUE(week.previous_kpis);
    EXPECT_TRUE(week.previous_kpis->earnings_by_currency.empty());
}

// A period of a single minute is a period with work in it: its share and rate are given.
TEST_F(ReportStore, AOneMinutePeriodHasAShareAndARate) {
    run_sql("INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 100);"
            "INSERT INTO time_entry (id, client_id, start_time, end_time, duration, billable) VALUES"
            " ('e1', 'c1', '2024-04-02 07:00:00.000', '2024-04-02 07:01:00.000', 1, 1);");
    const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
    EXPECT_EQ(week.kpis.total_minutes, 1);
    EXPECT_EQ(week.kpis.billable_share, 1.0);
    ASSERT_TRUE(week.kpis.effective_rate);
    EXPECT_DOUBLE_EQ(*week.kpis.effective_rate, 100.0);
}

// Clients owed the same open amount keep the order of the open-work list, newest work first.
TEST_F(ReportStore, EqualOpenAmountsKeepTheClientWithTheNewestWorkFirst) {
    run_sql("INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 60), ('c2', 'Beta', 60);"
            "INSERT INTO time_entry (id, client_id, start_time, end_time, duration, billable) VALUES"
            " ('old', 'c1', '2024-03-01 09:00:00.000', '2024-03-01 10:00:00.000', 60, 1),"
            " ('new', 'c2', '2024-03-20 09:00:00.000', '2024-03-20 10:00:00.000', 60, 1);");
    const ipc::ReportData week = report(report_query(ipc::Period::thisWeek));
    ASSERT_EQ(week.open_by_client.size(), 2u);
    EXPECT_EQ(week.open_by_client[0].client_id, "c2");
    EXPECT_EQ(week.open_by_client[1].client_id, "c1");
    EXPECT_EQ(week.open_by_client[0].amount, week.open_by_client[1].amount);
}

TEST_F(ReportStore, ClientFilterAndComparisonOfCustomRanges) {
    fill();
    ipc::ReportQuery query = report_query(ipc::Period::custom);
    query.custom_start = core::time::Date::from_ymd(2024, 4, 1);
    query.custom_end = core::time::Date::from_ymd(2024, 4, 2);
    query.client_id = "C2";
    query.compare_start = core::time::Date::from_ymd(2024, 3, 20);
    const ipc::ReportData only_start = report(query);
    EXPECT_FALSE(only_start.previous_kpis);  // a comparison needs both days
    ASSERT_EQ(only_start.clients.size(), 1u);
    EXPECT_EQ(only_start.clients[0].id, "c2");
    EXPECT_EQ(only_start.timeline.buckets.size(), 2u);

    query.compare_end = core::time::Date::from_ymd(2024, 3, 20);
    const ipc::ReportData both = report(query);
    ASSERT_TRUE(both.previous_kpis);
    EXPECT_EQ(both.previous_kpis->total_minutes, 601);

    query.client_id = "";  // an empty filter is no filter
    EXPECT_EQ(report(query).clients.size(), 3u);
}

// All time starts with the first entry the report counts, not with one of a client the catalog
// does not know; open work started in the future is 0 days old, not less.
TEST_F(ReportStore, AllTimeStartsAtTheFirstCountedEntryAndFutureWorkIsNoDaysOld) {
    run_sql("INSERT INTO client (id, name, hourly_rate) VALUES ('c1', 'Acme', 60);"
            "INSERT INTO time_entry (id, client_id, start_time, end_time, duration, billable) VALUES"
            " ('gone', 'zz', '2023-01-10 09:00:00.000', '2023-01-10 10:00:00.000', 60, 1),"
            " ('done', 'c1', '2024-03-12 09:00:00.000', '2024-03-12 10:00:00.000', 60, 0),"
            " ('soon', 'c1', '2024-04-05 09:00:00.000', '2024-04-05 10:00:00.000', 60, 1);");
    const ipc::ReportData all = report(report_query(ipc::Period::allTime));
    ASSERT_EQ(all.timeline.buckets.size(), 2u);  // March and April
    EXPECT_EQ(all.timeline.buckets[0].start, utc(2024, 2, 29, 23));  // 1 March, local midnight
    EXPECT_EQ(all.open_items.oldest_days, 0);
    ASSERT_TRUE(all.open_items.aging);
    EXPECT_EQ(all.open_items.aging->under30, 60.0);
}

// The inputs taken from the store's one list keep the order a stable sort of that list gives:
// oldest first for the ranges (entries with equal starts in the list's order), newest first
// for the open work; an entry without a start is in neither range.
TEST_F(ReportStore, InputsKeepTheOrderOfTheStoresList) {
    fill();
    run_sql(
        "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable) VALUES"
        " ('t2', 'c1', 'p2', '2024-04-02 07:00:00.000', '2024-04-02 07:30:00.000', 30, 1),"
        " ('t1', 'c2', 'p3', '2024-04-02 07:00:00.000', '2024-04-02 07:10:00.000', 10, 1),"
        " ('t3', 'c1', 'p1', '2024-03-12 07:00:00.000', '2024-03-12 07:10:00.000', 10, 0),"
        " ('t4', 'c1', 'p1', '2024-03-12 07:00:00.000', '2024-03-12 07:20:00.000', 20, 1),"
        " ('n1', 'c1', 'p1', NULL, NULL, 15, 1);");
    const auto list = store().list_entries();
    ASSERT_TRUE(list) << list.error().text();
    const auto ids_of = [](const std::vector<core::TimeEntry>& entries) {
        std::vector<std::string> out;
        for (const core::TimeEntry& e : entries) out.push_back(e.id);
        return out;
    };
    const auto oldest_first_in = [&](const ipc::DateRange& range) {
        std::vector<core::TimeEntry> in;
        for (const core::TimeEntry& e : *list) {
            if (e.start_time && (!range.start || !(*e.start_time < *range.start)) &&
                (!range.end || *e.start_time < *range.end)) {
                in.push_back(e);
            }
        }
        std::stable_sort(in.begin(), in.end(), [](const auto& a, const auto& b) { return *a.start_time < *b.start_time; });
        return ids_of(in);
    };
    std::vector<std::string> open_work;
    for (const core::TimeEntry& e : *list) {
        if (e.billable && !e.is_running) open_work.push_back(e.id);
    }

    for (const ipc::Period period : {ipc::Period::thisMonth, ipc::Period::allTime}) {
        SCOPED_TRACE(static_cast<int>(period));
        const ipc::ReportQuery query = report_query(period);
        const ipc::DateRange range = query_range(query, berlin(), kReportNow);
        const auto inputs = load_report_inputs(store(), query, range, berlin(), kReportNow);
        ASSERT_TRUE(inputs) << inputs.error().text();
        EXPECT_EQ(ids_of(inputs->entries), oldest_first_in(range));
        if (const auto previous = previous_range(period, berlin(), kReportNow)) {
            ASSERT_TRUE(inputs->comparison);
            EXPECT_EQ(ids_of(*inputs->comparison), oldest_first_in(*previous));
        }
        EXPECT_EQ(ids_of(inputs->billable_stopped), open_work);
    }
}

TEST(ReportRanges, PresetCustomAndComparisonRanges) {
    const auto at = [](int y, unsigned m, unsigned d, unsigned h = 0) {
        return cal::from_local(berlin(), cal::LocalDateTime::at(*core::time::Date::from_ymd(y, m, d), h));
    };
    const auto day = [](int y, unsigned m, unsigned d) { return core::time::Date::from_ymd(y, m, d); };
    const UtcDateTime sunday = at(2024, 6, 16, 12);
    struct Case {
        const char* name;
        std::uint8_t first_weekday;
        ipc::ReportQuery query;
        ipc::DateRange range;
        std::optional<ipc::DateRange> previous;
    };
    const std::vector<Case> cases = {
        {"week from Monday on a Sunday", 2, report_query(ipc::Period::thisWeek), {at(2024, 6, 10), at(2024, 6, 17)},
         ipc::DateRange{at(2024, 6, 3), at(2024, 6, 10)}},
        {"weekday 0 counts as Sunday", 0, report_query(ipc::Period::thisWeek), {at(2024, 6, 16), at(2024, 6, 23)},
         ipc::DateRange{at(2024, 6, 9), at(2024, 6, 16)}},
        {"weekday 9 counts as Sunday", 9, report_query(ipc::Period::lastWeek), {at(2024, 6, 9), at(2024, 6, 16)},
         ipc::DateRange{at(2024, 6, 2), at(2024, 6, 9)}},
        {"this year against the whole last year", 2, report_query(ipc::Period::thisYear), {at(2024, 1, 1), at(2025, 1, 1)},
         ipc::DateRange{at(2023, 1, 1), at(2024, 1, 1)}},
        {"last month", 2, report_query(ipc::Period::lastMonth), {at(2024, 5, 1), at(2024, 6, 1)},
         ipc::DateRange{at(2024, 4, 1), at(2024, 5, 1)}},
        {"custom without days is today", 2, report_query(ipc::Period::custom), {at(2024, 6, 16), at(2024, 6, 17)}, std::nullopt},
        {"custom with only a start", 2, report_query(ipc::Period::custom, day(2024, 5, 5)), {at(2024, 5, 5), at(2024, 5, 6)},
         std::nullopt},
        {"custom ending before it starts", 2, report_query(ipc::Period::custom, day(2024, 5, 10), day(2024, 5, 5)),
         {at(2024, 5, 10), at(2024, 5, 11)}, std::nullopt},
        {"custom 1 to 3 March ends on the 4th", 2, report_query(ipc::Period::custom, day(2024, 3, 1), day(2024, 3, 3)),
         {at(2024, 3, 1), at(2024, 3, 4)}, std::nullopt},
        {"all time", 2, report_query(ipc::Period::allTime), {}, std::nullopt},
    };
    for (const Case& c : cases) {
        const LocalCalendar calendar = berlin(c.first_weekday);
        EXPECT_EQ(query_range(c.query, calendar, sunday), c.range) << c.name;
        EXPECT_EQ(previous_range(c.query.period, calendar, sunday), c.previous) << c.name;
    }
    // A period export carries no days: its "custom" is the month holding now.
    EXPECT_EQ(preset_range(ipc::Period::custom, berlin(), sunday), (ipc::DateRange{at(2024, 6, 1), at(2024, 7, 1)}));
}

TEST(ReportTimeline, AllTimeByDayStopsAfterTwelveHundredBuckets) {
    core::Client client;
    client.id = "c1";
    const core::calc::CatalogIndex index({client}, {});
    const PricingContext pricing{index, "EUR", {}};
    core::TimeEntry early;
    early.id = "e";
    early.client_id = "c1";
    early.start_time = utc(2019, 1, 1, 9);
    early.duration = 30;
    const auto timeline = timeline_buckets({early}, {}, ipc::ReportGranularity::day, pricing, berlin(), kReportNow);
    ASSERT_EQ(timeline.buckets.size(), 1200u);
    EXPECT_EQ(timeline.buckets.front().total_minutes, 30);
    EXPECT_EQ(timeline.average_minutes, 30);
    const auto weeks = timeline_buckets({early}, {}, ipc::ReportGranularity::week, pricing, berlin(), kReportNow);
    for (const auto& bucket : weeks.buckets) EXPECT_FALSE(bucket.is_weekend);
}

class ReportRows : public ::testing::Test {
protected:
    ReportRows() {
        core::Client acme;
        acme.id = "c1";
        acme.name = "Acme";
        acme.currency_code = "CHF";
        acme.hourly_rate = 90;
        core::Project zero_rate;
        zero_rate.id = "p1";
        zero_rate.client_id = "c1";
        zero_rate.name = "Support";
        scope.clients = {acme};
        scope.projects = {zero_rate};
        scope.default_currency_code = "EUR";
    }
    static core::TimeEntry entry(std::string id, std::optional<std::string> client, std::optional<UtcDateTime> start,
                                 std::int32_t minutes) {
        core::TimeEntry e;
        e.id = std::move(id);
        e.client_id = std::move(client);
        e.start_time = start;
        if (start) e.end_time = cal::add_local(berlin(), cal::CalendarUnit::hour, 0, *start);
        e.duration = minutes;
        return e;
    }
    CatalogScope scope;
};

TEST_F(ReportRows, CsvRowsFollowTheCatalogAndTheClock) {
    core::TimeEntry running = entry("r", "C1", utc(2024, 4, 3, 9, 0), 0);
    running.project_id = "p1";
    running.is_running = true;
    running.end_time.reset();
    core::TimeEntry stranger = entry("s", "nobody", utc(2024, 4, 1, 8), 30);
    stranger.project_id = "nowhere";
    core::TimeEntry invoiced = entry("i", "c1", utc(2024, 3, 1, 8), 60);
    invoiced.kg_invoice_ref = "INV-7";
    invoiced.frozen_earnings = 42.5;
    const auto rows = collect_csv_rows(scope, {running, stranger, invoiced}, berlin(), utc(2024, 4, 3, 10, 30, 59));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].raw_minutes, 90);
    EXPECT_EQ(rows[0].hourly_rate, 90.0);  // the project's rate is 0: the client's
    EXPECT_EQ(rows[0].earnings, 135.0);
    EXPECT_EQ(rows[0].project, "Support");
    EXPECT_EQ(rows[0].currency, "CHF");
    EXPECT_FALSE(rows[0].end);
    EXPECT_EQ(rows[0].start->hour(), 11u);  // local summer time
    EXPECT_FALSE(rows[1].client);
    EXPECT_FALSE(rows[1].project);
    EXPECT_EQ(rows[1].currency, "EUR");
    EXPECT_EQ(rows[1].earnings, 0.0);
    EXPECT_EQ(rows[2].earnings, 42.5);
}

TEST_F(ReportRows, TimesheetOfOneClient) {
    const UtcDateTime now = utc(2024, 4, 3, 10);
    core::TimeEntry running = entry("r", "c1", utc(2024, 3, 1, 7), 0);
    running.is_running = true;
    core::TimeEntry later = entry("b", "C1", utc(2024, 3, 5, 8), 45);
    core::TimeEntry earlier = entry("a", "c1", utc(2024, 3, 2, 8), 30);
    earlier.entry_description = "";
    earlier.billable = false;
    const std::vector<core::TimeEntry> entries = {running, later, earlier, entry("x", "c9", utc(2024, 3, 2, 9), 10)};

    EXPECT_FALSE(collect_timesheet_rows(scope, "c9", {}, entries, berlin(), report_key_text, now));

    const auto all = collect_timesheet_rows(scope, "C1", {}, entries, berlin(), report_key_text, now);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->period_start, *core::time::Date::from_ymd(2024, 3, 1));  // the running entry's start
    EXPECT_FALSE(all->period_end);
    ASSERT_EQ(all->rows.size(), 2u);
    EXPECT_EQ(all->rows[0].description, "\u2014");
    EXPECT_EQ(all->rows[0].amount, 0.0);
    EXPECT_EQ(all->rows[1].amount, 45.0 / 60.0 * 90.0);
    EXPECT_EQ(all->total_minutes, 75);
    EXPECT_EQ(all->billable_minutes, 45);
    EXPECT_EQ(all->currency_code, "CHF");
    EXPECT_EQ(all->fallback_currency_code, "EUR");

    const auto none = collect_timesheet_rows(scope, "c1", {}, {}, berlin(), report_key_text, now);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->period_start, *core::time::Date::from_ymd(2024, 4, 3));
    EXPECT_TRUE(none->rows.empty());

    const ipc::DateRange march{utc(2024, 2, 29, 23), utc(2024, 3, 31, 22)};
    const auto month = collect_timesheet_rows(scope, "c1", march, entries, berlin(), report_key_text, now);
    ASSERT_TRUE(month && month->period_end);
    EXPECT_EQ(month->period_end->date, *core::time::Date::from_ymd(2024, 4, 1));
}

}  // namespace
}  // namespace rure::app::services::reports
