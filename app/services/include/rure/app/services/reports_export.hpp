// The rows of the exported files: one CSV row per entry (client and project names, raw and
// billed minutes, rate, earnings, local start and end), one client's timesheet for a range,
// and the writing systems a timesheet's texts need a system fallback font for. Each builder
// runs inside the catalog scope; none of them fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/services/catalog_scope.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/reports/csv.hpp>
#include <rure/reports/fonts.hpp>
#include <rure/reports/pdf.hpp>

namespace rure::app::services::reports {

using core::calc::PricingContext;
using core::calc::TextLookup;
using core::calc::calendar::LocalCalendar;
using core::time::UtcDateTime;
using PdfScript = rure::reports::fonts::FallbackScript;

// The reports library's name of a period (same order as the web UI's).
rure::reports::ReportPeriod report_period(ipc::Period period) noexcept;

// One row per entry, in the entries' order; entries of unknown clients or projects too.
std::vector<rure::reports::csv::CsvRow> csv_rows(const std::vector<core::TimeEntry>& entries,
                                                 const PricingContext& pricing, const LocalCalendar& calendar,
                                                 UtcDateTime now);
std::vector<rure::reports::csv::CsvRow> collect_csv_rows(const CatalogScope& scope,
                                                         const std::vector<core::TimeEntry>& entries,
                                                         const LocalCalendar& calendar, UtcDateTime now);

// The client's timesheet over the range: its stopped entries with a start, oldest first, with
// the sums; the period starts at the range start, else at the client's earliest entry, else
// at local midnight of today. Nothing when the catalog has no client with that id.
std::optional<rure::reports::pdf::TimesheetData> timesheet_rows(std::string_view client_id,
                                                                const ipc::DateRange& range,
                                                                const std::vector<core::TimeEntry>& entries,
                                                                const PricingContext& pricing,
                                                                const LocalCalendar& calendar,
                                                                const TextLookup& lookup, UtcDateTime now);
std::optional<rure::reports::pdf::TimesheetData> collect_timesheet_rows(
    const CatalogScope& scope, std::string_view client_id, const ipc::DateRange& range,
    const std::vector<core::TimeEntry>& entries, const LocalCalendar& calendar, const TextLookup& lookup,
    UtcDateTime now);

// The scripts the texts need a fallback font for, in script order (Han characters by the
// locale tag's variant).
std::vector<PdfScript> scripts_for_text(const std::optional<std::string>& first, std::span<const std::string> texts,
                                        std::string_view locale_tag);

}  // namespace rure::app::services::reports
