// The pricing catalog: one entry's earnings with the app's one pricing rule set, and the
// catalog read from the store.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <rure/app/services/pricing.hpp>

#include "store_fixture.hpp"

namespace rure::app::services {
namespace {

using namespace services::testing;

TEST(Pricing, EarningsOfOneEntry) {
    core::Client acme;
    acme.id = "c1";
    acme.hourly_rate = 80;
    core::Project site;
    site.id = "p1";
    site.client_id = "c1";
    site.hourly_rate = 100;
    core::Project free = site;
    free.id = "p0";
    free.hourly_rate = 0;
    const BillingDefaults defaults{"EUR", {1, core::RoundingMode::nearest}};
    const UtcDateTime now = utc(2026, 3, 2, 18);

    struct Case {
        const char* name;
        std::optional<core::Client> client;
        std::optional<core::Project> project;
        std::int32_t minutes;
        bool billable;
        std::optional<std::string> invoice;
        std::optional<double> frozen;
        bool billable_only;
        double earnings;
    };
    const Case cases[] = {
        {"90 min at the project's 100/h", acme, site, 90, true, std::nullopt, std::nullopt, true, 150.0},
        {"project rate 0: the client's", acme, free, 90, true, std::nullopt, std::nullopt, true, 120.0},
        {"neither project nor client", std::nullopt, std::nullopt, 90, true, std::nullopt, std::nullopt, true, 0.0},
        {"frozen, not billable, billable only", acme, site, 90, false, "rerud:zuruz/invoice/1", 120.5, true, 120.5},
        {"frozen but no invoice reference", acme, site, 90, false, "", 120.5, false, 150.0},
        {"not billable, billable only", acme, site, 90, false, std::nullopt, std::nullopt, true, 0.0},
        {"not billable, priced all the same", acme, site, 90, false, std::nullopt, std::nullopt, false, 150.0},
    };
    for (const Case& c : cases) {
        core::TimeEntry e;
        e.id = "e";
        e.client_id = "c1";
        e.project_id = c.project ? std::optional(c.project->id) : std::nullopt;
        e.start_time = utc(2026, 3, 2, 9);
        e.end_time = *e.start_time->plus(std::int64_t{c.minutes} * 60);
        e.duration = c.minutes;
        e.billable = c.billable;
        e.kg_invoice_ref = c.invoice;
        e.frozen_earnings = c.frozen;
        const PricingCatalog catalog = pricing_catalog_of(c.client, c.project, defaults);
        EXPECT_DOUBLE_EQ(entry_earnings(catalog, e, now, c.billable_only), c.earnings) << c.name;
    }
}

// What the frozen-earnings backfill stores stays a number, as every other price of an entry: a
// rate another suite app stored near the largest double, or an infinite frozen amount, earns the
// largest amount with its sign, never an infinite one.
TEST(Pricing, EarningsStayFiniteAtTheEdgeOfWhatADoubleHolds) {
    const double largest = std::numeric_limits<double>::max();
    core::Client huge;
    huge.id = "c1";
    huge.hourly_rate = 1.5e308;
    core::Client negative = huge;
    negative.hourly_rate = -1.5e308;
    const BillingDefaults defaults{"EUR", {1, core::RoundingMode::nearest}};
    const UtcDateTime now = utc(2026, 3, 2, 18);

    struct Case {
        const char* name;
        core::Client client;
        bool billable;
        std::optional<double> frozen;
        bool billable_only;
        double earnings;
    };
    const Case cases[] = {
        {"a day at a rate near the largest", huge, true, std::nullopt, true, largest},
        {"the same, not billable, priced all the same", huge, false, std::nullopt, false, largest},
        {"a day at a negative rate near the largest", negative, true, std::nullopt, true, -largest},
        {"an infinite frozen amount", huge, false, INFINITY, true, largest},
        {"an infinite frozen amount, priced all the same", huge, false, INFINITY, false, largest},
    };
    for (const Case& c : cases) {
        core::TimeEntry e;
        e.id = "e";
        e.client_id = "c1";
        e.start_time = utc(2026, 3, 1, 9);
        e.duration = 24 * 60;
        e.billable = c.billable;
        if (c.frozen) e.kg_invoice_ref = "rerud:zuruz/invoice/1";
        e.frozen_earnings = c.frozen;
        const PricingCatalog catalog = pricing_catalog_of(c.client, std::nullopt, defaults);
        EXPECT_EQ(entry_earnings(catalog, e, now, c.billable_only), c.earnings) << c.name;
    }
}

class PricingStore : public StoreFile {};

TEST_F(PricingStore, TheCatalogHoldsEveryClientAndProjectOrTheFirstError) {
    client("c1", "Acme");
    client("c2", "Beta", 0, ", is_active", ", 0");
    project("p1", "c2", "Old", 0, false);
    auto catalog = load_pricing_catalog(store(), {"CHF", {15, core::RoundingMode::up}});
    ASSERT_TRUE(catalog) << catalog.error().text();
    EXPECT_EQ(catalog->clients.size(), 2u);
    EXPECT_EQ(catalog->projects.size(), 1u);
    EXPECT_EQ(catalog->default_currency_code, "CHF");
    EXPECT_EQ(catalog->default_rule, (core::calc::RoundingRule{15, core::RoundingMode::up}));
    sql("ALTER TABLE project RENAME TO project_gone");
    EXPECT_FALSE(load_pricing_catalog(store(), {}));
}

}  // namespace
}  // namespace rure::app::services
