#include <algorithm>
#include <unordered_map>

#include <rure/core/text.hpp>
#include <rure/storage/remote_entries.hpp>
#include <rure/storage/store.hpp>

namespace rure::storage::remote {

StoreResult<CompanionCatalog> catalog_items(const Store& store, UtcDateTime now) {
    auto clients = RERUD_TRY(store.list_clients());
    auto projects = RERUD_TRY(store.list_projects());

    CompanionCatalog catalog;
    std::optional<std::int64_t> newest;
    auto consider = [&](const std::optional<UtcDateTime>& at) {
        if (at) newest = std::max(newest.value_or(at->unix_seconds()), at->unix_seconds());
    };
    for (const auto& c : clients) {
        consider(c.created_at);
        consider(c.updated_at);
    }
    for (const auto& p : projects) {
        consider(p.created_at);
        consider(p.updated_at);
    }

    if (newest) catalog.version = std::min(*newest, now.unix_seconds());

    // A project's client id may differ in letter case from the client's own: ids compare
    // without it, and the phone is given the client's id as stored.
    std::unordered_map<std::string, const core::Client*> kept;
    for (const auto& c : clients) {
        if (!c.is_active) continue;
        catalog.clients.push_back({c.id, c.name.value_or(std::string())});
        kept.emplace(core::text::ascii_lower(c.id), &c);
    }
    for (const auto& p : projects) {
        if (!p.is_active || !p.client_id) continue;
        const auto it = kept.find(core::text::ascii_lower(*p.client_id));
        if (it == kept.end()) continue;
        const core::Client& client = *it->second;
        std::optional<std::string> color;
        if (client.color && !core::text::trim(*client.color).empty()) color = client.color;
        catalog.projects.push_back({p.id, p.name.value_or(std::string()), std::move(color), client.id});
    }
    return catalog;
}

}  // namespace rure::storage::remote
