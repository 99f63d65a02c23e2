#include "rure/app/snapshot/panel.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include <rure/app/snapshot/totals.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/text.hpp>

namespace rure::app::snapshot {

namespace calc = core::calc;

namespace {

struct ClientRow {
    const core::Client* client = nullptr;
    std::optional<UtcDateTime> activity;
    std::vector<const PricedEntry*> entries;
    bool has_running = false;
};

std::string_view name_of(const std::optional<std::string>& name) { return name ? std::string_view(*name) : ""; }

}  // namespace

ipc::PanelData aggregate_panel(const std::vector<core::TimeEntry>& period_entries,
                               const std::vector<const core::TimeEntry*>& running,
                               const calc::CatalogIndex& catalog, const calc::BillingContext& context,
                               UtcDateTime now) {
    const ProjectClients project_client = project_clients(catalog.projects());

    std::vector<ClientRow> rows;
    std::unordered_map<std::string, std::size_t> row_of;
    for (const core::Client& c : catalog.clients()) {
        if (!c.is_active) continue;
        row_of.emplace(calc::fold_id(c.id), rows.size());
        rows.push_back(ClientRow{&c, std::nullopt, {}, false});
    }
    auto row_for = [&](const std::optional<std::string>& key) -> ClientRow* {
        if (!key) return nullptr;
        const auto it = row_of.find(*key);
        return it == row_of.end() ? nullptr : &rows[it->second];
    };

    // Each entry is priced once for the three totals it joins.
    std::vector<PricedEntry> priced;
    priced.reserve(period_entries.size());
    for (const core::TimeEntry& e : period_entries) priced.push_back(price_entry(context, e));
    std::unordered_map<std::string, std::vector<const PricedEntry*>> by_project;
    std::vector<const PricedEntry*> all;
    all.reserve(period_entries.size());
    for (const PricedEntry& p : priced) {
        const core::TimeEntry& e = *p.entry;
        all.push_back(&p);
        std::optional<std::string> project_key;
        if (e.project_id) project_key = calc::fold_id(*e.project_id);
        const auto pc = project_key ? project_client.find(*project_key) : project_client.end();
        ClientRow* row = pc != project_client.end() ? row_for(pc->second)
                                                    : row_for(entry_client_key(project_client, e));
        if (row != nullptr && e.start_time && (!row->activity || *row->activity < *e.start_time)) {
            row->activity = e.start_time;
        }
        if (pc == project_client.end()) continue;
        if (row != nullptr) row->entries.push_back(&p);
        by_project[*project_key].push_back(&p);
    }
    for (const core::TimeEntry* e : running) {
        if (ClientRow* row = row_for(entry_client_key(project_client, *e))) row->has_running = true;
    }
    // The timer started last (running entries without a start come after all timers).
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (!(*it)->start_time) continue;
        if (ClientRow* row = row_for(entry_client_key(project_client, **it))) row->activity = now;
        break;
    }

    std::stable_sort(rows.begin(), rows.end(), [](const ClientRow& a, const ClientRow& b) {
        if (a.activity && b.activity && *a.activity != *b.activity) return *a.activity > *b.activity;
        if (a.activity.has_value() != b.activity.has_value()) return a.activity.has_value();
        return calc::cmp_ignore_case(name_of(a.client->name), name_of(b.client->name)) < 0;
    });

    // By name ignoring case (calc::cmp_ignore_case), each name lowered once rather than per comparison.
    std::vector<std::pair<std::string, const core::Project*>> projects;
    for (const core::Project& p : catalog.projects()) {
        if (p.is_active && p.client_id) projects.emplace_back(core::text::to_lower(name_of(p.name)), &p);
    }
    std::stable_sort(projects.begin(), projects.end(),
                     [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
    std::unordered_map<std::string, std::vector<const core::Project*>> projects_of;
    for (const auto& [lowered, p] : projects) projects_of[calc::fold_id(*p->client_id)].push_back(p);

    ipc::PanelData panel;
    panel.totals = live_total(all, context.default_currency_code);
    panel.clients.reserve(rows.size());
    static const std::vector<const PricedEntry*> kNone;
    for (const ClientRow& row : rows) {
        const core::Client& c = *row.client;
        ipc::PanelClient out;
        out.id = c.id;
        out.name = std::string(name_of(c.name));
        out.color = c.color;
        out.currency_code = c.currency_code && !c.currency_code->empty() ? *c.currency_code
                                                                         : context.default_currency_code;
        out.totals = live_total(row.entries, out.currency_code);
        if (const auto it = projects_of.find(calc::fold_id(c.id)); it != projects_of.end()) {
            for (const core::Project* p : it->second) {
                const std::string key = calc::fold_id(p->id);
                const auto found = by_project.find(key);
                ipc::PanelProject project;
                project.id = p->id;
                project.client_id = c.id;
                project.name = std::string(name_of(p->name));
                project.totals = live_total(found == by_project.end() ? kNone : found->second, out.currency_code);
                for (const core::TimeEntry* e : running) {
                    if (e->project_id && calc::fold_id(*e->project_id) == key) {
                        project.running_entry_ids.push_back(e->id);
                    }
                }
                out.projects.push_back(std::move(project));
            }
        }
        out.has_running_timer = row.has_running;
        panel.clients.push_back(std::move(out));
    }
    for (std::size_t i = 0; i < panel.clients.size() && i < 2; ++i) {
        panel.default_expanded_client_ids.push_back(panel.clients[i].id);
    }
    return panel;
}

std::optional<PanelAndTimeline> PanelCache::find(const PanelCacheKey& key) const {
    const std::lock_guard lock(mutex_);
    if (!key_ || !(*key_ == key)) return std::nullopt;
    return value_;
}

void PanelCache::store(PanelCacheKey key, PanelAndTimeline value) {
    const std::lock_guard lock(mutex_);
    key_ = std::move(key);
    value_ = std::move(value);
}

void PanelCache::clear() {
    const std::lock_guard lock(mutex_);
    key_.reset();
    value_ = {};
}

PanelCacheKey panel_cache_key(const PeriodSelection& selection, std::uint64_t store_generation,
                              const ipc::DateRange& range, UtcDateTime today_start,
                              const BillingDefaults& billing, bool capture_enabled) {
    PanelCacheKey key{selection, store_generation, range, today_start, billing.rule, billing.currency_code,
                      capture_enabled};
    if (!key.selection.custom_start) key.selection.custom_end.reset();
    return key;
}

}  // namespace rure::app::snapshot
