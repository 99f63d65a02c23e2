#include <rure/rerud/sync/host.hpp>

namespace rure::rerud::sync {

namespace calc = core::calc;

namespace {

// Ids compared as the catalog index compares them; equal bytes need no folding.
bool same_id(std::string_view a, std::string_view b) { return a == b || calc::fold_id(a) == calc::fold_id(b); }

// The entry's own project and client out of the two borrowed records.
class PricedLookup final : public calc::CatalogLookup {
public:
    explicit PricedLookup(const PricedEntry& priced) : priced_(priced) {}
    const Project* project(std::string_view id) const override {
        return priced_.project != nullptr && same_id(priced_.project->id, id) ? priced_.project
                                                                                                     : nullptr;
    }
    const Client* client(std::string_view id) const override {
        return priced_.client != nullptr && same_id(priced_.client->id, id) ? priced_.client
                                                                                                   : nullptr;
    }

private:
    const PricedEntry& priced_;
};

// Runs `f` with the billing context of one priced entry.
template <class F>
auto with_context(const CalcFigures::DefaultsSource& defaults, const PricedEntry& priced, F&& f) {
    const BillingDefaults d = defaults ? defaults() : BillingDefaults{};
    const PricedLookup lookup(priced);
    const calc::BillingContext context{lookup, d.currency_code, d.rule};
    return f(context);
}

}  // namespace

RoundingRule CalcFigures::rounding_rule(const PricedEntry& priced) const {
    return with_context(defaults_, priced,
                        [&](const calc::BillingContext& c) { return calc::effective_rounding_rule(c, priced.entry); });
}

std::int64_t CalcFigures::billed_minutes(const PricedEntry& priced, UtcDateTime now) const {
    return with_context(defaults_, priced,
                        [&](const calc::BillingContext& c) { return calc::billed_minutes(c, priced.entry, now); });
}

double CalcFigures::hourly_rate(const PricedEntry& priced) const {
    return with_context(defaults_, priced,
                        [&](const calc::BillingContext& c) { return calc::effective_hourly_rate(c, priced.entry); });
}

std::string CalcFigures::currency_code(const PricedEntry& priced) const {
    return with_context(defaults_, priced, [&](const calc::BillingContext& c) {
        return calc::client_currency_code(c, c.catalog.client_of(priced.entry));
    });
}

SyncFiguresHost::NodeFigures CalcFigures::node_figures(const PricedEntry& priced, UtcDateTime now) const {
    return with_context(defaults_, priced, [&](const calc::BillingContext& c) {
        // The rule and rate as effective_rounding_rule and effective_hourly_rate give them, the
        // project and client looked up once; the billed minutes as billed_minutes rounds them.
        const calc::EntryPricing pricing = calc::entry_pricing(c, priced.entry);
        return NodeFigures{pricing.rule, calc::round_minutes(calc::entry_minutes(priced.entry, now), pricing.rule),
                           pricing.hourly_rate, calc::client_currency_code(c, c.catalog.client_of(priced.entry))};
    });
}

double CalcFigures::earnings(const PricedEntry& priced, UtcDateTime now, bool billable_only) const {
    return with_context(defaults_, priced, [&](const calc::BillingContext& c) {
        if (billable_only || priced.entry.billable) return calc::entry_earnings(c, priced.entry, now);
        // Priced as if billable: the billable-only flag is the one thing that differs.
        TimeEntry billable = priced.entry;
        billable.billable = true;
        return calc::entry_earnings(c, billable, now);
    });
}

std::optional<std::string> CalcFigures::defaults_key() const {
    const BillingDefaults d = defaults_ ? defaults_() : BillingDefaults{};
    std::string key = d.currency_code;
    key += '\0';
    key += std::to_string(d.rule.increment_minutes);
    key += '\0';
    key += core::to_text(d.rule.mode);
    return key;
}

}  // namespace rure::rerud::sync
