#include "rure/app/services/catalog_scope.hpp"

namespace rure::app::services {

namespace calc = core::calc;

EntryFigures collect_entry_totals(const CatalogScope& scope, const core::TimeEntry& entry, UtcDateTime now) {
    return in_catalog_scope(scope, [&](const calc::BillingContext& rates) {
        EntryFigures f;
        const calc::EntryPricing pricing = calc::entry_pricing(rates, entry);
        f.currency = calc::client_currency_code(rates, rates.catalog.client_of(entry));
        f.hourly_rate = pricing.hourly_rate;
        f.billed_minutes = calc::round_minutes(calc::entry_minutes(entry, now), pricing.rule);
        // The one earnings rule, so that what is frozen stays a number as every other price.
        f.billable_amount = calc::entry_earnings(entry, pricing, now);
        const bool priced_by_rule = entry.billable || (entry.frozen_earnings && entry.is_invoiced());
        f.amount = priced_by_rule ? f.billable_amount
                                  : calc::finite_amount(static_cast<double>(f.billed_minutes) / 60.0 * f.hourly_rate);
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
