#include "rure/app/services/catalog_scope.hpp"

namespace rure::app::services {

namespace calc = core::calc;

EntryFigures collect_entry_totals(const CatalogScope& scope, const core::TimeEntry& entry, UtcDateTime now) {
    return in_catalog_scope(scope, [&](const calc::BillingContext& rates) {
        EntryFigures f;
        const core::Client* client = rates.catalog.client_of(entry);
        f.currency = calc::client_currency_code(rates, client);
        f.hourly_rate = calc::effective_hourly_rate(rates, entry);
        f.billed_minutes = calc::billed_minutes(rates, entry, now);
        if (entry.frozen_earnings && entry.is_invoiced()) {
            f.amount = f.billable_amount = *entry.frozen_earnings;
        } else {
            f.amount = static_cast<double>(f.billed_minutes) / 60.0 * f.hourly_rate;
            f.billable_amount = entry.billable ? f.amount : 0.0;
        }
        return f;
    });
}

HoursAndEarnings collect_entry_minutes(const CatalogScope& scope, const std::vector<core::TimeEntry>& entries,
                                       UtcDateTime now) {
    return in_catalog_scope(scope, [&](const calc::BillingContext& rates) {
        std::int64_t minutes = 0;
        for (const core::TimeEntry& e : entries) minutes += e.duration;
        return HoursAndEarnings{static_cast<double>(minutes) / 60.0, calc::sum_usage(entries, true, now, rates)};
    });
}

}  // namespace rure::app::services
