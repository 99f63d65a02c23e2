// The report built from the store's lean figure list equals, byte for byte, the one built
// from the whole entry list taken the plain way (full rows, each range filtered and stably
// sorted, each budget project's entries picked out, the open work filtered): over 600 varied
// entries, for every period, two granularities and three client filters, in three zones.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rure/app/ipc/writer.hpp>
#include <rure/app/services/period_range.hpp>
#include <rure/app/services/pricing.hpp>
#include <rure/app/services/reports.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/text.hpp>

#include "store_fixture.hpp"

namespace rure::app::services::reports {
namespace {

using testing::utc;
namespace cal = core::calc::calendar;

// Wednesday 3 April 2024, 10:00 UTC: the summer-time changes of New York and Berlin lie in the
// month before.
const UtcDateTime kInputsNow = utc(2024, 4, 3, 10, 0);

// Seven clients (one unknown to the catalog, ids in both cases), thirteen projects (one unknown,
// budgets by hours and money, monthly and total, one inactive), 600 entries back from now
// every 700 minutes with pairs of equal starts, entries without a project, without a start and
// with a start that cannot be read, invoiced and frozen work and a running timer.
constexpr std::string_view kInputsFill = R"sql(
INSERT INTO client (id, name, hourly_rate, currency_code, rounding_increment_minutes, rounding_mode)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5)
  SELECT 'c' || i, CASE WHEN i = 4 THEN NULL ELSE 'Client ' || i END, 40 + i * 15,
         CASE WHEN i % 3 = 2 THEN 'USD' END, CASE WHEN i = 1 THEN 15 ELSE 0 END, CASE WHEN i = 1 THEN 'up' END FROM n;
INSERT INTO project (id, client_id, name, hourly_rate, is_active, rounding_increment_minutes, rounding_mode,
                     budget_type, budget_amount, budget_period)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 11)
  SELECT 'p' || i, 'c' || (i % 6), CASE WHEN i = 7 THEN NULL ELSE 'Project ' || (12 - i) END, i % 4 * 30,
         i <> 9, CASE WHEN i % 5 = 0 THEN 6 ELSE 0 END, CASE WHEN i % 5 = 0 THEN 'nearest' END,
         CASE i % 3 WHEN 0 THEN 'hours' WHEN 1 THEN 'money' END, 20 + i * 10,
         CASE WHEN i % 2 = 0 THEN 'monthly' ELSE 'total' END FROM n;
INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, is_running,
                        kg_invoice_ref, frozen_earnings)
  WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 599)
  SELECT 'e' || i, CASE WHEN i % 11 = 0 THEN 'C' || (i % 7) ELSE 'c' || (i % 7) END,
         CASE WHEN i % 17 = 0 THEN NULL WHEN i % 23 = 0 THEN 'P' || (i % 13) ELSE 'p' || (i % 13) END,
         CASE WHEN i % 301 = 0 THEN NULL WHEN i = 123 THEN 'yesterday'
              ELSE strftime('%Y-%m-%d %H:%M:%f', '2024-04-03 09:00:00', printf('-%d minutes', (i - i % 2) * 700)) END,
         strftime('%Y-%m-%d %H:%M:%f', '2024-04-03 09:00:00', printf('-%d minutes', (i - i % 2) * 700 - i % 90 - 1)),
         i % 90 + 1, i % 5 <> 0, i = 1, CASE WHEN i % 9 = 0 THEN 'INV-' || (i % 4) END,
         CASE WHEN i % 18 = 0 THEN 12.5 + i % 7 END FROM n;
)sql";

std::string inputs_key_text(std::string_view key) { return std::string(key); }

bool inputs_newer(const core::TimeEntry& a, const core::TimeEntry& b) {
    if (!a.start_time || !b.start_time) return a.start_time.has_value() && !b.start_time;
    return *b.start_time < *a.start_time;
}

class ReportInputsStore : public testing::StoreFile {
protected:
    // The inputs taken the plain way from the whole list: what the lean read must reproduce.
    ReportInputs plain_inputs(const ipc::ReportQuery& query, const ipc::DateRange& range,
                              const LocalCalendar& calendar) const {
        const auto list = store().list_entries();
        EXPECT_TRUE(list) << list.error().text();
        const auto oldest_first_in = [&](const ipc::DateRange& r) {
            std::vector<core::TimeEntry> in;
            for (const core::TimeEntry& e : *list) {
                if (e.start_time && (!r.start || !(*e.start_time < *r.start)) && (!r.end || *e.start_time < *r.end)) {
                    in.push_back(e);
                }
            }
            std::stable_sort(in.begin(), in.end(),
                             [](const auto& a, const auto& b) { return *a.start_time < *b.start_time; });
            return filter_by_client(std::move(in), query.client_id);
        };
        ReportInputs inputs;
        inputs.entries = oldest_first_in(range);
        std::optional<ipc::DateRange> comparison = previous_range(query.period, calendar, kInputsNow);
        if (query.period == ipc::Period::custom && query.compare_start && query.compare_end) {
            comparison = local_day_span(calendar, cal::from_local(calendar, cal::LocalDateTime::at(*query.compare_start, 0)),
                                        cal::from_local(calendar, cal::LocalDateTime::at(*query.compare_end, 0)));
        }
        if (comparison) inputs.comparison = oldest_first_in(*comparison);

        auto projects = store().list_projects();
        EXPECT_TRUE(projects) << projects.error().text();
        std::erase_if(*projects, [](const core::Project& p) { return !p.is_active || !p.budget_type; });
        std::stable_sort(projects->begin(), projects->end(), [](const core::Project& a, const core::Project& b) {
            if (!a.name || !b.name) return !a.name && b.name;
            return *a.name < *b.name;
        });
        for (core::Project& project : *projects) {
            BudgetProject budget{std::move(project), {}};
            for (const core::TimeEntry& e : *list) {
                if (e.project_id && core::text::eq_ascii_ignore_case(*e.project_id, budget.project.id)) {
                    budget.entries.push_back(e);
                }
            }
            std::stable_sort(budget.entries.begin(), budget.entries.end(), inputs_newer);
            inputs.budget_projects.push_back(std::move(budget));
        }
        for (const core::TimeEntry& e : *list) {
            if (e.billable && !e.is_running) inputs.billable_stopped.push_back(e);
        }
        std::stable_sort(inputs.billable_stopped.begin(), inputs.billable_stopped.end(), inputs_newer);
        return inputs;
    }
};

TEST_F(ReportInputsStore, LeanReadGivesTheReportOfTheWholeListInEveryZonePeriodAndFilter) {
    ASSERT_EQ(cli(std::string(kInputsFill)), "");  // the shell checks no foreign keys: unknown clients stay
    auto catalog = load_pricing_catalog(store(), {"EUR", {}});
    ASSERT_TRUE(catalog) << catalog.error().text();

    std::vector<ipc::ReportQuery> queries;
    for (const ipc::Period period : {ipc::Period::thisWeek, ipc::Period::lastWeek, ipc::Period::thisMonth,
                                     ipc::Period::lastMonth, ipc::Period::thisYear, ipc::Period::allTime,
                                     ipc::Period::custom}) {
        for (const std::optional<ipc::ReportGranularity> granularity :
             {std::optional<ipc::ReportGranularity>(), std::optional(ipc::ReportGranularity::day),
              std::optional(ipc::ReportGranularity::month)}) {
            for (const char* client : {"", "C2", "c6"}) {
                ipc::ReportQuery query;
                query.period = period;
                query.granularity = granularity;
                if (*client != '\0') query.client_id = client;
                if (period == ipc::Period::custom) {
                    query.custom_start = core::time::Date::from_ymd(2024, 3, 1);
                    query.custom_end = core::time::Date::from_ymd(2024, 3, 31);
                    query.compare_start = core::time::Date::from_ymd(2024, 2, 1);
                    query.compare_end = core::time::Date::from_ymd(2024, 2, 29);
                }
                queries.push_back(std::move(query));
            }
        }
    }
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        const LocalCalendar calendar = *LocalCalendar::for_zone(zone, 2);
        for (const ipc::ReportQuery& query : queries) {
            const std::string what = std::string(zone) + " " + ipc::to_json_text(query);
            const ipc::DateRange range = query_range(query, calendar, kInputsNow);
            const auto lean = load_report_inputs(store(), query, range, calendar, kInputsNow);
            ASSERT_TRUE(lean) << lean.error().text();
            const ReportInputs plain = plain_inputs(query, range, calendar);
            ASSERT_FALSE(plain.billable_stopped.empty());
            EXPECT_EQ(ipc::to_json_text(collect_report_rows(*catalog, query, range, *lean, calendar, kInputsNow,
                                                            inputs_key_text)),
                      ipc::to_json_text(collect_report_rows(*catalog, query, range, plain, calendar, kInputsNow,
                                                            inputs_key_text)))
                << what;
        }
    }
}

}  // namespace
}  // namespace rure::app::services::reports
