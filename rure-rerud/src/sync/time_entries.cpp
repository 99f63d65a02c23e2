// Time-entry nodes in the app's projection: writing those that differ, aligning their `for`
// edges, appending their events, the repair over all finished entries, and removal.
#include <rure/rerud/sync/time_entries.hpp>

#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <rerud/base/log.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/graph_reader.hpp>

namespace rure::rerud::sync::time_entries {

namespace graph = ::rerud::graph;

namespace {

auto time_entries_log() { return ::rerud::base::log::get("rure_rerud::sync::time_entries"); }

bool same_content(const graph::GraphNode& a, const graph::GraphNode& b) {
    return a.title == b.title && a.subtitle == b.subtitle && a.propsJSON == b.propsJSON && a.searchText == b.searchText;
}

// What the comparison needs of a stored node, as the node reader gives it.
struct StoredNode {
    std::string title;
    std::optional<std::string> subtitle;
    std::string props;
    std::string search;
};
// The app's time-entry nodes by URN text.
using StoredNodes = std::unordered_map<std::string, StoredNode>;

bool same_content(const StoredNode& stored, const graph::GraphNode& node) {
    return stored.title == node.title && stored.subtitle == node.subtitle && stored.props == node.propsJSON &&
           stored.search == node.searchText;
}

// Every time-entry node of the app's projection in one unsorted read; none (logged) when the
// projection cannot be read.
std::optional<StoredNodes> read_stored_nodes(graph::GraphReader& reader) {
    ::rerud::sqlite::Connection* projection = reader.projection(graph::SuiteApp::rure);
    if (projection == nullptr) return std::nullopt;
    auto stmt = projection->prepare("SELECT urn, title, subtitle, propsJSON, searchText FROM nodes WHERE type = 'timeentry'");
    if (!stmt) {
        time_entries_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", stmt.error().message);
        return std::nullopt;
    }
    StoredNodes nodes;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            time_entries_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", row.error().message);
            return std::nullopt;
        }
        if (!*row) break;
        StoredNode node;
        node.title = std::string(stmt->column_text_view(1));
        if (!stmt->column_is_null(2)) node.subtitle = std::string(stmt->column_text_view(2));
        node.props = stmt->column_is_null(3) ? std::string("{}") : std::string(stmt->column_text_view(3));
        node.search = std::string(stmt->column_text_view(4));
        if (node.search.empty()) node.search = node.title;
        nodes.insert_or_assign(std::string(stmt->column_text_view(0)), std::move(node));
    }
    return nodes;
}

// The project and client of every entry, each read once; a failed read is logged, marks a
// repair, and gives none.
struct Catalog {
    std::unordered_map<std::string, Project> projects;
    std::unordered_map<std::string, Client> clients;
};

std::optional<Catalog> load_catalog(SuiteSync& sync, const std::vector<TimeEntry>& entries) {
    Catalog catalog;
    std::unordered_set<std::string> asked_projects;
    std::unordered_set<std::string> asked_clients;
    for (const TimeEntry& entry : entries) {
        if (entry.project_id && asked_projects.insert(*entry.project_id).second) {
            auto project = sync.host().project(*entry.project_id);
            if (!project) {
                sync.mark_repair_needed();
                time_entries_log()->error("Rerud uplift: project fetch failed: {}", project.error().message);
                return std::nullopt;
            }
            if (*project) catalog.projects.emplace(*entry.project_id, std::move(**project));
        }
        if (entry.client_id && asked_clients.insert(*entry.client_id).second) {
            auto client = sync.host().client(*entry.client_id);
            if (!client) {
                sync.mark_repair_needed();
                time_entries_log()->error("Rerud uplift: client fetch failed: {}", client.error().message);
                return std::nullopt;
            }
            if (*client) catalog.clients.emplace(*entry.client_id, std::move(**client));
        }
    }
    return catalog;
}

template <class Map>
const typename Map::mapped_type* find_in(const Map& map, const std::optional<std::string>& id) {
    if (!id) return nullptr;
    auto it = map.find(*id);
    return it == map.end() ? nullptr : &it->second;
}

}  // namespace

ExistingNode existing_node(graph::GraphReader* reader, const graph::Urn& urn) {
    if (reader == nullptr) return {};
    auto node = reader->node(urn);
    if (!node) {
        time_entries_log()->warn("Rerud uplift: reading {} failed, no event for it: {}", urn.to_string(), node.error().to_string());
        return {};
    }
    if (!*node) return {ExistingNode::State::Absent, std::nullopt};
    return {ExistingNode::State::Present, std::move(*node)};
}

graph::Result<bool> align_engagement_edge(graph::CoreStore& core, graph::GraphReader& reader, std::string_view entry_id,
                                          const std::optional<std::string>& engagement_id, UtcDateTime now) {
    if (entry_id.empty()) return false;
    const graph::Urn from = entry_urn(entry_id);
    const std::optional<graph::Urn> wanted =
        engagement_id ? std::optional<graph::Urn>(graph::Urn(graph::SuiteApp::core, "engagement", *engagement_id))
                      : std::nullopt;
    auto edges = RERUD_TRY(graph::core_store::edges_touching(reader, from, std::vector{graph::EdgeType::For}));
    bool changed = false;
    bool found = false;
    for (const auto& touching : edges) {
        const graph::GraphEdge& edge = touching.edge;
        if (!(edge.fromUrn == from) || edge.toUrn.type != "engagement") continue;
        if (wanted && edge.toUrn == *wanted) {
            found = true;
            continue;
        }
        RERUD_TRY(core.remove_edge(edge.fromUrn, edge.toUrn, edge.type));
        changed = true;
    }
    if (wanted && !found) {
        RERUD_TRY(core.add_edge(graph::GraphEdge::make(from, *wanted, graph::EdgeType::For, graph::SuiteApp::rure,
                                                       now.to_sys())));
        changed = true;
    }
    return changed;
}

namespace {

// The uplift of the entries; a full pass also gives the URNs of the nodes it found stored
// before it wrote (none when they could not be read in one query).
void sync_entries(SuiteSync& sync, std::vector<TimeEntry> entries, bool full,
                  std::optional<std::vector<std::string>>* stored_urns) {
    if (!full && entries.empty()) return;
    auto projection = sync.projection_writer();
    if (!projection) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: ProjectionStore init failed: {}", projection.error().to_string());
        return;
    }
    const UtcDateTime now = UtcDateTime::now();
    auto catalog = load_catalog(sync, entries);
    if (!catalog) return;

    // The core store first, so that the reader finds the core database it may have created.
    std::shared_ptr<graph::CoreStore> core;
    std::string core_error;
    if (auto opened = sync.core_writer()) {
        core = std::move(opened).value();
    } else {
        core_error = opened.error().to_string();
    }
    std::optional<graph::GraphReader> reader = graph::GraphReader::open(sync.container());
    if (!reader->core() || !reader->projection(graph::SuiteApp::rure)) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: syncTimeEntriesToProjection — GraphReader init failed: {}",
                        "the core database or the projection cannot be read");
        reader.reset();
    }
    if (!core) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: syncTimeEntriesToProjection — CoreStore init failed: {}",
                        core_error);
    }
    graph::GraphReader* reader_ptr = reader ? &*reader : nullptr;
    // A full pass reads the app's time-entry nodes in one query instead of one read per entry.
    std::optional<StoredNodes> known;
    if (full && reader_ptr != nullptr) known = read_stored_nodes(*reader_ptr);
    if (stored_urns != nullptr && known) {
        stored_urns->emplace();
        stored_urns->value().reserve(known->size());
        for (const auto& [urn, node] : *known) stored_urns->value().push_back(urn);
    }
    // Whether a node exists for the URN and already has the content.
    struct Existing {
        ExistingNode::State state;
        bool same;
    };
    auto existing_of = [&](const graph::GraphNode& node) -> Existing {
        if (!known) {
            const ExistingNode existing = existing_node(reader_ptr, node.urn);
            return {existing.state, existing.state == ExistingNode::State::Present && same_content(*existing.node, node)};
        }
        auto it = known->find(node.urn.to_string());
        if (it == known->end()) return {ExistingNode::State::Absent, false};
        return {ExistingNode::State::Present, same_content(it->second, node)};
    };
    const bool repair_mode = full && !sync.uplift_complete() && reader && core;
    bool edges_ok = true;
    bool changed = false;
    DeletedEntries& deleted = sync.deleted_entries();

    auto align = [&](const TimeEntry& entry, const Project* project) {
        if (!core || !reader) return;
        std::optional<std::string> engagement;
        if (project != nullptr && project->kg_engagement_id) engagement = project->kg_engagement_id;
        if (auto aligned = align_engagement_edge(*core, *reader, entry.id, engagement, now); !aligned) {
            time_entries_log()->warn("Rerud uplift: aligning `for` edges of {} failed: {}", entry.id, aligned.error().to_string());
            sync.mark_repair_needed();
            edges_ok = false;
        }
    };

    bool stopped = false;
    for (const TimeEntry& entry : entries) {
        // A stopping service leaves the rest to the repair of its next start.
        if (sync.stopping()) {
            sync.mark_repair_needed();
            stopped = true;
            break;
        }
        const Project* project = find_in(catalog->projects, entry.project_id);
        const Client* client = find_in(catalog->clients, entry.client_id);
        auto node = time_entry_node(sync, entry, project, client, now, reader_ptr);
        if (!node) continue;
        const Existing existing = existing_of(*node);
        if (existing.state == ExistingNode::State::Unreadable) sync.mark_repair_needed();
        if (existing.same) {
            if (repair_mode) {
                std::lock_guard<std::mutex> guard(deleted.mutex);
                if (!deleted.ids.count(entry.id)) align(entry, project);
            }
            continue;
        }
        std::lock_guard<std::mutex> guard(deleted.mutex);
        if (deleted.ids.count(entry.id)) continue;
        if (auto written = graph::catalog::with_catalog_lock(sync.container(), **projection, *node); !written) {
            sync.mark_repair_needed();
            time_entries_log()->error("Rerud uplift: timeentry node upsert failed: {}", written.error().to_string());
            continue;
        }
        changed = true;
        align(entry, project);
        if (core && existing.state != ExistingNode::State::Unreadable) {
            const char* type = existing.state == ExistingNode::State::Present ? "timeentry.updated" : "timeentry.created";
            if (auto appended = core->append_event(type, node->urn, "{}", graph::SuiteApp::rure); !appended) {
                sync.mark_repair_needed();
                time_entries_log()->error("Rerud uplift: timeentry event failed: {}", appended.error().to_string());
            }
        }
    }
    if (repair_mode && edges_ok && !stopped) sync.set_uplift_complete(true);
    if (changed) sync.change_bus().post();
    if (stopped && stored_urns != nullptr) stored_urns->reset();
}

}  // namespace

void sync_time_entries_to_projection(SuiteSync& sync, std::vector<TimeEntry> entries, bool full) {
    sync_entries(sync, std::move(entries), full, nullptr);
}

void repair_time_entries(SuiteSync& sync) {
    {
        std::lock_guard<std::mutex> guard(sync.deleted_entries().mutex);
        sync.deleted_entries().ids.clear();
    }
    auto entries = sync.host().finished_entries();
    if (!entries) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: syncTimeEntriesToProjection — fetch failed: {}", entries.error().message);
        return;
    }
    std::unordered_set<std::string> ids;
    ids.reserve(entries->size());
    for (const TimeEntry& entry : *entries) ids.insert(entry.id);
    std::optional<std::vector<std::string>> stored_urns;
    sync_entries(sync, std::move(entries).value(), true, &stored_urns);
    // An app store without finished entries removes nothing; a stopping service checks nothing.
    if (ids.empty() || sync.stopping()) return;

    // The nodes read before the pass: it wrote only nodes of finished entries.
    if (!stored_urns) {
        graph::GraphReader reader = graph::GraphReader::open(sync.container());
        auto nodes = graph::projection_store::nodes_of_type(reader, "timeentry", graph::SuiteApp::rure,
                                                            std::numeric_limits<std::uint64_t>::max());
        if (!nodes) {
            time_entries_log()->warn("Rerud uplift: orphaned timeentry nodes not checked: {}", nodes.error().to_string());
            return;
        }
        stored_urns.emplace();
        for (const graph::GraphNode& node : *nodes) stored_urns->push_back(node.urn.to_string());
    }
    std::vector<std::string> orphans;
    for (const std::string& text : *stored_urns) {
        const auto urn = graph::Urn::parse(text);
        if (!urn || ids.count(urn->id)) continue;
        auto entry = sync.host().entry(urn->id);
        if (entry && !*entry) orphans.push_back(urn->id);
    }
    if (orphans.empty()) return;
    time_entries_log()->info("Rerud uplift: removing {} orphaned timeentry node(s)", orphans.size());
    remove_time_entry_nodes(sync, orphans);
}

void remove_time_entry_nodes(SuiteSync& sync, const std::vector<std::string>& entry_ids) {
    DeletedEntries& deleted = sync.deleted_entries();
    std::lock_guard<std::mutex> guard(deleted.mutex);
    for (const auto& id : entry_ids) {
        if (!id.empty()) deleted.ids.insert(id);
    }
    auto projection = sync.projection_writer();
    if (!projection) {
        time_entries_log()->error("Rerud uplift: removeTimeEntryNodes — ProjectionStore init failed: {}",
                        projection.error().to_string());
        return;
    }
    bool changed = false;
    {
        auto core = sync.core_writer();
        graph::GraphReader reader = graph::GraphReader::open(sync.container());
        for (const auto& id : entry_ids) {
            if (id.empty()) continue;
            const graph::Urn urn = entry_urn(id);
            const ExistingNode existing = existing_node(&reader, urn);
            if (auto removed = (*projection)->delete_node(urn); !removed) {
                time_entries_log()->error("Rerud uplift: deleting timeentry node {} failed: {}", id, removed.error().to_string());
                continue;
            }
            changed = true;
            if (core && existing.state != ExistingNode::State::Absent) {
                if (auto appended = (*core)->append_event("timeentry.deleted", urn, "{}", graph::SuiteApp::rure); !appended) {
                    time_entries_log()->error("Rerud uplift: timeentry deletion event failed: {}", appended.error().to_string());
                }
            }
        }
    }
    auto core = sync.core_writer();
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    if (core && reader.core()) {
        const UtcDateTime now = UtcDateTime::now();
        for (const auto& id : entry_ids) {
            if (id.empty()) continue;
            auto aligned = align_engagement_edge(**core, reader, id, std::nullopt, now);
            if (!aligned) {
                time_entries_log()->warn("Rerud uplift: removing `for` edges of {} failed: {}", id, aligned.error().to_string());
            } else if (*aligned) {
                changed = true;
            }
        }
    }
    if (changed) sync.change_bus().post();
}

}  // namespace rure::rerud::sync::time_entries
