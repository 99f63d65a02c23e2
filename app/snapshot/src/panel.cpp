#include "rure/app/snapshot/panel.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include <rure/app/snapshot/totals.hpp>
#include <rure/core/calc/day_timeline.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/text.hpp>

namespace rure::app::snapshot {

namespace calc = core::calc;

namespace {

std::string_view name_of(const std::optional<std::string>& name) { return name ? std::string_view(*name) : ""; }

constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

struct ClientRow {
    std::size_t client = 0;  // index into the layout's clients
    std::optional<UtcDateTime> activity;
    bool has_running = false;
};

}  // namespace

// What depends only on the catalog and the billing defaults, and the prices of the period rows.
struct PanelPrices::Kept {
    std::shared_ptr<const calc::CatalogIndex> catalog;
    BillingDefaults billing;
    // The prices' currency views point into its default code or into the catalog.
    calc::BillingContext context;
    ProjectClients project_client;
    // A slot per project id that names a client (folded): the entries of that project.
    std::unordered_map<std::string, std::size_t> slot_of;
    // The active clients in catalog order, each with its active projects by name (ignoring case,
    // calc::cmp_ignore_case) and their slots.
    std::vector<const core::Client*> clients;
    std::vector<std::vector<std::pair<const core::Project*, std::size_t>>> projects;
    std::unordered_map<std::string, std::size_t> row_of;  // folded client id → first such client

    // A period row's share: its price (without the entry pointer), the client row it counts
    // for and the slot of its project.
    struct Price {
        PricedEntry priced;
        std::size_t row = kNoIndex;
        std::size_t slot = kNoIndex;
    };
    std::unordered_map<std::uint64_t, Price> prices;

    // Per client of `clients`: the row last made for it and what it was made of (the stamps of
    // its counted entries in period order, and its projects' running entries by slot).
    struct RowMemo {
        std::vector<std::uint64_t> stamps;
        std::vector<std::pair<std::size_t, std::string>> running;
        bool has_running = false;
        EncodedPtr<ipc::PanelClient> row;
    };
    std::vector<RowMemo> memo;

    Kept(std::shared_ptr<const calc::CatalogIndex> index, BillingDefaults defaults)
        : catalog(std::move(index)),
          billing(std::move(defaults)),
          context{*catalog, billing.currency_code, billing.rule},
          project_client(project_clients(catalog->projects())) {
        slot_of.reserve(project_client.size());
        for (const auto& [project, client] : project_client) slot_of.emplace(project, slot_of.size());
        for (const core::Client& c : catalog->clients()) {
            if (!c.is_active) continue;
            row_of.emplace(calc::fold_id(c.id), clients.size());
            clients.push_back(&c);
        }
        // Each name lowered once rather than per comparison.
        std::vector<std::pair<std::string, const core::Project*>> by_name;
        for (const core::Project& p : catalog->projects()) {
            if (p.is_active && p.client_id) by_name.emplace_back(core::text::to_lower(name_of(p.name)), &p);
        }
        std::stable_sort(by_name.begin(), by_name.end(),
                         [](const auto& a, const auto& b) { return a.first.compare(b.first) < 0; });
        std::unordered_map<std::string, std::vector<std::pair<const core::Project*, std::size_t>>> projects_of;
        for (const auto& [lowered, p] : by_name) {
            projects_of[calc::fold_id(*p->client_id)].emplace_back(p, slot_of.at(calc::fold_id(p->id)));
        }
        projects.reserve(clients.size());
        for (const core::Client* c : clients) {
            const auto it = projects_of.find(calc::fold_id(c->id));
            projects.push_back(it == projects_of.end() ? decltype(projects)::value_type{} : it->second);
        }
        memo.resize(clients.size());
    }

    bool made_for(const std::shared_ptr<const calc::CatalogIndex>& index, const BillingDefaults& defaults) const {
        return catalog == index && billing.currency_code == defaults.currency_code && billing.rule == defaults.rule;
    }

    std::size_t row_for(const std::optional<std::string>& key) const {
        if (!key) return kNoIndex;
        const auto it = row_of.find(*key);
        return it == row_of.end() ? kNoIndex : it->second;
    }

    Price price(const core::TimeEntry& e) const {
        Price out;
        out.priced = price_entry(context, e);
        out.priced.entry = nullptr;
        out.row = row_for(entry_client_key(project_client, e));
        if (e.project_id) {
            if (const auto it = slot_of.find(calc::fold_id(*e.project_id)); it != slot_of.end()) out.slot = it->second;
        }
        return out;
    }
};

PanelPrices::PanelPrices() = default;
PanelPrices::~PanelPrices() = default;

PanelPart PanelPrices::aggregate(const std::vector<core::TimeEntry>& period_entries,
                                 const std::vector<std::uint64_t>* stamps,
                                 const std::vector<const core::TimeEntry*>& running,
                                 const std::shared_ptr<const calc::CatalogIndex>& catalog,
                                 const BillingDefaults& billing, UtcDateTime now) {
    const std::lock_guard lock(mutex_);
    if (stamps != nullptr && stamps->size() != period_entries.size()) stamps = nullptr;
    if (!kept_ || !kept_->made_for(catalog, billing)) kept_ = std::make_unique<Kept>(catalog, billing);
    Kept& kept = *kept_;

    // Each entry is priced once for the three totals it joins, and kept for the next build.
    std::vector<Kept::Price> shares;
    shares.reserve(period_entries.size());
    for (std::size_t i = 0; i < period_entries.size(); ++i) {
        const core::TimeEntry& e = period_entries[i];
        if (stamps == nullptr) {
            shares.push_back(kept.price(e));
            continue;
        }
        const auto [it, added] = kept.prices.try_emplace((*stamps)[i]);
        if (added) it->second = kept.price(e);
        shares.push_back(it->second);
    }
    // Prices of rows that left the period go once they outnumber the period's own.
    if (stamps != nullptr && kept.prices.size() > 2 * period_entries.size() + 64) {
        std::unordered_map<std::uint64_t, Kept::Price> current;
        current.reserve(period_entries.size());
        for (std::size_t i = 0; i < period_entries.size(); ++i) current.emplace((*stamps)[i], shares[i]);
        kept.prices = std::move(current);
    }

    std::vector<ClientRow> rows;
    rows.reserve(kept.clients.size());
    for (std::size_t i = 0; i < kept.clients.size(); ++i) rows.push_back(ClientRow{i, std::nullopt, false});
    std::vector<PricedEntry> priced;
    priced.reserve(period_entries.size());
    std::vector<const PricedEntry*> all;
    all.reserve(period_entries.size());
    // The counted entries of each client row and each project slot, in period order, as runs of
    // one list each.
    std::vector<std::size_t> row_start(rows.size() + 1, 0);
    std::vector<std::size_t> slot_start(kept.slot_of.size() + 1, 0);
    for (std::size_t i = 0; i < period_entries.size(); ++i) {
        priced.push_back(shares[i].priced);
        priced.back().entry = &period_entries[i];
        all.push_back(&priced.back());
        const core::TimeEntry& e = period_entries[i];
        const std::size_t r = shares[i].row;
        if (r != kNoIndex && e.start_time && (!rows[r].activity || *rows[r].activity < *e.start_time)) {
            rows[r].activity = e.start_time;
        }
        if (shares[i].slot == kNoIndex) continue;
        if (r != kNoIndex) ++row_start[r + 1];
        ++slot_start[shares[i].slot + 1];
    }
    for (std::size_t i = 1; i < row_start.size(); ++i) row_start[i] += row_start[i - 1];
    for (std::size_t i = 1; i < slot_start.size(); ++i) slot_start[i] += slot_start[i - 1];
    std::vector<const PricedEntry*> row_entries(row_start.back());
    std::vector<const PricedEntry*> slot_entries(slot_start.back());
    {
        std::vector<std::size_t> row_next(row_start.begin(), row_start.end() - 1);
        std::vector<std::size_t> slot_next(slot_start.begin(), slot_start.end() - 1);
        for (std::size_t i = 0; i < period_entries.size(); ++i) {
            if (shares[i].slot == kNoIndex) continue;
            if (shares[i].row != kNoIndex) row_entries[row_next[shares[i].row]++] = &priced[i];
            slot_entries[slot_next[shares[i].slot]++] = &priced[i];
        }
    }
    const auto run_of = [](const std::vector<const PricedEntry*>& list, const std::vector<std::size_t>& start,
                           std::size_t index) {
        return std::span<const PricedEntry* const>(list.data() + start[index], start[index + 1] - start[index]);
    };
    // The running entries by the slot of their project, in timer order.
    std::vector<std::vector<const core::TimeEntry*>> running_of(kept.slot_of.size());
    for (const core::TimeEntry* e : running) {
        const std::size_t r = kept.row_for(entry_client_key(kept.project_client, *e));
        if (r != kNoIndex) rows[r].has_running = true;
        if (!e->project_id) continue;
        if (const auto it = kept.slot_of.find(calc::fold_id(*e->project_id)); it != kept.slot_of.end()) {
            running_of[it->second].push_back(e);
        }
    }
    // The timer started last (running entries without a start come after all timers).
    for (auto it = running.rbegin(); it != running.rend(); ++it) {
        if (!(*it)->start_time) continue;
        if (const std::size_t r = kept.row_for(entry_client_key(kept.project_client, **it)); r != kNoIndex) {
            rows[r].activity = now;
        }
        break;
    }

    std::stable_sort(rows.begin(), rows.end(), [&](const ClientRow& a, const ClientRow& b) {
        if (a.activity && b.activity && *a.activity != *b.activity) return *a.activity > *b.activity;
        if (a.activity.has_value() != b.activity.has_value()) return a.activity.has_value();
        return calc::cmp_ignore_case(name_of(kept.clients[a.client]->name), name_of(kept.clients[b.client]->name)) <
               0;
    });

    PanelPart part;
    part.totals = encode_part(live_total(all, kept.billing.currency_code));
    part.rows.reserve(rows.size());
    for (const ClientRow& row : rows) {
        const auto counted = run_of(row_entries, row_start, row.client);
        std::vector<std::pair<std::size_t, std::string>> running_ids;
        for (const auto& [p, slot] : kept.projects[row.client]) {
            for (const core::TimeEntry* e : running_of[slot]) running_ids.emplace_back(slot, e->id);
        }
        Kept::RowMemo& memo = kept.memo[row.client];
        const auto stamp_of = [&](const PricedEntry* e) {
            return (*stamps)[static_cast<std::size_t>(e - priced.data())];
        };
        const bool same = stamps != nullptr && memo.row && memo.has_running == row.has_running &&
                          memo.running == running_ids &&
                          std::equal(counted.begin(), counted.end(), memo.stamps.begin(), memo.stamps.end(),
                                     [&](const PricedEntry* e, std::uint64_t stamp) { return stamp_of(e) == stamp; });
        if (!same) {
            const core::Client& c = *kept.clients[row.client];
            ipc::PanelClient out;
            out.id = c.id;
            out.name = std::string(name_of(c.name));
            out.color = c.color;
            out.currency_code = c.currency_code && !c.currency_code->empty() ? *c.currency_code
                                                                             : kept.billing.currency_code;
            out.totals = live_total(counted, out.currency_code);
            const auto& projects = kept.projects[row.client];
            out.projects.reserve(projects.size());
            for (const auto& [p, slot] : projects) {
                ipc::PanelProject project;
                project.id = p->id;
                project.client_id = c.id;
                project.name = std::string(name_of(p->name));
                project.totals = live_total(run_of(slot_entries, slot_start, slot), out.currency_code);
                for (const core::TimeEntry* e : running_of[slot]) project.running_entry_ids.push_back(e->id);
                out.projects.push_back(std::move(project));
            }
            out.has_running_timer = row.has_running;
            EncodedPtr<ipc::PanelClient> made = encode_part(std::move(out));
            if (stamps != nullptr) {
                memo.stamps.clear();
                for (const PricedEntry* e : counted) memo.stamps.push_back(stamp_of(e));
                memo.running = std::move(running_ids);
                memo.has_running = row.has_running;
                memo.row = made;
            }
            part.rows.push_back(std::move(made));
        } else {
            part.rows.push_back(memo.row);
        }
    }
    for (std::size_t i = 0; i < part.rows.size() && i < 2; ++i) {
        part.default_expanded_client_ids.push_back(part.rows[i]->value.id);
    }
    return part;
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
                              std::uint64_t data_revision, const ipc::DateRange& range, UtcDateTime today_start,
                              UtcDateTime now, const BillingDefaults& billing, bool capture_enabled) {
    PanelCacheKey key{selection,
                      store_generation,
                      data_revision,
                      range,
                      today_start,
                      core::calc::day_timeline::hours_around(today_start, now),
                      billing.rule,
                      billing.currency_code,
                      capture_enabled};
    if (!key.selection.custom_start) key.selection.custom_end.reset();
    return key;
}

}  // namespace rure::app::snapshot
