#include <gtest/gtest.h>

#include "model_test_util.hpp"
#include "rure/core/calc/report.hpp"
#include "rure/core/calc/report_timeline.hpp"

namespace rure::core::calc {
namespace {

using testing::at;
using testing::plus;

const UtcDateTime kReportNow = at(2024, 5, 1, 12);

std::string english(std::string_view key) {
    if (key == "reports.noProject") return "No project";
    if (key == "reports.unknownClient") return "Unknown client";
    if (key == "client.unknown") return "Unknown";
    return std::string(key);
}

TimeEntry entry(std::string client, std::optional<std::string> project, std::int32_t minutes, bool billable = true,
                UtcDateTime start = at(2024, 5, 1, 9)) {
    TimeEntry e;
    e.id = client + std::to_string(minutes);
    e.client_id = std::move(client);
    e.project_id = std::move(project);
    e.duration = minutes;
    e.billable = billable;
    e.start_time = start;
    return e;
}

Client client(std::string id, std::optional<std::string> name, double rate, std::optional<std::string> currency = std::nullopt) {
    Client c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.hourly_rate = rate;
    c.currency_code = std::move(currency);
    return c;
}

Project project(std::string id, std::optional<std::string> name, std::int32_t increment = 0,
                std::optional<RoundingMode> mode = std::nullopt) {
    Project p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.rounding_increment_minutes = increment;
    p.rounding_mode = mode;
    return p;
}

TEST(Report, GroupsAndSorts) {
    const CatalogIndex index({client("A", "Alpha", 60), client("abc", "Beta", 120, "CHF"), client("C", std::nullopt, 60, "")},
                             {project("p1", "Site"), project("p2", std::nullopt), project("p3", "Other")});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    const std::vector<TimeEntry> entries = {
        entry("A", "p1", 30),          entry("ABC", "p1", 10),      entry("abc", std::nullopt, 20),
        entry("A", "P1", 15, false),   entry("A", "p3", 60),        entry("ghost", "p1", 100),
        entry("C", "p2", 5),           entry("A", "missing", 1),
    };
    const auto rows = report::build_report(entries, kReportNow, ctx, english);
    ASSERT_EQ(rows.size(), 3u);
    // Alpha earns 30+60+1 = 91 minutes at 60/h; Beta 30 minutes at 120/h = 60; C 5.
    EXPECT_EQ(rows[0].id, "A");
    EXPECT_EQ(rows[0].name, "Alpha");
    EXPECT_EQ(rows[0].currency_code, "EUR");
    EXPECT_EQ(rows[0].billable_minutes, 91);
    EXPECT_EQ(rows[0].internal_minutes, 15);
    EXPECT_DOUBLE_EQ(rows[0].earnings, 91.0);
    ASSERT_EQ(rows[0].projects.size(), 3u);
    EXPECT_EQ(rows[0].projects[0].id, "p3");  // 60 minutes
    EXPECT_EQ(rows[0].projects[1].id, "p1");  // 45 minutes, one row for p1 and P1
    EXPECT_EQ(rows[0].projects[1].internal_minutes, 15);
    EXPECT_EQ(rows[0].projects[2].id, "none:A");
    EXPECT_EQ(rows[0].projects[2].name, "No project");

    EXPECT_EQ(rows[1].id, "abc");  // the catalog's record, whatever the entry wrote
    EXPECT_EQ(rows[1].currency_code, "CHF");
    EXPECT_EQ(rows[1].billable_minutes, 30);
    ASSERT_EQ(rows[1].projects.size(), 2u);
    EXPECT_EQ(rows[1].projects[0].id, "none:abc");
    EXPECT_EQ(rows[1].projects[1].id, "p1");

    EXPECT_EQ(rows[2].name, "Unknown client");
    EXPECT_EQ(rows[2].currency_code, "EUR");
    EXPECT_EQ(rows[2].projects[0].name, "No project");  // project without a name
}

TEST(Report, EqualEarningsKeepFirstAppearance) {
    const CatalogIndex index({client("x", "X", 60), client("y", "Y", 60)}, {});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    const auto rows = report::build_report({entry("y", std::nullopt, 10), entry("x", std::nullopt, 10)}, kReportNow, ctx, english);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "y");
}

TEST(Report, RunningEntryCountsWholeMinutesAndBillsByRule) {
    const CatalogIndex index({client("c", "C", 60)}, {project("p", "P", 15, RoundingMode::up)});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    TimeEntry running = entry("c", "p", 0);
    running.is_running = true;
    running.start_time = plus(kReportNow, -(31 * 60 + 20));
    const auto rows = report::build_report({running}, kReportNow, ctx, english);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].billable_minutes, 31);
    EXPECT_DOUBLE_EQ(rows[0].earnings, 45.0);
}

TEST(Report, KpiTotals) {
    const CatalogIndex index({client("e", "E", 60, "EUR"), client("c", "C", 60, "CHF"), client("d", "D", 60)}, {});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    const auto kpis = report::kpi_totals(
        {entry("e", std::nullopt, 30), entry("c", std::nullopt, 60), entry("d", std::nullopt, 15, false),
         entry("none", std::nullopt, 500)},
        kReportNow, ctx);
    EXPECT_EQ(kpis.total_minutes, 105);
    EXPECT_EQ(kpis.billable_minutes, 90);
    ASSERT_EQ(kpis.earnings_by_currency.size(), 2u);
    EXPECT_EQ(kpis.earnings_by_currency[0], (report::CurrencyAmount{"CHF", 60.0}));
    EXPECT_EQ(kpis.earnings_by_currency[1], (report::CurrencyAmount{"EUR", 30.0}));
    EXPECT_TRUE(report::currency_totals({}).empty());
}

// A code written in lower case (by hand, or by another suite app sharing the store) names the
// same currency as its upper-case form: one total, shown upper case; the default currency
// counts alike.
TEST(Report, KpiTotalsAddUpACurrencyWrittenInAnyCase) {
    const CatalogIndex index({client("u1", "U1", 60, "USD"), client("u2", "U2", 60, "usd"), client("u3", "U3", 60, "Usd"),
                              client("e", "E", 60, "eur"), client("d", "D", 60)},
                             {});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};
    const auto kpis = report::kpi_totals({entry("u1", std::nullopt, 60), entry("u2", std::nullopt, 30),
                                          entry("u3", std::nullopt, 15), entry("e", std::nullopt, 60),
                                          entry("d", std::nullopt, 30)},
                                         kReportNow, ctx);
    EXPECT_EQ(kpis.earnings_by_currency, (std::vector<report::CurrencyAmount>{{"EUR", 90.0}, {"USD", 105.0}}));
    EXPECT_EQ(report::currency_totals({{"chf", 1.0}, {"CHF", 2.0}, {"eur", 4.0}}),
              (std::vector<report::CurrencyAmount>{{"CHF", 3.0}, {"EUR", 4.0}}));
}

TEST(Report, ClientTimesheet) {
    const Client c = client("C1", std::nullopt, 60);
    const CatalogIndex index({c}, {});
    const BillingContext ctx{index, "USD", {1, RoundingMode::nearest}};
    TimeEntry later = entry("c1", std::nullopt, 30, true, at(2024, 5, 2, 9));
    later.entry_description = "Later";
    TimeEntry earlier = entry("C1", std::nullopt, 20, false, at(2024, 5, 1, 9));
    earlier.entry_description = "";
    TimeEntry running = entry("C1", std::nullopt, 0);
    running.is_running = true;
    TimeEntry no_start = entry("C1", std::nullopt, 5);
    no_start.start_time.reset();
    const auto sheet = report::client_timesheet(c, {later, running, earlier, no_start, entry("other", std::nullopt, 9)},
                                                at(2024, 5, 1), at(2024, 6, 1), kReportNow, ctx, english);
    EXPECT_EQ(sheet.client_name, "Unknown");
    EXPECT_EQ(sheet.currency_code, "USD");
    ASSERT_EQ(sheet.rows.size(), 2u);
    EXPECT_EQ(sheet.rows[0].description, "\u2014");
    EXPECT_EQ(sheet.rows[1].description, "Later");
    EXPECT_EQ(sheet.total_minutes, 50);
    EXPECT_EQ(sheet.billable_minutes, 30);
    EXPECT_DOUBLE_EQ(sheet.earnings, 30.0);
    EXPECT_EQ(sheet.period_end, at(2024, 6, 1));
}

// One period of two clients in two currencies as the reports window, its key figures, each
// client's timesheet and the budget sums read it: two timers running, an invoiced entry with
// frozen earnings that is no longer billable, entries of 0 minutes (one of them 59 s long), an
// archived project, time without a project, without a client and of a client no longer known.
// At every moment of the timers each total is the sum of its rows, the key figures those of the
// client rows, and a timesheet the client's row less its running timer.
TEST(Report, EveryFigureOfAPeriodAddsUpAsTheTimersRun) {
    Client acme = client("ACME", "Acme", 100, "EUR");
    Client beta = client("beta", "Beta", 90, "chf");
    Project site = project("pA", "Site", 15, RoundingMode::up);
    site.client_id = "ACME";
    Project old = project("pOld", "Old site");
    old.client_id = "ACME";
    old.is_active = false;
    old.hourly_rate = 120;
    Project shop = project("pB", "Shop");
    shop.client_id = "beta";
    const CatalogIndex index({acme, beta}, {site, old, shop});
    const BillingContext ctx{index, "EUR", {1, RoundingMode::nearest}};

    const UtcDateTime started = at(2024, 5, 1, 11);
    const auto running = [&](std::string client_id, std::string project_id) {
        TimeEntry e = entry(std::move(client_id), std::move(project_id), 0, true, started);
        e.id = "run-" + e.id;
        e.is_running = true;
        return e;
    };
    TimeEntry invoiced = entry("acme", "pA", 30, false, at(2024, 5, 1, 7));
    invoiced.kg_invoice_ref = "urn:kg:invoice:1";
    invoiced.frozen_earnings = 123.45;
    TimeEntry short_one = entry("ACME", "pA", 0, true, at(2024, 5, 1, 8));  // 59 s, stored as 0 minutes
    short_one.end_time = plus(*short_one.start_time, 59);
    const std::vector<TimeEntry> entries = {
        entry("ACME", "pA", 50, true, at(2024, 5, 1, 6)),
        invoiced,
        short_one,
        entry("ACME", "pOld", 0, true, at(2024, 5, 1, 8, 30)),
        entry("ACME", std::nullopt, 45, false, at(2024, 5, 1, 9)),
        entry("beta", "pB", 90, true, at(2024, 5, 1, 9, 30)),
        entry("ghost", "pA", 20, true, at(2024, 5, 1, 10)),
        entry("", std::nullopt, 60, true, at(2024, 5, 1, 10, 30)),
        running("ACME", "pA"),
        running("BETA", "pB"),
    };
    std::vector<TimeEntry> no_client = {entries[7]};
    no_client[0].client_id.reset();

    struct Case {
        std::int64_t seconds;  // since the timers started
        std::int64_t acme_minutes, beta_minutes;
        double acme_earnings, beta_earnings;
    };
    // Acme: 50 + 30 + 0 + 0 + 45 minutes and the timer; 100 (60 billed) + 123.45 frozen, the
    // timer billed by the quarter hour up. Beta: 90 minutes at 90 and the timer by the minute.
    const Case cases[] = {
        {0, 125, 90, 223.45, 135.0},
        {59, 125, 90, 223.45, 135.0},
        {60, 126, 91, 248.45, 136.5},
        {31 * 60 + 20, 156, 121, 298.45, 181.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        const UtcDateTime now = plus(started, c.seconds);
        std::vector<TimeEntry> all = entries;
        all.push_back(no_client[0]);
        const auto rows = report::build_report(all, now, ctx, english);
        const auto kpis = report::kpi_totals(all, now, ctx);
        ASSERT_EQ(rows.size(), 2u);

        std::int64_t total = 0;
        std::int64_t billable = 0;
        std::map<std::string, double> by_currency;
        for (const report::ClientTotals& row : rows) {
            SCOPED_TRACE(row.id);
            std::int64_t row_billable = 0;
            std::int64_t row_internal = 0;
            double row_earnings = 0.0;
            for (const report::ProjectTotals& p : row.projects) {
                row_billable += p.billable_minutes;
                row_internal += p.internal_minutes;
                row_earnings += p.earnings;
            }
            EXPECT_EQ(row.billable_minutes, row_billable);
            EXPECT_EQ(row.internal_minutes, row_internal);
            EXPECT_NEAR(row.earnings, row_earnings, 1e-9);
            total += row.billable_minutes + row.internal_minutes;
            billable += row.billable_minutes;
            by_currency[currency_key(row.currency_code)] += row.earnings;

            // The budget sums over the client's entries, and its timesheet without its timer.
            std::vector<const TimeEntry*> own;
            const TimeEntry* timer = nullptr;
            for (const TimeEntry& e : all) {
                if (e.client_id && same_id(*e.client_id, row.id)) own.push_back(&e);
                if (e.client_id && same_id(*e.client_id, row.id) && e.is_running) timer = &e;
            }
            ASSERT_NE(timer, nullptr);
            EXPECT_DOUBLE_EQ(sum_usage(own, false, now, ctx), static_cast<double>(row.billable_minutes + row.internal_minutes));
            EXPECT_NEAR(sum_usage(own, true, now, ctx), row.earnings, 1e-9);
            const Client& record = *index.client(row.id);
            const auto sheet = report::client_timesheet(record, all, at(2024, 5, 1), at(2024, 5, 2), now, ctx, english);
            const std::int64_t timer_minutes = entry_minutes(*timer, now);
            EXPECT_EQ(sheet.total_minutes, row.billable_minutes + row.internal_minutes - timer_minutes);
            EXPECT_EQ(sheet.billable_minutes, row.billable_minutes - timer_minutes);
            EXPECT_NEAR(sheet.earnings, row.earnings - entry_earnings(ctx, *timer, now), 1e-9);
            std::int64_t lines = 0;
            double amounts = 0.0;
            for (const report::TimesheetRow& line : sheet.rows) {
                lines += line.minutes;
                amounts += line.earnings;
            }
            EXPECT_EQ(sheet.total_minutes, lines);
            EXPECT_NEAR(sheet.earnings, amounts, 1e-9);
        }
        EXPECT_EQ(kpis.total_minutes, total);
        EXPECT_EQ(kpis.billable_minutes, billable);
        ASSERT_EQ(kpis.earnings_by_currency.size(), by_currency.size());
        for (const report::CurrencyAmount& amount : kpis.earnings_by_currency) {
            EXPECT_NEAR(amount.amount, by_currency[amount.code], 1e-9) << amount.code;
        }

        EXPECT_EQ(rows[0].id, "ACME");
        EXPECT_EQ(rows[0].billable_minutes + rows[0].internal_minutes, c.acme_minutes);
        EXPECT_NEAR(rows[0].earnings, c.acme_earnings, 1e-9);
        EXPECT_EQ(rows[1].id, "beta");
        EXPECT_EQ(rows[1].billable_minutes + rows[1].internal_minutes, c.beta_minutes);
        EXPECT_NEAR(rows[1].earnings, c.beta_earnings, 1e-9);
    }
}

TEST(ReportTimeline, BucketRowsAndAverage) {
    using namespace report_timeline;
    const auto berlin = calendar::LocalCalendar::for_zone("Europe/Berlin");
    ASSERT_TRUE(berlin.has_value());
    // 2024-05-04 is a Saturday; 2024-05-06 a Monday. Sunday 23:30 UTC is already Monday in Berlin.
    const std::vector<std::pair<UtcDateTime, UtcDateTime>> buckets = {
        {at(2024, 5, 3, 22), at(2024, 5, 4, 22)},
        {at(2024, 5, 5, 22, 30), at(2024, 5, 6, 22)},
        {at(2024, 5, 6, 22), at(2024, 5, 7, 22)},
    };
    const auto days = bucket_rows(buckets, {89, 90, 0}, {0, 30, -90}, ReportGranularity::day, *berlin);
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].billable_minutes, 1);
    EXPECT_TRUE(days[0].is_weekend);
    EXPECT_EQ(days[1].billable_minutes, 2);
    EXPECT_EQ(days[1].internal_minutes, 1);
    EXPECT_FALSE(days[1].is_weekend);
    EXPECT_EQ(days[2].internal_minutes, -2);
    const auto sunday =
        bucket_rows({{at(2024, 5, 4, 22), at(2024, 5, 5, 22)}}, {0}, {0}, ReportGranularity::day, *berlin);
    EXPECT_TRUE(sunday[0].is_weekend);
    const auto weeks = bucket_rows(buckets, {0, 0, 0}, {0, 0, 0}, ReportGranularity::week, *berlin);
    EXPECT_FALSE(weeks[0].is_weekend);

    const auto row = [](std::int64_t b, std::int64_t i) { return BucketRow{b, i, UtcDateTime{}, false}; };
    EXPECT_EQ(average_minutes({row(0, 0), row(30, 0), row(40, 5)}), 38);
    EXPECT_EQ(average_minutes({row(0, 0), row(0, 0)}), 0);
    EXPECT_EQ(average_minutes({}), 0);
}

}  // namespace
}  // namespace rure::core::calc
