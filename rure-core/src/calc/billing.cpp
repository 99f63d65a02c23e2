#include "rure/core/calc/billing.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <rerud/base/ascii.hpp>

#include "detail/saturate.hpp"
#include "rure/core/calc/calendar.hpp"
#include "rure/core/text.hpp"

namespace rure::core::calc {

std::string fold_id(std::string_view id) {
    for (const char c : id) {
        if (static_cast<unsigned char>(c) >= 0x80) return text::to_lower(id);
    }
    return text::ascii_lower(id);
}

bool same_id(std::string_view a, std::string_view b) {
    const auto ascii = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    if (!ascii(a) || !ascii(b)) return fold_id(a) == fold_id(b);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

const Project* CatalogLookup::project_of(const TimeEntry& entry) const {
    return entry.project_id ? project(*entry.project_id) : nullptr;
}

const Client* CatalogLookup::client_of(const TimeEntry& entry) const {
    return entry.client_id ? client(*entry.client_id) : nullptr;
}

CatalogIndex::CatalogIndex(std::vector<Client> clients, std::vector<Project> projects)
    : clients_(std::move(clients)), projects_(std::move(projects)) {
    client_by_id_.reserve(clients_.size());
    project_by_id_.reserve(projects_.size());
    for (std::size_t i = 0; i < clients_.size(); ++i) client_by_id_[fold_id(clients_[i].id)] = i;
    for (std::size_t i = 0; i < projects_.size(); ++i) project_by_id_[fold_id(projects_[i].id)] = i;
}

const Project* CatalogIndex::project(std::string_view id) const {
    const auto it = project_by_id_.find(fold_id(id));
    return it == project_by_id_.end() ? nullptr : &projects_[it->second];
}

const Client* CatalogIndex::client(std::string_view id) const {
    const auto it = client_by_id_.find(fold_id(id));
    return it == client_by_id_.end() ? nullptr : &clients_[it->second];
}

std::int64_t entry_minutes(const TimeEntry& entry, UtcDateTime now) {
    if (entry.is_running && entry.start_time) {
        const double seconds = seconds_between(*entry.start_time, now);
        const std::int64_t m = detail::saturating_i64(seconds / 60.0);
        return m < 0 ? 0 : m;
    }
    return entry.duration;
}

namespace {

RoundingRule rule_of(const BillingContext& context, const Project* project, const Client* client) {
    if (project != nullptr && project->rounding_increment_minutes > 0) {
        return {project->rounding_increment_minutes, project->rounding_mode.value_or(context.default_rule.mode)};
    }
    if (client != nullptr && client->rounding_increment_minutes > 0) {
        return {client->rounding_increment_minutes, client->rounding_mode.value_or(context.default_rule.mode)};
    }
    return context.default_rule;
}

double rate_of(const Project* project, const Client* client) {
    if (project != nullptr && project->hourly_rate > 0.0) return project->hourly_rate;
    if (client != nullptr) return client->hourly_rate;
    return 0.0;
}

}  // namespace

RoundingRule effective_rounding_rule(const BillingContext& context, const TimeEntry& entry) {
    return rule_of(context, context.catalog.project_of(entry), context.catalog.client_of(entry));
}

EntryPricing entry_pricing(const BillingContext& context, const TimeEntry& entry) {
    const Project* project = context.catalog.project_of(entry);
    const Client* client = context.catalog.client_of(entry);
    return {rule_of(context, project, client), rate_of(project, client)};
}

std::int64_t round_minutes(std::int64_t minutes, RoundingRule rule) {
    if (minutes <= 0) return 0;
    if (rule.increment_minutes < 2) return minutes;
    const double q = static_cast<double>(minutes) / static_cast<double>(rule.increment_minutes);
    double r = q;
    switch (rule.mode) {
        case RoundingMode::up: r = std::ceil(q); break;
        case RoundingMode::down: r = std::floor(q); break;
        case RoundingMode::nearest: r = std::round(q); break;
    }
    return detail::saturating_mul(detail::saturating_i64(r), rule.increment_minutes);
}

std::int64_t billed_minutes(const BillingContext& context, const TimeEntry& entry, UtcDateTime now) {
    return round_minutes(entry_minutes(entry, now), effective_rounding_rule(context, entry));
}

double effective_hourly_rate(const BillingContext& context, const TimeEntry& entry) {
    return rate_of(context.catalog.project_of(entry), context.catalog.client_of(entry));
}

namespace {

std::string_view currency_of(const BillingContext& context, const Client* client) {
    if (client != nullptr && client->currency_code && !client->currency_code->empty()) return *client->currency_code;
    return context.default_currency_code;
}

}  // namespace

std::string client_currency_code(const BillingContext& context, const Client* client) {
    return std::string(currency_of(context, client));
}

std::string_view entry_currency_code(const BillingContext& context, const TimeEntry& entry) {
    return currency_of(context, context.catalog.client_of(entry));
}

std::string currency_key(std::string_view code) { return rerud::base::ascii::to_upper(code); }

bool same_currency(std::string_view a, std::string_view b) noexcept { return rerud::base::ascii::iequals(a, b); }

double finite_amount(double amount) noexcept {
    if (std::isnan(amount)) return 0.0;
    const double largest = std::numeric_limits<double>::max();
    return std::clamp(amount, -largest, largest);
}

double entry_earnings(const TimeEntry& entry, const EntryPricing& pricing, UtcDateTime now) {
    if (entry.frozen_earnings && entry.is_invoiced()) return finite_amount(*entry.frozen_earnings);
    if (!entry.billable) return 0.0;
    const auto billed = static_cast<double>(round_minutes(entry_minutes(entry, now), pricing.rule));
    return finite_amount(billed / 60.0 * pricing.hourly_rate);
}

double entry_earnings(const BillingContext& context, const TimeEntry& entry, UtcDateTime now) {
    if (entry.frozen_earnings && entry.is_invoiced()) return finite_amount(*entry.frozen_earnings);
    if (!entry.billable) return 0.0;
    return entry_earnings(entry, entry_pricing(context, entry), now);
}

namespace {
template <class Get>
double sum_usage_impl(std::size_t count, Get get, bool in_money, UtcDateTime now, const BillingContext& context) {
    if (in_money) {
        double total = 0.0;
        for (std::size_t i = 0; i < count; ++i) total = finite_amount(total + entry_earnings(context, get(i), now));
        return total;
    }
    std::int64_t minutes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t m = entry_minutes(get(i), now);
        if (__builtin_add_overflow(minutes, m, &minutes)) {
            minutes = m > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        }
    }
    return static_cast<double>(minutes);
}
}  // namespace

double sum_usage(const std::vector<const TimeEntry*>& entries, bool in_money, UtcDateTime now,
                 const BillingContext& context) {
    return sum_usage_impl(
        entries.size(), [&](std::size_t i) -> const TimeEntry& { return *entries[i]; }, in_money, now, context);
}

double sum_usage(const std::vector<TimeEntry>& entries, bool in_money, UtcDateTime now,
                 const BillingContext& context) {
    return sum_usage_impl(
        entries.size(), [&](std::size_t i) -> const TimeEntry& { return entries[i]; }, in_money, now, context);
}

std::optional<std::pair<UtcDateTime, UtcDateTime>> entry_span(const TimeEntry& entry, UtcDateTime now) {
    if (!entry.start_time) return std::nullopt;
    const std::int64_t m = entry.is_running ? entry_minutes(entry, now) : entry.duration;
    if (m <= 0) return std::nullopt;
    const UtcDateTime start = *entry.start_time;
    const UtcDateTime end = offset_by_seconds(start, static_cast<double>(m) * 60.0);
    return std::make_pair(start, end);
}

}  // namespace rure::core::calc
