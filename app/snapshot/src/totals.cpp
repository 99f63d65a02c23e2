#include "rure/app/snapshot/totals.hpp"

#include <rerud/base/log.hpp>

namespace rure::app::snapshot {

namespace calc = core::calc;

PricedEntry price_entry(const calc::BillingContext& context, const core::TimeEntry& entry) {
    PricedEntry priced;
    priced.entry = &entry;
    priced.currency = calc::entry_currency_code(context, entry);
    if (running_with_start(entry)) {
        priced.rate = calc::effective_hourly_rate(context, entry);
        priced.rule = calc::effective_rounding_rule(context, entry);
    } else {
        // A finished entry's billed minutes do not depend on the clock.
        priced.earnings = calc::entry_earnings(context, entry, UtcDateTime());
    }
    return priced;
}

namespace {

void totals_add(ipc::LiveTotal& total, const PricedEntry& priced, std::string_view currency) {
    const core::TimeEntry& e = *priced.entry;
    const bool same_currency = calc::same_currency(priced.currency, currency);
    if (running_with_start(e)) {
        total.running.push_back(
            ipc::RunningPart{e.id, *e.start_time, e.billable, same_currency ? priced.rate : 0.0, priced.rule});
        return;
    }
    total.base_minutes += e.duration;
    if (same_currency) total.base_earnings += priced.earnings;
}

}  // namespace

ipc::LiveTotal live_total(const std::vector<const core::TimeEntry*>& entries, const calc::BillingContext& context,
                          std::string currency) {
    ipc::LiveTotal total;
    for (const core::TimeEntry* e : entries) totals_add(total, price_entry(context, *e), currency);
    total.currency_code = std::move(currency);
    return total;
}

ipc::LiveTotal live_total(std::span<const PricedEntry* const> entries, std::string currency) {
    ipc::LiveTotal total;
    for (const PricedEntry* e : entries) totals_add(total, *e, currency);
    total.currency_code = std::move(currency);
    return total;
}

ProjectClients project_clients(const std::vector<core::Project>& projects) {
    ProjectClients map;
    map.reserve(projects.size());
    for (const core::Project& p : projects) {
        if (p.client_id) map.insert_or_assign(calc::fold_id(p.id), calc::fold_id(*p.client_id));
    }
    return map;
}

std::optional<std::string> entry_client_key(const ProjectClients& projects, const core::TimeEntry& entry) {
    if (entry.project_id) {
        if (const auto it = projects.find(calc::fold_id(*entry.project_id)); it != projects.end()) return it->second;
    }
    if (entry.client_id) return calc::fold_id(*entry.client_id);
    return std::nullopt;
}

std::optional<ActiveProject> active_project_client(const calc::CatalogIndex& catalog, std::string_view project_id) {
    const core::Project* p = catalog.project(project_id);
    if (p == nullptr || !p->is_active || !p->client_id) return std::nullopt;
    const core::Client* c = catalog.client(*p->client_id);
    if (c == nullptr || !c->is_active) return std::nullopt;
    return ActiveProject{p->id, p->name.value_or(std::string()), c->id, c->name.value_or(std::string()), c->color};
}

UtcDateTime day_start(const calc::calendar::LocalCalendar& calendar, UtcDateTime instant, std::int32_t day_offset) {
    return calc::calendar::local_day_start(calendar, instant, day_offset);
}

void LoadError::record(const storage::StoreError& error) {
    rerud::base::log::get("rure_app::snapshot")->warn("snapshot: {}", error.text());
    text_ = calc::lookup_text(texts_, "common.loadError");
}

}  // namespace rure::app::snapshot
