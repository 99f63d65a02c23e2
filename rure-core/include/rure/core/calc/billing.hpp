// Billing: rounding rules, an entry's whole minutes and billed minutes, its earnings, and
// the catalog index through which every calculation finds an entry's client and project.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rure/core/model.hpp>
#include <rure/core/record.hpp>

namespace rure::core::calc {

using time::UtcDateTime;

// Increment in minutes (below 2: no rounding) and mode.
struct RoundingRule {
    std::int32_t increment_minutes = 1;
    RoundingMode mode = RoundingMode::nearest;
    bool operator==(const RoundingRule&) const = default;
};

// How calculations reach clients and projects. References stay valid as long as the
// lookup object lives.
class CatalogLookup {
public:
    virtual ~CatalogLookup() = default;
    virtual const Project* project(std::string_view id) const = 0;
    virtual const Client* client(std::string_view id) const = 0;
    // Nothing when the entry has no project id, else project(id).
    const Project* project_of(const TimeEntry& entry) const;
    // Nothing when the entry has no client id, else client(id).
    const Client* client_of(const TimeEntry& entry) const;
};

// Clients and projects by id, ids compared by their full Unicode lower-case forms. The
// index owns its records, so what it returns lives exactly as long as the index; later
// records with an equal lowered id replace earlier ones. Read-only after construction
// and safe to share between threads.
class CatalogIndex final : public CatalogLookup {
public:
    CatalogIndex() = default;
    CatalogIndex(std::vector<Client> clients, std::vector<Project> projects);

    const Project* project(std::string_view id) const override;
    const Client* client(std::string_view id) const override;

    const std::vector<Client>& clients() const noexcept { return clients_; }
    const std::vector<Project>& projects() const noexcept { return projects_; }

private:
    std::vector<Client> clients_;
    std::vector<Project> projects_;
    std::unordered_map<std::string, std::size_t> client_by_id_;
    std::unordered_map<std::string, std::size_t> project_by_id_;
};

// What every billing calculation needs besides the entries. Borrows the catalog for the
// length of one calculation.
struct BillingContext {
    const CatalogLookup& catalog;
    std::string default_currency_code;
    RoundingRule default_rule;
};
using PricingContext = BillingContext;

// The id folded for catalog lookups: the full Unicode lower-case form.
std::string fold_id(std::string_view id);
// Whether two ids name the same record (their folded forms are equal); ASCII ids are compared
// in place, without folding copies.
bool same_id(std::string_view a, std::string_view b);

// A running entry with a start counts its whole minutes up to now (never negative);
// any other entry its stored duration.
std::int64_t entry_minutes(const TimeEntry& entry, UtcDateTime now);

// The project's rule when it sets an increment (its own mode, else the default mode),
// else the client's likewise, else the default rule.
RoundingRule effective_rounding_rule(const BillingContext& context, const TimeEntry& entry);

// Whole minutes rounded by a rule; never negative.
std::int64_t round_minutes(std::int64_t minutes, RoundingRule rule);

// Whole minutes rounded by the effective rule; never negative.
std::int64_t billed_minutes(const BillingContext& context, const TimeEntry& entry, UtcDateTime now);

// The rate an entry is priced at: its project's hourly rate when above 0, else its client's,
// else 0.
double effective_hourly_rate(const BillingContext& context, const TimeEntry& entry);

// What an entry is priced by, from one look-up of its project and client: the effective
// rounding rule and the effective hourly rate.
struct EntryPricing {
    RoundingRule rule;
    double hourly_rate = 0.0;
};
EntryPricing entry_pricing(const BillingContext& context, const TimeEntry& entry);

// The client's currency code when set and not empty, else the default currency.
std::string client_currency_code(const BillingContext& context, const Client* client);

// A currency code as totals group, compare and show it. ISO 4217 codes are upper case, and a
// client's code written "usd" (by hand, or by another suite app sharing the store) is the same
// currency as "USD": ASCII letters are raised, nothing else changes. Stored codes stay as
// written; only where amounts meet are they folded.
std::string currency_key(std::string_view code);
// Whether two codes name the same currency (currency_key), compared in place.
bool same_currency(std::string_view a, std::string_view b) noexcept;

// The currency an entry's earnings are in: that of its own client, whose rate prices it when
// its project has none and whose rates its frozen earnings were fixed by. An invoiced entry
// keeps that client when its project moves to another one. The view points into the catalog
// or into the context's default code.
std::string_view entry_currency_code(const BillingContext& context, const TimeEntry& entry);

// An hourly rate or a budget is a number no larger than this (either sign): what it earns over
// the longest entry, and the totals of a report of such entries, stay numbers. A larger one is
// refused where a form or an action saves a rate or budget.
inline constexpr double kLargestAmount = 1e12;
// Whether an amount is within kLargestAmount; false for no number.
inline bool amount_fits(double amount) noexcept { return std::fabs(amount) <= kLargestAmount; }

// An amount as a finite number: one past the largest double is the largest, with its sign;
// not a number is 0. Earnings and shares of a rate or budget at the edge of what a double
// holds stay numbers a report, an export or a peer can take.
double finite_amount(double amount) noexcept;

// Frozen earnings of an invoiced entry; 0 for a non-billable one; else billed minutes
// priced at the effective hourly rate. Not rounded; always finite (finite_amount).
double entry_earnings(const BillingContext& context, const TimeEntry& entry, UtcDateTime now);
// The same with the entry's pricing already looked up.
double entry_earnings(const TimeEntry& entry, const EntryPricing& pricing, UtcDateTime now);

// Total earnings (in_money) or total minutes of the entries.
double sum_usage(const std::vector<const TimeEntry*>& entries, bool in_money, UtcDateTime now,
                 const BillingContext& context);
// The same over a list of entries.
double sum_usage(const std::vector<TimeEntry>& entries, bool in_money, UtcDateTime now,
                 const BillingContext& context);

// Budget usage: earnings for a money budget, minutes for an hours budget.
inline double sum_earnings(const std::vector<const TimeEntry*>& entries, BudgetType type, UtcDateTime now,
                           const BillingContext& context) {
    return sum_usage(entries, type == BudgetType::money, now, context);
}

// Start and start + whole minutes; nothing without a start or with no minutes.
std::optional<std::pair<UtcDateTime, UtcDateTime>> entry_span(const TimeEntry& entry, UtcDateTime now);

}  // namespace rure::core::calc

namespace rure::core::record {

// {"incrementMinutes": …, "mode": "up" | "down" | "nearest"}, both keys required.
template <>
struct Describe<calc::RoundingRule> {
    static constexpr auto value = record<calc::RoundingRule>(
        "RoundingRule", field("incrementMinutes", &calc::RoundingRule::increment_minutes),
        field("mode", &calc::RoundingRule::mode));
};

}  // namespace rure::core::record

