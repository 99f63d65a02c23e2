// The reports page's figures: a report query resolved to its range in the user's calendar,
// the entries and budget projects it needs loaded from the store, and the whole report built
// from them: key figures (and those of the comparison range), client and project rows, the
// timeline, the weekday-by-hour rhythm, project budgets, open work and this year's invoiced
// earnings. Every figure uses one `now` and the pricing rules of rure-core; nothing is cached
// and nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/reports.hpp>
#include <rure/app/services/catalog_scope.hpp>
#include <rure/app/services/period_range.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::services::reports {

using core::calc::PricingContext;
using core::calc::TextLookup;
using core::calc::calendar::LocalCalendar;
using core::time::UtcDateTime;

// The comparison range of a preset period: the week, month or year before the report's;
// nothing for "custom" (its comparison days come with the query) and "allTime".
std::optional<ipc::DateRange> previous_range(ipc::Period period, const LocalCalendar& calendar, UtcDateTime now);

// The report's range: the preset period, or the query's custom days.
ipc::DateRange query_range(const ipc::ReportQuery& query, const LocalCalendar& calendar, UtcDateTime now);

// The range's entries by start, oldest first; without both bounds, every entry with a start
// that lies within the bounds given.
storage::StoreResult<std::vector<core::TimeEntry>> load_range_entries(const storage::Store& store,
                                                                      const ipc::DateRange& range);

// The entries of the client (ids equal ignoring case); all of them without an id or with an
// empty one.
std::vector<core::TimeEntry> filter_by_client(std::vector<core::TimeEntry> entries,
                                              const std::optional<std::string>& client_id);

struct BudgetProject {
    core::Project project;
    std::vector<core::TimeEntry> entries;  // all of the project's, newest start first
};

struct ReportInputs {
    std::vector<core::TimeEntry> entries;  // the range's, after the client filter, oldest first
    std::vector<BudgetProject> budget_projects;  // active projects with a budget type, by name
    std::vector<core::TimeEntry> billable_stopped;  // every billable entry not running, all clients, newest first
    std::optional<std::vector<core::TimeEntry>> comparison;  // none without a comparison range
};

// Reads every entry once (the range's and the comparison's entries, each project's and the
// billable stopped ones are taken from that read), then the projects; the first store
// failure ends it. The entries hold what their figures read (Store::list_entry_figures):
// no description, notes or end.
storage::StoreResult<ReportInputs> load_report_inputs(const storage::Store& store, const ipc::ReportQuery& query,
                                                      const ipc::DateRange& range, const LocalCalendar& calendar,
                                                      UtcDateTime now);

// The granularity the query asks for, else month for all time, week for this year, else day.
ipc::ReportGranularity report_granularity(const ipc::ReportQuery& query);

// The key figures of the entries whose client the catalog knows.
ipc::ReportKpis report_kpis(const std::vector<core::TimeEntry>& entries, const PricingContext& pricing,
                            UtcDateTime now);

// Minutes per local day, week or month of the range (all time: from the earliest counted
// start to now), at most 1200 buckets.
ipc::ReportTimeline timeline_buckets(const std::vector<core::TimeEntry>& entries, const ipc::DateRange& range,
                                     ipc::ReportGranularity granularity, const PricingContext& pricing,
                                     const LocalCalendar& calendar, UtcDateTime now);

// 7 rows (Monday … Sunday) of 24 local hours: the counted entries' minutes in each.
std::vector<std::vector<std::int64_t>> weekly_rhythm(const std::vector<core::TimeEntry>& entries,
                                                     const PricingContext& pricing, const LocalCalendar& calendar,
                                                     UtcDateTime now);

std::vector<ipc::BudgetRow> budget_rows(const std::vector<BudgetProject>& projects, const PricingContext& pricing,
                                        const LocalCalendar& calendar, UtcDateTime now, const TextLookup& lookup);

ipc::OpenItems open_items(const std::vector<core::TimeEntry>& billable_stopped, const PricingContext& pricing,
                          const LocalCalendar& calendar, UtcDateTime now);

std::vector<ipc::CurrencyAmount> invoiced_this_year(const std::vector<core::TimeEntry>& billable_stopped,
                                                    const PricingContext& pricing, const LocalCalendar& calendar,
                                                    UtcDateTime now);

std::vector<ipc::OpenByClient> open_by_client(const std::vector<core::TimeEntry>& billable_stopped,
                                              const PricingContext& pricing, const LocalCalendar& calendar,
                                              UtcDateTime now);

// The whole report. Never fails: unknown clients and projects only change what is counted and
// how rows are named (texts looked up in the UI language, on the calling thread only). Its
// figures are built on two threads that both ask the pricing catalog: it must be safe to
// share (core::calc::CatalogIndex is).
ipc::ReportData build_report(const ipc::ReportQuery& query, const ipc::DateRange& range, const ReportInputs& inputs,
                             const PricingContext& pricing, const LocalCalendar& calendar, UtcDateTime now,
                             const TextLookup& lookup);

// build_report inside the catalog scope.
ipc::ReportData collect_report_rows(const CatalogScope& scope, const ipc::ReportQuery& query,
                                    const ipc::DateRange& range, const ReportInputs& inputs,
                                    const LocalCalendar& calendar, UtcDateTime now, const TextLookup& lookup);

}  // namespace rure::app::services::reports
