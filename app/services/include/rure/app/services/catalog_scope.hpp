// The catalog context in which entry lists become rows and money figures: the clients and
// projects, the default currency and the default rounding rule. Each call indexes the
// catalog once, hands the row builder (the entry views, the CSV and timesheet rows, the
// report) the rates lookup, and drops the index when it returns; the figures of one entry
// and the totals of a list are computed here with the one pricing rule of rure-core.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <rure/core/calc/billing.hpp>
#include <rure/core/model.hpp>
#include <rure/core/text.hpp>

namespace rure::app::services {

using core::time::UtcDateTime;

struct CatalogScope {
    std::vector<core::Client> clients;
    std::vector<core::Project> projects;
    std::string default_currency_code;
    core::calc::RoundingRule default_rule;
};

// Runs `build(rates)` with the scope's rates lookup and returns what it returns: the CSV
// rows, the timesheet rows and the report are built this way.
template <class Build>
decltype(auto) in_catalog_scope(const CatalogScope& scope, Build&& build) {
    const core::calc::CatalogIndex index(scope.clients, scope.projects);
    const core::calc::BillingContext rates{index, scope.default_currency_code, scope.default_rule};
    return std::forward<Build>(build)(rates);
}

// One view per entry, in order: `view(rates, entry, now, ignored)`, where `ignored` is true
// for an entry without project whose lower-cased id is in `ignored_ids`. The ids are lowered
// as the store lowers them into that set and matches them (ASCII letters only), so that an id
// with other letters is found and is not taken for another one.
template <class View>
auto collect_entry_views(const CatalogScope& scope, const std::vector<core::TimeEntry>& entries, UtcDateTime now,
                         const std::set<std::string>& ignored_ids, View&& view) {
    return in_catalog_scope(scope, [&](const core::calc::BillingContext& rates) {
        std::vector<decltype(view(rates, entries.front(), now, false))> out;
        out.reserve(entries.size());
        for (const core::TimeEntry& e : entries) {
            const bool ignored = !e.project_id && ignored_ids.contains(core::text::ascii_lower(e.id));
            out.push_back(view(rates, e, now, ignored));
        }
        return out;
    });
}

// The money figures of one entry.
struct EntryFigures {
    std::string currency;  // the entry's own client's code when not empty, else the default
    double hourly_rate = 0.0;
    double amount = 0.0;           // frozen amount, else billed minutes / 60 × rate
    std::int64_t billed_minutes = 0;
    double billable_amount = 0.0;  // frozen amount, else the amount when billable, else 0
    bool operator==(const EntryFigures&) const = default;
};
EntryFigures collect_entry_totals(const CatalogScope& scope, const core::TimeEntry& entry, UtcDateTime now);

// Hours (stored minutes / 60) and earnings of all given entries, running ones included.
struct HoursAndEarnings {
    double hours = 0.0;
    double earnings = 0.0;
    bool operator==(const HoursAndEarnings&) const = default;
};
HoursAndEarnings collect_entry_minutes(const CatalogScope& scope, const std::vector<core::TimeEntry>& entries,
                                       UtcDateTime now);

}  // namespace rure::app::services
