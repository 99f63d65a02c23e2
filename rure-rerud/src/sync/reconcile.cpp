// Clients and projects mirrored as organisations and engagements, engagements brought into
// the app store as projects, and the replay of the whole graph into the app store.
#include <rure/rerud/sync/reconcile.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <rerud/base/log.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rure/core/ids.hpp>
#include <rure/core/text.hpp>
#include <rure/rerud/sync/catalog.hpp>

#include "failures.hpp"
#include "rows_by_id.hpp"

namespace rure::rerud::sync::reconcile {

namespace graph = ::rerud::graph;

namespace {

auto reconcile_log() { return ::rerud::base::log::get("rure_rerud::sync::reconcile"); }

// The core store writer and the reader of one uplift call; none (repair marked) when either
// is unusable. The writer first, so that the reader finds the core database.
struct GraphHandles {
    std::shared_ptr<graph::CoreStore> writer;
    graph::GraphReader reader;
    graph::CoreStore& core() { return *writer; }
};

std::optional<GraphHandles> open_handles(SuiteSync& sync) {
    auto core = sync.core_writer();
    if (!core) {
        sync.mark_repair_needed();
        return std::nullopt;
    }
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    if (reader.core() == nullptr) {
        sync.mark_repair_needed();
        return std::nullopt;
    }
    return GraphHandles{std::move(core).value(), std::move(reader)};
}

// From this many rows on, an uplift reads the graph's organisations (engagements) and the
// app's clients in one query each instead of one read per row.
constexpr std::size_t kReadAllFrom = 64;

// The catalog states of one uplift's rows: a type without any stored state answers active
// without a read per row.
std::optional<graph::catalog::EntryStates> catalog_states(graph::GraphReader& reader) {
    if (reader.core() == nullptr) return std::nullopt;
    return std::optional<graph::catalog::EntryStates>(std::in_place, *reader.core());
}

// Whether the catalog entry of the key is retired (archived or deleted); a failed read counts as active.
bool retired(std::optional<graph::catalog::EntryStates>& states, const graph::Urn& urn) {
    if (!states) return false;
    auto state = states->get(urn);
    return state && *state != graph::CatalogEntryState::Active;
}

bool same_rate(const std::optional<double>& a, const std::optional<double>& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
}

// One step of a row's write in a savepoint of its own: a failed step takes back only its own
// rows, records its error text in `failure`, and the next step still runs.
template <class Write>
graph::VoidResult savepoint_step(::rerud::sqlite::Connection& conn, std::optional<std::string>& failure, Write write) {
    RERUD_TRY(conn.execute_batch("SAVEPOINT row_step"));
    if (auto wrote = write(); !wrote) {
        failure = wrote.error().to_string();
        RERUD_TRY(conn.execute_batch("ROLLBACK TO row_step"));
    }
    RERUD_TRY(conn.execute_batch("RELEASE row_step"));
    return {};
}

// Writes rows in as few transactions under core.oslock as the writer lock's hold allows: a
// transaction ends after the row that took it past the hold, and the lock then stays free for
// the gap before the next one, so that other writers get their turn between two. Rows go in
// their order. `write_row(conn, i)` writes row i in savepoint steps, clearing its failures
// first (a busy database runs a transaction again); `failed_all(i, text)` gets each row of a
// transaction that failed as a whole, none of whose rows stay.
template <class WriteRow, class FailedAll>
void write_in_holds(const SuiteSync& sync, graph::CoreStore& core, std::size_t count, WriteRow write_row,
                    FailedAll failed_all) {
    using Clock = std::chrono::steady_clock;
    const auto hold = sync.options().writer_lock_hold;
    std::optional<Clock::time_point> free_since;
    std::size_t first = 0;
    while (first < count) {
        if (free_since) std::this_thread::sleep_until(*free_since + sync.options().writer_lock_gap);
        // The rows the transaction's last attempt wrote end before `end`; `stopped` when the row
        // at `end` failed it.
        std::size_t end = first;
        bool stopped = false;
        auto done = core.write_transaction(graph::kGraphWriteDeadline, [&](::rerud::sqlite::Connection& conn) -> graph::VoidResult {
            const auto started = Clock::now();
            stopped = false;
            for (end = first; end < count;) {
                if (auto wrote = write_row(conn, end); !wrote) {
                    stopped = true;
                    return wrote;
                }
                ++end;
                if (Clock::now() - started >= hold) break;
            }
            return {};
        });
        free_since = Clock::now();
        if (!done) {
            // A lock never taken fails the first row alone.
            if (stopped || end == first) end = std::min(end + 1, count);
            const std::string text = done.error().to_string();
            for (std::size_t i = first; i < end; ++i) failed_all(i, text);
        }
        first = end;
    }
}

// An organisation to write and what failed of its upsert.
struct OrganizationWrite {
    graph::Organization org;
    std::optional<std::string> failed;
};

// What sibling apps keep on the organisation, as the row holds it inside the write
// transaction: a sibling may have saved it after the uplift read the row, while the write
// waited for the writer lock.
graph::VoidResult keep_siblings_columns(::rerud::sqlite::Connection& conn, graph::Organization& org) {
    auto row = RERUD_TRY(conn.prepare_cached("SELECT domain, vatId, address FROM organizations WHERE id = ?1"));
    RERUD_TRY(row.bind(1, org.id));
    if (!RERUD_TRY(row.step())) return {};
    org.domain = RERUD_TRY(row.optional_text("domain"));
    org.vatId = RERUD_TRY(row.optional_text("vatId"));
    org.address = RERUD_TRY(row.optional_text("address"));
    return {};
}

// The upserts of the organisations, with their "catalog.changed" events; the caller posts the
// change bus once after all rows instead of once per row.
void write_organizations(const SuiteSync& sync, graph::CoreStore& core, std::vector<OrganizationWrite>& writes) {
    write_in_holds(
        sync, core, writes.size(),
        [&](::rerud::sqlite::Connection& conn, std::size_t i) {
            OrganizationWrite& write = writes[i];
            write.failed.reset();
            return savepoint_step(conn, write.failed, [&]() -> graph::VoidResult {
                RERUD_TRY(keep_siblings_columns(conn, write.org));
                return graph::core_store::upsert_organization_tx(conn, write.org);
            });
        },
        [&](std::size_t i, const std::string& text) { writes[i].failed = text; });
}

// What failed of an engagement's three writes, each with its error text.
struct EngagementWriteFailures {
    std::optional<std::string> upsert;
    std::optional<std::string> edge;
    std::optional<std::string> event;
};

// An engagement to write, with its `belongs_to` edge to the organisation when it names one.
struct EngagementWrite {
    std::string project_id;
    graph::Engagement engagement;
    std::optional<graph::GraphEdge> edge;
    EngagementWriteFailures failed;
    // The project's client names no currency: the engagement keeps the one it has.
    bool keeps_currency = false;
};

// What sibling apps keep on the engagement, as the row holds it inside the write transaction
// (see the organisation's above).
graph::VoidResult keep_siblings_columns(::rerud::sqlite::Connection& conn, EngagementWrite& write) {
    auto row = RERUD_TRY(conn.prepare_cached("SELECT contactId, currencyCode FROM engagements WHERE id = ?1"));
    RERUD_TRY(row.bind(1, write.engagement.id));
    if (!RERUD_TRY(row.step())) return {};
    write.engagement.contactId = RERUD_TRY(row.optional_text("contactId"));
    if (write.keeps_currency) write.engagement.currencyCode = RERUD_TRY(row.optional_text("currencyCode"));
    return {};
}

// Each engagement's upsert, its edge and its "engagement.updated" event, each step in a savepoint
// of its own: a failed step takes back only its own rows and the next one still runs. The caller
// posts the change bus once after all rows.
void write_engagements(const SuiteSync& sync, graph::CoreStore& core, std::vector<EngagementWrite>& writes) {
    write_in_holds(
        sync, core, writes.size(),
        [&](::rerud::sqlite::Connection& conn, std::size_t i) -> graph::VoidResult {
            EngagementWrite& write = writes[i];
            write.failed = {};
            RERUD_TRY(savepoint_step(conn, write.failed.upsert, [&]() -> graph::VoidResult {
                RERUD_TRY(keep_siblings_columns(conn, write));
                return graph::core_store::upsert_engagement_tx(conn, write.engagement);
            }));
            if (write.edge) {
                RERUD_TRY(savepoint_step(conn, write.failed.edge,
                                         [&] { return graph::core_store::insert_edge(conn, *write.edge); }));
            }
            const std::string urn_text = graph::catalog::engagement_urn(write.engagement.id).to_string();
            const std::string event_time = graph::db::format_time(graph::graph_now());
            return savepoint_step(conn, write.failed.event, [&]() -> graph::VoidResult {
                RERUD_TRY(graph::core_store::insert_event(conn, "engagement.updated", urn_text, "{}",
                                                          graph::SuiteApp::rure, event_time));
                return {};
            });
        },
        [&](std::size_t i, const std::string& text) {
            // Nothing of the transaction stays: every step failed with its error.
            EngagementWrite& write = writes[i];
            write.failed.upsert = text;
            if (write.edge) write.failed.edge = text;
            write.failed.event = text;
        });
}

// Writes the organisations collected so far, logging each failure (which marks a repair).
void flush_organizations(SuiteSync& sync, graph::CoreStore& core, std::vector<OrganizationWrite>& writes) {
    write_organizations(sync, core, writes);
    for (const OrganizationWrite& write : writes) {
        if (!write.failed) continue;
        reconcile_log()->warn("Rerud uplift: upserting organization {} failed: {}", write.org.id, *write.failed);
        sync.mark_repair_needed();
    }
    writes.clear();
}

// Writes the engagements collected so far, logging each failure (which marks a repair), and
// notes their projects in `written_ids` when given.
void flush_engagements(SuiteSync& sync, graph::CoreStore& core, std::vector<EngagementWrite>& writes,
                       std::unordered_set<std::string>* written_ids) {
    write_engagements(sync, core, writes);
    for (const EngagementWrite& write : writes) {
        if (write.failed.upsert) {
            reconcile_log()->warn("Rerud uplift: upserting engagement {} failed: {}", write.project_id, *write.failed.upsert);
            sync.mark_repair_needed();
        }
        if (write.failed.edge) {
            reconcile_log()->warn("Rerud uplift: organization edge write failed: {}", *write.failed.edge);
            sync.mark_repair_needed();
        }
        if (write.failed.event) {
            reconcile_log()->warn("Rerud uplift: engagement event write failed: {}", *write.failed.event);
            sync.mark_repair_needed();
        }
        if (written_ids != nullptr) written_ids->insert(write.project_id);
    }
    writes.clear();
}

// A graph row that cannot be read ends the uplift: the rows decided before it are written (as if
// each had been written at once) and, when there were any, the suite apps are told of them;
// nothing is saved, and the repair this marks takes up the rest.
template <class Flush>
void end_at_failed_read(SuiteSync& sync, bool decided, Flush flush) {
    flush();
    sync.mark_repair_needed();
    if (decided) sync.change_bus().post();
}

// Whether the collected writes hold the row of the id.
bool pending(const std::vector<OrganizationWrite>& writes, const std::string& id) {
    return std::any_of(writes.begin(), writes.end(), [&](const OrganizationWrite& w) { return w.org.id == id; });
}
bool pending(const std::vector<EngagementWrite>& writes, const std::string& id) {
    return std::any_of(writes.begin(), writes.end(), [&](const EngagementWrite& w) { return w.engagement.id == id; });
}

}  // namespace

void uplift_clients(SuiteSync& sync, std::vector<Client> clients) {
    if (clients.empty()) return;
    auto handles = open_handles(sync);
    if (!handles) return;
    auto states = catalog_states(handles->reader);
    GraphRowsById<graph::Organization> organizations(handles->reader, &graph::core_store::organization,
                                                     &graph::core_store::organizations, clients.size() >= kReadAllFrom);
    std::vector<CatalogWrite> links;
    // The upserts go together after the rows were decided (a failed read ends the call, after
    // writing those decided before it, as if each had been written at once).
    std::vector<OrganizationWrite> writes;
    for (const Client& client : clients) {
        if (core::is_internal_id(client.id)) continue;
        if (retired(states, graph::catalog::org_urn(catalog::catalog_key(client)))) continue;
        if (client.id.empty()) continue;
        if (has_text(client.kg_org_id) && *client.kg_org_id != client.id) {
            auto linked = organizations.get(*client.kg_org_id);
            if (!linked) {
                end_at_failed_read(sync, !writes.empty(), [&] { flush_organizations(sync, handles->core(), writes); });
                return;
            }
            // An organisation this call is about to write counts as there, as it would once written.
            if (*linked || pending(writes, *client.kg_org_id)) continue;
        }
        const std::string name = has_text(client.name) ? *client.name : "Firma";
        auto existing = organizations.get(client.id);
        if (!existing) {
            end_at_failed_read(sync, !writes.empty(), [&] { flush_organizations(sync, handles->core(), writes); });
            return;
        }
        if (!*existing || (*existing)->name != name || (*existing)->color != client.color) {
            const graph::GraphTime now = graph::graph_now();
            graph::Organization org;
            org.id = client.id;
            org.name = name;
            org.color = client.color;
            org.createdAt = *existing ? (*existing)->createdAt : now;
            org.updatedAt = now;
            // What sibling apps keep on the organisation stays (read again by the write).
            if (*existing) {
                org.domain = (*existing)->domain;
                org.vatId = (*existing)->vatId;
                org.address = (*existing)->address;
            }
            organizations.wrote(client.id);
            writes.push_back({std::move(org), std::nullopt});
        }
        if (client.kg_org_id != client.id) links.push_back(PatchClient{.id = client.id, .kg_org_id = client.id});
    }
    // The written flag is set also when an upsert fails.
    const bool written = !writes.empty();
    flush_organizations(sync, handles->core(), writes);
    if (auto saved = sync.save_catalog_writes(std::move(links)); !saved) {
        reconcile_log()->error("Rerud uplift: saving Client.kgOrgId failed: {}", saved.error().message);
        sync.mark_repair_needed();
    }
    if (written) sync.change_bus().post();
}

void uplift_projects(SuiteSync& sync, std::vector<Project> projects, std::unordered_set<std::string>* written_ids) {
    if (projects.empty()) return;
    auto handles = open_handles(sync);
    if (!handles) return;
    const bool many = projects.size() >= kReadAllFrom;
    // Many projects name most clients: one query reads them all. An id the list lacks is read
    // on its own, as is every id when the list cannot be read: the list leaves out a row it
    // cannot read, which the read by id reports.
    std::optional<std::unordered_map<std::string, Client>> all_clients;
    if (many) {
        if (auto listed = sync.host().clients()) all_clients = by_folded_id(std::move(listed).value());
    }
    auto client_of = [&](const std::string& id) {
        return listed_or_read(all_clients ? &*all_clients : nullptr, id,
                              [&](const std::string& one) { return sync.host().client(one); });
    };
    std::unordered_map<std::string, Client> clients;
    std::unordered_map<std::string, bool> asked;
    for (const Project& project : projects) {
        if (!project.client_id || asked.count(*project.client_id)) continue;
        asked.emplace(*project.client_id, true);
        auto client = client_of(*project.client_id);
        if (!client) {
            sync.mark_repair_needed();
            return;
        }
        if (*client) clients.emplace(*project.client_id, std::move(**client));
    }

    auto states = catalog_states(handles->reader);
    GraphRowsById<graph::Engagement> engagements(handles->reader, &graph::core_store::engagement, &all_engagements, many);
    std::vector<CatalogWrite> links;
    // The writes go together after the rows were decided, as the organisations' do.
    std::vector<EngagementWrite> writes;
    for (const Project& project : projects) {
        if (project.client_id && core::is_internal_id(*project.client_id)) continue;
        if (retired(states, graph::catalog::engagement_urn(catalog::catalog_key(project)))) continue;
        if (project.id.empty()) continue;
        if (has_text(project.kg_engagement_id) && *project.kg_engagement_id != project.id) {
            auto linked = engagements.get(*project.kg_engagement_id);
            if (!linked) {
                end_at_failed_read(sync, !writes.empty(),
                                   [&] { flush_engagements(sync, handles->core(), writes, written_ids); });
                return;
            }
            if (*linked || pending(writes, *project.kg_engagement_id)) continue;
        }
        const std::string title = has_text(project.name) ? *project.name : "Projekt";
        const std::optional<double> rate = project.hourly_rate > 0.0 ? std::optional(project.hourly_rate) : std::nullopt;
        const graph::EngagementStatus status =
            project.is_active ? graph::EngagementStatus::Active : graph::EngagementStatus::Archived;
        const Client* client = nullptr;
        if (project.client_id) {
            if (auto it = clients.find(*project.client_id); it != clients.end()) client = &it->second;
        }
        const std::optional<std::string> org_id =
            client != nullptr && has_text(client->kg_org_id) ? client->kg_org_id : std::nullopt;
        auto existing = engagements.get(project.id);
        if (!existing) {
            end_at_failed_read(sync, !writes.empty(),
                               [&] { flush_engagements(sync, handles->core(), writes, written_ids); });
            return;
        }
        const bool unchanged = *existing && (*existing)->title == title && (*existing)->status == status &&
                               same_rate((*existing)->defaultHourlyRate, rate) && (*existing)->orgId == org_id;
        if (!unchanged) {
            const graph::GraphTime now = graph::graph_now();
            graph::Engagement engagement;
            engagement.id = project.id;
            engagement.title = title;
            engagement.orgId = org_id;
            engagement.status = status;
            engagement.defaultHourlyRate = rate;
            engagement.currencyCode = client != nullptr && has_text(client->currency_code) ? client->currency_code
                                                                                           : std::nullopt;
            engagement.createdAt = *existing ? (*existing)->createdAt : now;
            engagement.updatedAt = now;
            // What sibling apps keep on the engagement stays (read again by the write).
            const bool keeps_currency = !engagement.currencyCode;
            if (*existing) {
                engagement.contactId = (*existing)->contactId;
                if (keeps_currency) engagement.currencyCode = (*existing)->currencyCode;
            }
            engagements.wrote(project.id);
            std::optional<graph::GraphEdge> edge;
            if (org_id) {
                edge = graph::GraphEdge::make(graph::catalog::engagement_urn(project.id), graph::catalog::org_urn(*org_id),
                                              graph::EdgeType::BelongsTo, graph::SuiteApp::rure, now);
            }
            writes.push_back({project.id, std::move(engagement), std::move(edge), {}, keeps_currency});
        }
        if (project.kg_engagement_id != project.id) {
            links.push_back(PatchProject{.id = project.id, .kg_engagement_id = project.id});
        }
    }
    const bool written = !writes.empty();
    flush_engagements(sync, handles->core(), writes, written_ids);
    if (auto saved = sync.save_catalog_writes(std::move(links)); !saved) {
        reconcile_log()->error("Rerud uplift: saving Project.kgEngagementId failed: {}", saved.error().message);
        sync.mark_repair_needed();
    }
    if (written) sync.change_bus().post();
}

namespace {

// The client side of a materialised engagement: the write for the organisation's local client
// and that client's id. None for the client step skipped (no organisation); a failure
// (logged where due) makes the whole materialisation give none.
struct ClientStep {
    std::optional<CatalogWrite> write;
    std::optional<std::string> client_id;
};

// The organisations of the core by their normalised id: of those in name order, the first of
// each id, as organization_by_normalized_id finds each. Read once for a replay that
// materialises many engagements.
class OrganizationsById {
public:
    static std::optional<OrganizationsById> read(graph::GraphReader& reader) {
        auto organizations = graph::core_store::organizations(reader);
        if (!organizations) return std::nullopt;
        OrganizationsById out;
        out.rows_ = std::move(*organizations);
        for (const graph::Organization& o : out.rows_) out.by_id_.try_emplace(graph::catalog::normalize_org_id(o.id), &o);
        return out;
    }
    const graph::Organization* find(std::string_view org_id) const {
        const auto it = by_id_.find(graph::catalog::normalize_org_id(org_id));
        return it == by_id_.end() ? nullptr : it->second;
    }

private:
    std::vector<graph::Organization> rows_;
    std::unordered_map<std::string, const graph::Organization*> by_id_;
};

std::optional<std::optional<ClientStep>> client_of_engagement(SuiteSync& sync, graph::GraphReader& reader,
                                                              const graph::Engagement& engagement, UtcDateTime now,
                                                              const OrganizationsById* known) {
    using Step = std::optional<ClientStep>;
    if (!engagement.orgId) return Step();
    // One engagement's organisation read by itself: it is the one the full read would find.
    std::optional<graph::Organization> read;
    const graph::Organization* org = nullptr;
    if (known != nullptr) {
        org = known->find(*engagement.orgId);
    } else if (auto one = graph::core_store::organization_by_normalized_id(reader, *engagement.orgId); one && *one) {
        read = std::move(*one);
        org = &*read;
    }
    if (org == nullptr) return Step();

    auto clients = sync.host().clients_for_catalog_key(org->id);
    if (!clients) {
        reconcile_log()->warn("Ambiguous customer catalog link: {}", clients.error().message);
        sync.mark_repair_needed();
        return std::nullopt;
    }
    auto local = catalog::find_local_client(*clients, org->id);
    if (!local) {
        reconcile_log()->warn("Ambiguous customer catalog link: {}", local.error());
        sync.mark_repair_needed();
        return std::nullopt;
    }
    if (!*local) {
        auto taken = sync.host().client(org->id);
        if (!taken) return std::nullopt;
        if (*taken) {
            reconcile_log()->warn(catalog::kCustomerIdTaken);
            sync.mark_repair_needed();
            return std::nullopt;
        }
    }
    bool active = true;
    if (reader.core() != nullptr) {
        auto state = graph::catalog::entry_state(*reader.core(), graph::catalog::org_urn(org->id));
        if (!state) return std::nullopt;
        active = *state == graph::CatalogEntryState::Active;
    }
    ClientStep step;
    if (*local) {
        const Client& client = **local;
        PatchClient patch{.id = client.id, .is_active = active};
        if (!(client.updated_at && *client.updated_at > UtcDateTime::from_sys(org->updatedAt))) {
            patch.name = org->name;
            patch.color = org->color;
            patch.if_name = client.name;
        }
        if (!has_text(client.kg_org_id)) patch.kg_org_id = org->id;
        patch.updated_at = now;
        step.write = patch;
        step.client_id = client.id;
    } else {
        Client fresh;
        fresh.id = org->id;
        fresh.name = org->name;
        fresh.color = org->color;
        fresh.is_active = active;
        fresh.kg_org_id = org->id;
        fresh.created_at = now;
        fresh.updated_at = now;
        step.write = InsertClient{std::move(fresh)};
        step.client_id = org->id;
    }
    return Step(std::move(step));
}

// The materialisation on the caller's reader, with the organisations as the caller read them
// or none to read them.
std::optional<Project> materialize_engagement_with(SuiteSync& sync, graph::GraphReader& reader,
                                                  std::string_view engagement_id,
                                                  const OrganizationsById* organizations) {
    auto read = graph::core_store::engagement(reader, engagement_id);
    if (!read || !*read) return std::nullopt;
    const graph::Engagement& engagement = **read;
    const UtcDateTime now = UtcDateTime::now();

    auto projects = sync.host().projects_for_catalog_key(engagement.id);
    if (!projects) {
        reconcile_log()->warn("Ambiguous project catalog link: {}", projects.error().message);
        sync.mark_repair_needed();
        return std::nullopt;
    }
    auto local = catalog::find_local_project(*projects, engagement.id);
    if (!local) {
        reconcile_log()->warn("Ambiguous project catalog link: {}", local.error());
        sync.mark_repair_needed();
        return std::nullopt;
    }
    const bool matched = local->has_value();
    Project project;
    if (matched) {
        project = **local;
    } else {
        auto taken = sync.host().project(engagement.id);
        if (!taken) return std::nullopt;
        if (*taken) {
            reconcile_log()->warn(catalog::kProjectIdTaken);
            sync.mark_repair_needed();
            return std::nullopt;
        }
        project.id = engagement.id;
        project.kg_engagement_id = engagement.id;
        project.created_at = now;
    }

    PatchProject patch{.id = project.id};
    // The engagement's title wins only over the name read here, not over a later rename.
    if (matched) patch.if_name = project.name;
    project.name = engagement.title;
    patch.name = engagement.title;
    project.is_active = engagement.status == graph::EngagementStatus::Active;
    patch.is_active = project.is_active;
    if (engagement.defaultHourlyRate && std::isfinite(*engagement.defaultHourlyRate) &&
        *engagement.defaultHourlyRate >= 0.0) {
        project.hourly_rate = *engagement.defaultHourlyRate;
        patch.hourly_rate = project.hourly_rate;
    }
    if (matched && !has_text(project.kg_engagement_id)) {
        project.kg_engagement_id = engagement.id;
        patch.kg_engagement_id = engagement.id;
    }
    project.updated_at = now;
    patch.updated_at = now;

    auto client_step = client_of_engagement(sync, reader, engagement, now, organizations);
    if (!client_step) return std::nullopt;
    std::vector<CatalogWrite> writes;
    if (*client_step) {
        if ((*client_step)->write) writes.push_back(std::move(*(*client_step)->write));
        project.client_id = (*client_step)->client_id;
        patch.client_id = (*client_step)->client_id;
    }
    if (matched) {
        writes.push_back(std::move(patch));
    } else {
        writes.push_back(InsertProject{project});
    }
    if (auto saved = sync.save_catalog_writes(std::move(writes)); !saved) {
        reconcile_log()->error("Rerud: materializeEngagement({}) save failed: {}", engagement.id, saved.error().message);
        return std::nullopt;
    }
    return project;
}

}  // namespace

std::optional<Project> materialize_engagement(SuiteSync& sync, std::string_view engagement_id) {
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    return materialize_engagement_with(sync, reader, engagement_id, nullptr);
}

std::optional<Project> materialize_engagement(SuiteSync& sync, graph::GraphReader& reader,
                                              std::string_view engagement_id) {
    return materialize_engagement_with(sync, reader, engagement_id, nullptr);
}

namespace {

// The projects linked to engagements as the host's project_for_engagement finds them: of the
// projects in name order, the first whose link equals the engagement id. Read all at once when
// first asked for; once anything may have written projects, each is asked of the host.
class LinkedProjects {
public:
    explicit LinkedProjects(const SyncHost& host) : host_(host) {}
    HostResult<std::optional<Project>> of(const std::string& engagement_id) {
        if (written_) return host_.project_for_engagement(engagement_id);
        if (!by_link_) {
            auto projects = RERUD_TRY(host_.projects());
            by_link_.emplace();
            for (Project& project : projects) {
                if (!project.kg_engagement_id) continue;
                std::string link = *project.kg_engagement_id;
                by_link_->try_emplace(std::move(link), std::move(project));
            }
        }
        const auto it = by_link_->find(engagement_id);
        if (it == by_link_->end()) return std::optional<Project>();
        return std::optional<Project>(it->second);
    }
    void wrote() {
        written_ = true;
        by_link_.reset();
    }

private:
    const SyncHost& host_;
    std::optional<std::unordered_map<std::string, Project>> by_link_;
    bool written_ = false;
};

}  // namespace

void reconcile_from_graph(SuiteSync& sync) {
    std::lock_guard<std::mutex> guard(sync.sync_lock());
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    if (reader.core() == nullptr) return;

    if (auto organizations = graph::core_store::organizations(reader)) {
        std::vector<std::string> ids;
        ids.reserve(organizations->size());
        for (const auto& org : *organizations) ids.push_back(org.id);
        catalog::reconcile_customers(sync, reader, ids);
    }
    // Each engagement's project looked up in one read of the projects, instead of a read of all
    // of them for each engagement.
    LinkedProjects linked_projects(sync.host());
    // The organisations read once for all materialisations: they write only the app store.
    std::optional<OrganizationsById> organizations;
    bool organizations_read = false;
    // A materialisation may write projects, whatever it gives. It reads the graph on the same
    // reader: the engagements are read whole before the first, and a reader holds no read
    // transaction between its reads.
    const auto materialize = [&](const std::string& engagement_id) {
        if (!organizations_read) {
            organizations = OrganizationsById::read(reader);
            organizations_read = true;
        }
        auto project =
            materialize_engagement_with(sync, reader, engagement_id, organizations ? &*organizations : nullptr);
        linked_projects.wrote();
        return project;
    };
    if (auto engagements = graph::core_store::engagements(reader, false)) {
        for (const auto& engagement : *engagements) {
            auto linked = linked_projects.of(engagement.id);
            if (linked && !*linked) (void)materialize(engagement.id);
        }
    }

    auto entries = sync.host().meeting_entries();
    if (!entries) return;
    const UtcDateTime now = UtcDateTime::now();
    std::vector<CatalogWrite> writes;
    for (const TimeEntry& entry : *entries) {
        // A billed entry stays with the project and client it was invoiced under.
        if (entry.id.size() <= 5 || entry.is_invoiced()) continue;
        auto node = reader.node(graph::Urn(graph::SuiteApp::riri, "meeting", entry.id.substr(5)));
        if (!node || !*node) continue;
        const auto props = graph::parse_json_object_or_empty((*node)->propsJSON);
        auto member = props.find("engagementId");
        if (member == props.end() || !member->is_string() || member->get_ref<const std::string&>().empty()) continue;
        const std::string& engagement_id = member->get_ref<const std::string&>();
        if (entry.project_id) {
            auto current = sync.host().project(*entry.project_id);
            if (current && *current && (*current)->kg_engagement_id == engagement_id) continue;
        }
        auto target = linked_projects.of(engagement_id);
        if (!target) continue;
        std::optional<Project> project = std::move(*target);
        if (!project) project = materialize(engagement_id);
        if (!project) continue;
        PatchEntry patch{.id = entry.id};
        patch.project_id = set_column<std::string>(project->id);
        patch.client_id = set_column(project->client_id);
        patch.billable = true;
        patch.updated_at = now;
        writes.push_back(std::move(patch));
    }
    if (writes.empty()) return;
    if (auto saved = sync.save_catalog_writes(std::move(writes)); !saved) {
        reconcile_log()->error("Rerud reconcile: save failed: {}", saved.error().message);
        return;
    }
    sync.change_bus().post();
}

}  // namespace rure::rerud::sync::reconcile
