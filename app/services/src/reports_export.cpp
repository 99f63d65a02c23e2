#include "rure/app/services/reports_export.hpp"

#include <algorithm>

#include <rure/core/calc/helpers.hpp>
#include <rure/core/calc/report.hpp>

namespace rure::app::services::reports {

namespace cal = core::calc::calendar;
namespace calc = core::calc;

rure::reports::ReportPeriod report_period(ipc::Period period) noexcept {
    using rure::reports::ReportPeriod;
    switch (period) {
        case ipc::Period::thisWeek: return ReportPeriod::this_week;
        case ipc::Period::lastWeek: return ReportPeriod::last_week;
        case ipc::Period::thisMonth: return ReportPeriod::this_month;
        case ipc::Period::lastMonth: return ReportPeriod::last_month;
        case ipc::Period::thisYear: return ReportPeriod::this_year;
        case ipc::Period::custom: return ReportPeriod::custom;
        case ipc::Period::allTime: break;
    }
    return ReportPeriod::all_time;
}

std::vector<rure::reports::csv::CsvRow> csv_rows(const std::vector<core::TimeEntry>& entries,
                                                 const PricingContext& pricing, const LocalCalendar& calendar,
                                                 UtcDateTime now) {
    std::vector<rure::reports::csv::CsvRow> rows;
    rows.reserve(entries.size());
    for (const core::TimeEntry& e : entries) {
        const core::Client* client = pricing.catalog.client_of(e);
        const core::Project* project = pricing.catalog.project_of(e);
        rure::reports::csv::CsvRow row;
        row.currency = calc::entry_currency_code(pricing, e);
        if (client) row.client = client->name;
        if (project) row.project = project->name;
        row.description = e.entry_description;
        row.notes = e.notes;
        row.raw_minutes = calc::entry_minutes(e, now);
        row.billed_minutes = calc::billed_minutes(pricing, e, now);
        row.hourly_rate = calc::effective_hourly_rate(pricing, e);
        row.earnings = calc::entry_earnings(pricing, e, now);
        if (e.start_time) {
            row.start = cal::to_local(calendar, *e.start_time);
            row.start_instant = e.start_time;
        }
        if (e.end_time) row.end = cal::to_local(calendar, *e.end_time);
        row.billable = e.billable;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<rure::reports::csv::CsvRow> collect_csv_rows(const CatalogScope& scope,
                                                         const std::vector<core::TimeEntry>& entries,
                                                         const LocalCalendar& calendar, UtcDateTime now) {
    return in_catalog_scope(scope,
                            [&](const PricingContext& pricing) { return csv_rows(entries, pricing, calendar, now); });
}

std::optional<rure::reports::pdf::TimesheetData> timesheet_rows(std::string_view client_id,
                                                                const ipc::DateRange& range,
                                                                const std::vector<core::TimeEntry>& entries,
                                                                const PricingContext& pricing,
                                                                const LocalCalendar& calendar,
                                                                const TextLookup& lookup, UtcDateTime now) {
    const core::Client* client = pricing.catalog.client(client_id);
    if (!client) return std::nullopt;

    std::optional<UtcDateTime> start = range.start;
    if (!start) {
        for (const core::TimeEntry& e : entries) {
            if (!e.start_time || !e.client_id || !calc::eq_ignore_case(*e.client_id, client->id)) continue;
            if (!start || *e.start_time < *start) start = e.start_time;
        }
    }
    if (!start) start = cal::local_day_start(calendar, now);

    const calc::report::ClientTimesheet sheet =
        calc::report::client_breakdown(*client, entries, *start, range.end.value_or(now), now, pricing, lookup);
    rure::reports::pdf::TimesheetData data;
    data.client_name = sheet.client_name;
    data.currency_code = sheet.currency_code;
    data.fallback_currency_code = pricing.default_currency_code;
    for (const calc::report::TimesheetRow& line : sheet.rows) {
        data.rows.push_back({line.description, line.minutes, line.earnings, cal::to_local(calendar, line.start).date,
                             line.billable});
    }
    data.total_minutes = sheet.total_minutes;
    data.billable_minutes = sheet.billable_minutes;
    data.total_amount = sheet.earnings;
    data.period_start = cal::to_local(calendar, *start).date;
    if (range.end) {
        // An end at a local midnight is 00:00 of its day, also where the clocks skip that
        // midnight and the instant shows 01:00: the sheet prints the day before as the last.
        cal::LocalDateTime end = cal::to_local(calendar, *range.end);
        if (cal::local_day_start(calendar, *range.end) == *range.end) end = cal::LocalDateTime::at(end.date, 0);
        data.period_end = end;
    }
    return data;
}

std::optional<rure::reports::pdf::TimesheetData> collect_timesheet_rows(
    const CatalogScope& scope, std::string_view client_id, const ipc::DateRange& range,
    const std::vector<core::TimeEntry>& entries, const LocalCalendar& calendar, const TextLookup& lookup,
    UtcDateTime now) {
    return in_catalog_scope(scope, [&](const PricingContext& pricing) {
        return timesheet_rows(client_id, range, entries, pricing, calendar, lookup, now);
    });
}

std::vector<PdfScript> scripts_for_text(const std::optional<std::string>& first, std::span<const std::string> texts,
                                        std::string_view locale_tag) {
    return rure::reports::fonts::scripts_for_text(first, texts, locale_tag);
}

}  // namespace rure::app::services::reports
