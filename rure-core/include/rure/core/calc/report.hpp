// Report figures: the breakdown of a period's time and earnings by client and project,
// the headline totals with earnings per currency, and one client's timesheet.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/core/model.hpp>

namespace rure::core::calc::report {

struct ProjectTotals {
    std::string id;  // the project's id, or "none:" + client id for entries without project
    std::string name;
    std::int64_t billable_minutes = 0;
    std::int64_t internal_minutes = 0;
    double earnings = 0.0;
    bool operator==(const ProjectTotals&) const = default;
};

struct ClientTotals {
    std::string id;
    std::string name;
    std::string currency_code;
    std::vector<ProjectTotals> projects;
    std::int64_t billable_minutes = 0;
    std::int64_t internal_minutes = 0;
    double earnings = 0.0;
    bool operator==(const ClientTotals&) const = default;
};

struct CurrencyAmount {
    std::string code;
    double amount = 0.0;
    bool operator==(const CurrencyAmount&) const = default;
};

struct KpiTotals {
    std::vector<CurrencyAmount> earnings_by_currency;  // sorted by code
    std::int64_t total_minutes = 0;
    std::int64_t billable_minutes = 0;
    bool operator==(const KpiTotals&) const = default;
};

struct TimesheetRow {
    std::string description;
    std::int64_t minutes = 0;
    double earnings = 0.0;
    UtcDateTime start;
    bool billable = false;
    bool operator==(const TimesheetRow&) const = default;
};

struct ClientTimesheet {
    std::string client_name;
    std::string currency_code;
    std::vector<TimesheetRow> rows;
    std::int64_t total_minutes = 0;
    std::int64_t billable_minutes = 0;
    double earnings = 0.0;
    UtcDateTime period_start;
    UtcDateTime period_end;
    bool operator==(const ClientTimesheet&) const = default;
};

// Client groups (by earnings, largest first) with their project rows (by minutes, largest
// first); both sorts stable. Entries whose client the catalog does not know are left out.
std::vector<ClientTotals> build_report(const std::vector<TimeEntry>& entries, UtcDateTime now,
                                       const BillingContext& context, const TextLookup& lookup);

// Total and billable minutes and earnings per currency of the entries that have a client.
KpiTotals kpi_totals(const std::vector<TimeEntry>& entries, UtcDateTime now, const BillingContext& context);
inline KpiTotals kpi_sums(const std::vector<TimeEntry>& entries, UtcDateTime now, const BillingContext& context) {
    return kpi_totals(entries, now, context);
}

// One amount per currency, codes that differ only in case added up under their upper-case
// form (currency_key), sorted by code (byte order).
std::vector<CurrencyAmount> currency_totals(const std::map<std::string, double>& amounts);

// The client's stopped entries with a start, oldest first, with totals.
ClientTimesheet client_timesheet(const Client& client, const std::vector<TimeEntry>& entries,
                                 UtcDateTime period_start, UtcDateTime period_end, UtcDateTime now,
                                 const BillingContext& context, const TextLookup& lookup);
inline ClientTimesheet client_breakdown(const Client& client, const std::vector<TimeEntry>& entries,
                                        UtcDateTime period_start, UtcDateTime period_end, UtcDateTime now,
                                        const BillingContext& context, const TextLookup& lookup) {
    return client_timesheet(client, entries, period_start, period_end, now, context, lookup);
}

}  // namespace rure::core::calc::report
