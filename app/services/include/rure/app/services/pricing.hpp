// The one pricing rule set of the app, for every place that prices an entry outside a catalog
// scope of its own: the figures suite sync writes into the graph (`PricingHost`), the webhook
// payloads, the frozen-earnings backfill. A pricing catalog is a catalog scope: the clients and
// projects it may look an entry's records up in, with a copy of the billing defaults.
#pragma once

#include <optional>

#include <rure/app/services/catalog_scope.hpp>
#include <rure/rerud/sync/host.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::services {

using PricingCatalog = CatalogScope;
// The default currency code and the default rounding rule, copied per call.
using BillingDefaults = rerud::sync::BillingDefaults;
// Suite sync's figures of one entry over the billing defaults asked for on every call, so a
// settings change applies from the next call on.
using PricingHost = rerud::sync::CalcFigures;

// A catalog holding at most the given client and project.
PricingCatalog pricing_catalog_of(const std::optional<core::Client>& client, const std::optional<core::Project>& project,
                                  const BillingDefaults& defaults);

// Every client and project of the store; the first failing read's error.
storage::StoreResult<PricingCatalog> load_pricing_catalog(const storage::Store& store, const BillingDefaults& defaults);

// The frozen earnings of an invoiced entry (whatever `billable_only` says); 0 for a
// non-billable entry when `billable_only`; else billed minutes / 60 × the hourly rate.
double entry_earnings(const PricingCatalog& catalog, const core::TimeEntry& entry, core::time::UtcDateTime now,
                      bool billable_only);

}  // namespace rure::app::services
