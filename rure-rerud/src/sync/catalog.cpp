// Local rows of catalog entries, suite-wide catalog states applied per row, organisations
// reconciled into clients, and retirement.
#include <rure/rerud/sync/catalog.hpp>

#include <unordered_map>

#include <rerud/base/ascii.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rure/core/text.hpp>

#include "failures.hpp"

namespace rure::rerud::sync::catalog {

namespace graph = ::rerud::graph;
using core::text::eq_ascii_ignore_case;
namespace ascii = ::rerud::base::ascii;
using ::rerud::base::unexpected;

namespace {

auto catalog_log() { return ::rerud::base::log::get("rure_rerud::sync::catalog"); }

// The rows of one list by catalog key: the rows linked to each key and, of the rows without
// link, the first named by each, keys in ASCII lower case. Built once for many lookups.
template <class Row>
class LocalRows {
public:
    using Link = const std::optional<std::string>& (*)(const Row&);
    LocalRows(const std::vector<Row>& rows, Link link) {
        for (const Row& row : rows) {
            const std::optional<std::string>& l = link(row);
            if (has_text(l)) {
                linked_[ascii::to_lower(*l)].push_back(&row);
            } else {
                unlinked_.try_emplace(ascii::to_lower(row.id), &row);
            }
        }
    }
    // The one row linked to the key (two or more: the conflict), else the first row without
    // link whose own id is the key, else none.
    Lookup<Row> find(std::string_view key) const {
        const std::string lowered = ascii::to_lower(key);
        if (const auto it = linked_.find(lowered); it != linked_.end()) {
            if (it->second.size() > 1) return unexpected(std::string(kLinkConflict));
            return std::optional<Row>(*it->second.front());
        }
        if (const auto it = unlinked_.find(lowered); it != unlinked_.end()) return std::optional<Row>(*it->second);
        return std::optional<Row>();
    }

private:
    std::unordered_map<std::string, std::vector<const Row*>> linked_;
    std::unordered_map<std::string, const Row*> unlinked_;
};

const std::optional<std::string>& org_link(const Client& c) { return c.kg_org_id; }
const std::optional<std::string>& engagement_link(const Project& p) { return p.kg_engagement_id; }

}  // namespace

Lookup<Client> find_local_client(const std::vector<Client>& clients, std::string_view org_id) {
    return LocalRows<Client>(clients, &org_link).find(org_id);
}

Lookup<Project> find_local_project(const std::vector<Project>& projects, std::string_view engagement_id) {
    return LocalRows<Project>(projects, &engagement_link).find(engagement_id);
}

std::string catalog_key(const Client& client) { return has_text(client.kg_org_id) ? *client.kg_org_id : client.id; }
std::string catalog_key(const Project& project) {
    return has_text(project.kg_engagement_id) ? *project.kg_engagement_id : project.id;
}

HostResult<void> apply_catalog_states(SuiteSync& sync) {
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    return apply_catalog_states(sync, reader);
}

HostResult<void> apply_catalog_states(SuiteSync& sync, graph::GraphReader& reader) {
    auto states = graph::catalog::entry_states(reader);
    if (!states) return unexpected(graph_failure(states.error()));

    // Deactivations go out together; each delete on its own, since the app refuses to delete
    // a row its entries still use and the row is then deactivated instead.
    struct Delete {
        CatalogWrite write;
        std::optional<CatalogWrite> deactivate;  // none when the row is inactive already
        std::string id;
    };
    std::vector<CatalogWrite> deactivations;
    std::vector<Delete> deletes;
    // Each list read and keyed once for all of its states.
    std::optional<std::vector<Project>> projects;
    std::optional<LocalRows<Project>> local_projects;
    std::optional<std::vector<Client>> clients;
    std::optional<LocalRows<Client>> local_clients;

    for (const auto& [urn, state] : *states) {
        if (urn.type != "engagement" || state == graph::CatalogEntryState::Active) continue;
        if (!projects) {
            projects = RERUD_TRY(sync.host().projects());
            local_projects.emplace(*projects, &engagement_link);
        }
        auto local = local_projects->find(urn.id);
        if (!local) {
            catalog_log()->warn("catalog state of {} not applied: {}", urn.to_string(), local.error());
            continue;
        }
        if (!*local) continue;
        const Project& project = **local;
        const CatalogWrite deactivate = PatchProject{.id = project.id, .is_active = false};
        if (state == graph::CatalogEntryState::Deleted) {
            deletes.push_back({DeleteProject{project.id}, project.is_active ? std::optional(deactivate) : std::nullopt,
                               project.id});
        } else if (project.is_active) {
            deactivations.push_back(deactivate);
        }
    }
    for (const auto& [urn, state] : *states) {
        if (urn.type != "org" || state == graph::CatalogEntryState::Active) continue;
        if (!clients) {
            clients = RERUD_TRY(sync.host().clients());
            local_clients.emplace(*clients, &org_link);
        }
        auto local = local_clients->find(urn.id);
        if (!local) {
            catalog_log()->warn("catalog state of {} not applied: {}", urn.to_string(), local.error());
            continue;
        }
        if (!*local) continue;
        const Client& client = **local;
        const CatalogWrite deactivate = PatchClient{.id = client.id, .is_active = false};
        if (state == graph::CatalogEntryState::Deleted) {
            deletes.push_back(
                {DeleteClient{client.id}, client.is_active ? std::optional(deactivate) : std::nullopt, client.id});
        } else if (client.is_active) {
            deactivations.push_back(deactivate);
        }
    }

    RERUD_TRY(sync.save_catalog_writes(std::move(deactivations)));
    for (Delete& d : deletes) {
        auto deleted = sync.save_catalog_writes({d.write});
        if (deleted) continue;
        if (deleted.error().transient) return deleted;
        catalog_log()->debug("catalog: {} is still in use and stays, deactivated: {}", d.id, deleted.error().message);
        if (d.deactivate) RERUD_TRY(sync.save_catalog_writes({*d.deactivate}));
    }
    return {};
}

namespace {

// The clients the reconciliation of an organisation looks in: all of them, read and keyed
// when first asked for; after a write, those of each organisation's id, read for it, so that
// each organisation finds them as they are then.
class LocalClients {
public:
    explicit LocalClients(const SyncHost& host) : host_(host) {}
    HostResult<Lookup<Client>> find(std::string_view org_id) {
        // The lookup goes back whole, its conflict too: handed back bare, it would be taken
        // for a store's result and its conflict for a failed read.
        if (written_) {
            const auto rows = RERUD_TRY(host_.clients_for_catalog_key(org_id));
            return HostResult<Lookup<Client>>(std::in_place, find_local_client(rows, org_id));
        }
        if (!rows_) {
            rows_ = RERUD_TRY(host_.clients());
            keyed_.emplace(*rows_, &org_link);
        }
        return HostResult<Lookup<Client>>(std::in_place, keyed_->find(org_id));
    }
    void wrote() { written_ = true; }

private:
    const SyncHost& host_;
    std::optional<std::vector<Client>> rows_;
    std::optional<LocalRows<Client>> keyed_;
    bool written_ = false;
};

// One organisation brought into the app store; what failed as its text.
::rerud::base::expected<void, std::string> reconcile_one(SuiteSync& sync, graph::GraphReader& reader,
                                                        std::string_view org_id, LocalClients& local_clients) {
    auto org = graph::core_store::organization(reader, org_id);
    if (!org) return unexpected(org.error().to_string());
    if (!*org) return {};
    const graph::Organization& o = **org;
    bool archived = false;
    if (reader.core() != nullptr) {
        auto state = graph::catalog::entry_state(*reader.core(), graph::catalog::org_urn(o.id));
        if (!state) return unexpected(state.error().to_string());
        archived = *state == graph::CatalogEntryState::Archived;
    }
    auto found = local_clients.find(o.id);
    if (!found) return unexpected(found.error().message);
    auto local = std::move(*found);
    if (!local) return unexpected(local.error());
    // Whatever the save does, the next organisation reads the clients again.
    const auto save = [&](std::vector<CatalogWrite> writes) {
        local_clients.wrote();
        return sync.save_catalog_writes(std::move(writes));
    };
    if (*local) {
        const Client& client = **local;
        PatchClient patch{.id = client.id};
        if (!has_text(client.kg_org_id)) patch.kg_org_id = o.id;
        const bool client_newer = client.updated_at && *client.updated_at > UtcDateTime::from_sys(o.updatedAt);
        if (!client_newer) {
            if (client.name != o.name) patch.name = o.name;
            if (o.color && client.color != o.color) patch.color = o.color;
            // The organisation's name wins only over the name read here, not a later rename.
            if (patch.name || patch.color) patch.if_name = client.name;
        }
        if (archived && client.is_active) patch.is_active = false;
        if (!patch.kg_org_id && !patch.name && !patch.color && !patch.is_active) return {};
        if (auto saved = save({patch}); !saved) return unexpected(saved.error().message);
        return {};
    }
    auto taken = sync.host().client(o.id);
    if (!taken) return unexpected(taken.error().message);
    if (*taken) return unexpected(std::string(kCustomerIdTaken));
    Client fresh;
    fresh.id = o.id;
    fresh.name = o.name;
    fresh.color = o.color;
    fresh.hourly_rate = 0.0;
    fresh.is_active = !archived;
    fresh.kg_org_id = o.id;
    fresh.rounding_increment_minutes = 0;
    fresh.created_at = UtcDateTime::from_sys(o.createdAt);
    fresh.updated_at = UtcDateTime::from_sys(o.updatedAt);
    if (auto saved = save({InsertClient{std::move(fresh)}}); !saved) return unexpected(saved.error().message);
    return {};
}

}  // namespace

void reconcile_customers(SuiteSync& sync, graph::GraphReader& reader, const std::vector<std::string>& org_ids) {
    LocalClients clients(sync.host());
    for (const std::string& id : org_ids) {
        if (auto done = reconcile_one(sync, reader, id, clients); !done) {
            catalog_log()->warn("catalog customer reconciliation failed: {}", done.error());
            sync.mark_repair_needed();
        }
    }
}

void reconcile_customer(SuiteSync& sync, std::string_view org_id) {
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    reconcile_customer(sync, reader, org_id);
}

void reconcile_customer(SuiteSync& sync, graph::GraphReader& reader, std::string_view org_id) {
    reconcile_customers(sync, reader, {std::string(org_id)});
}

namespace {

// The retirement common to clients and projects; `Rows` reads all rows, `find` finds the
// local row of a key, `retire` retires the key in the core catalog.
template <class Row, class ReadOne, class ReadAll, class Find, class Retire>
::rerud::base::expected<graph::CatalogEntryState, std::string> retire_row(SuiteSync& sync, std::string_view id,
                                                                        ReadOne read_one, ReadAll read_all, Find find,
                                                                        Retire retire, const char* not_found,
                                                                        const char* not_linked) {
    sync.reconcile_catalog();
    std::lock_guard<std::mutex> guard(sync.sync_lock());
    auto row = read_one(id);
    if (!row) return unexpected(row.error().message);
    if (!*row) return unexpected(std::string(not_found));
    const std::string key = catalog_key(**row);
    auto rows = read_all();
    if (!rows) return unexpected(rows.error().message);
    auto local = find(*rows, key);
    if (!local) return unexpected(local.error());
    if (!*local || !eq_ascii_ignore_case((*local)->id, id)) return unexpected(std::string(not_linked));
    auto core = graph::CoreStore::open(sync.container());
    if (!core) return unexpected(core.error().to_string());
    auto state = retire(*core, key);
    if (!state) return unexpected(state.error().to_string());
    if (auto applied = apply_catalog_states(sync); !applied) return unexpected(applied.error().message);
    return *state;
}

}  // namespace

::rerud::base::expected<graph::CatalogEntryState, std::string> retire_client(SuiteSync& sync, std::string_view client_id) {
    const SyncHost& host = sync.host();
    return retire_row<Client>(
        sync, client_id, [&](std::string_view id) { return host.client(id); }, [&] { return host.clients(); },
        &find_local_client, &graph::catalog::retire_organization, kClientNotFound, kClientNotLinked);
}

::rerud::base::expected<graph::CatalogEntryState, std::string> retire_project(SuiteSync& sync,
                                                                            std::string_view project_id) {
    const SyncHost& host = sync.host();
    return retire_row<Project>(
        sync, project_id, [&](std::string_view id) { return host.project(id); }, [&] { return host.projects(); },
        &find_local_project, &graph::catalog::retire_engagement, kProjectNotFound, kProjectNotLinked);
}

}  // namespace rure::rerud::sync::catalog
