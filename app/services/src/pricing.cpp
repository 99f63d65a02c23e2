#include "rure/app/services/pricing.hpp"

namespace rure::app::services {

PricingCatalog pricing_catalog_of(const std::optional<core::Client>& client, const std::optional<core::Project>& project,
                                  const BillingDefaults& defaults) {
    PricingCatalog catalog;
    if (client) catalog.clients.push_back(*client);
    if (project) catalog.projects.push_back(*project);
    catalog.default_currency_code = defaults.currency_code;
    catalog.default_rule = defaults.rule;
    return catalog;
}

storage::StoreResult<PricingCatalog> load_pricing_catalog(const storage::Store& store, const BillingDefaults& defaults) {
    PricingCatalog catalog;
    catalog.default_currency_code = defaults.currency_code;
    catalog.default_rule = defaults.rule;
    catalog.clients = RERUD_TRY(store.list_clients());
    catalog.projects = RERUD_TRY(store.list_projects());
    return catalog;
}

double entry_earnings(const PricingCatalog& catalog, const core::TimeEntry& entry, core::time::UtcDateTime now,
                      bool billable_only) {
    const EntryFigures figures = collect_entry_totals(catalog, entry, now);
    return billable_only ? figures.billable_amount : figures.amount;
}

}  // namespace rure::app::services
