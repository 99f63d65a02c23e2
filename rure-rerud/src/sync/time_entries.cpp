// Time-entry nodes in the app's projection: writing those that differ, aligning their `for`
// edges, appending their events, the repair over all finished entries, and removal.
#include <rure/rerud/sync/time_entries.hpp>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <rerud/base/log.hpp>
#include <rerud/base/parallel.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/graph_reader.hpp>

#include "failures.hpp"

namespace rure::rerud::sync::time_entries {

namespace graph = ::rerud::graph;

namespace {

auto time_entries_log() { return ::rerud::base::log::get("rure_rerud::sync::time_entries"); }

bool same_content(const graph::GraphNode& a, const graph::GraphNode& b) {
    return a.title == b.title && a.subtitle == b.subtitle && a.propsJSON == b.propsJSON && a.searchText == b.searchText;
}

// What the comparison needs of a stored node, as the node reader gives it: title, subtitle,
// properties and search text one after the other in one text (one allocation per node).
class StoredNode {
public:
    StoredNode(std::string_view title, std::optional<std::string_view> subtitle, std::string_view props,
               std::string_view search)
        : title_(title.size()), subtitle_(subtitle ? subtitle->size() : 0), props_(props.size()),
          has_subtitle_(subtitle.has_value()) {
        text_.reserve(title.size() + subtitle_ + props.size() + search.size());
        text_.append(title).append(subtitle.value_or("")).append(props).append(search);
    }
    bool same_as(const graph::GraphNode& node) const {
        const std::string_view text(text_);
        return text.substr(0, title_) == node.title && has_subtitle_ == node.subtitle.has_value() &&
               (!has_subtitle_ || text.substr(title_, subtitle_) == *node.subtitle) &&
               text.substr(title_ + subtitle_, props_) == node.propsJSON &&
               text.substr(title_ + subtitle_ + props_) == node.searchText;
    }
    // Set (through an atomic reference: several threads mark nodes) once a finished entry of
    // the pass gave this URN.
    bool seen = false;

private:
    std::string text_;
    std::size_t title_;
    std::size_t subtitle_;
    std::size_t props_;
    bool has_subtitle_;
};

// Hashes URN texts for look-ups by view.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
// The app's time-entry nodes by URN text.
using StoredNodes = std::unordered_map<std::string, StoredNode, TextHash, std::equal_to<>>;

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
        const std::string_view title = stmt->column_text_view(1);
        std::optional<std::string_view> subtitle;
        if (!stmt->column_is_null(2)) subtitle = stmt->column_text_view(2);
        const std::string_view props = stmt->column_is_null(3) ? std::string_view("{}") : stmt->column_text_view(3);
        const std::string_view search = stmt->column_text_view(4);
        nodes.insert_or_assign(std::string(stmt->column_text_view(0)),
                               StoredNode(title, subtitle, props, search.empty() ? title : search));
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

// What the pass does with one entry: write its node (none: the stored node is the same and only
// a repair looks at its edges) and align its `for` edges.
struct Planned {
    const TimeEntry* entry = nullptr;
    const Project* project = nullptr;
    std::optional<graph::GraphNode> node;
    ExistingNode::State state = ExistingNode::State::Unreadable;
};

// Entries planned together: their nodes are computed (on several threads when the stored nodes
// were read up front) before the block's writes, which keep the entries' order.
constexpr std::size_t kPlanBlock = 8192;
constexpr unsigned kMaxPlanThreads = 4;

// The threads this process may run on, at most kMaxPlanThreads.
unsigned plan_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int usable = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<unsigned>(std::clamp(usable, 1, static_cast<int>(kMaxPlanThreads)));
}

// The engagements of the catalog's linked projects, each read once (a failed read counts as
// none, as it does for one node).
EngagementsById load_engagements(graph::GraphReader* reader, const Catalog& catalog) {
    EngagementsById engagements;
    if (reader == nullptr) return engagements;
    for (const auto& [id, project] : catalog.projects) {
        if (!has_text(project.kg_engagement_id) || engagements.count(*project.kg_engagement_id)) continue;
        auto engagement = graph::core_store::engagement(*reader, *project.kg_engagement_id);
        if (engagement && *engagement) engagements.emplace(*project.kg_engagement_id, std::move(**engagement));
    }
    return engagements;
}

// The uplift of the entries. `stored` holds the app's stored time-entry nodes read up front (a
// full pass) and gets the URNs the entries gave marked; without it (or without a usable reader,
// which then drops it) each node is read on its own. False when a stopping service cut the pass
// short.
bool sync_entries(SuiteSync& sync, const std::vector<TimeEntry>& entries, bool full, std::optional<StoredNodes>& stored) {
    if (!full && entries.empty()) return true;
    auto projection = sync.projection_writer();
    if (!projection) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: ProjectionStore init failed: {}", projection.error().to_string());
        return true;
    }
    const UtcDateTime now = UtcDateTime::now();
    auto catalog = load_catalog(sync, entries);
    if (!catalog) return true;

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
    if (reader_ptr == nullptr) stored.reset();
    StoredNodes* known = stored ? &*stored : nullptr;
    const bool repair_mode = full && !sync.uplift_complete() && reader && core;
    bool edges_ok = true;
    bool changed = false;
    DeletedEntries& deleted = sync.deleted_entries();
    graph::catalog::GuardedNodeWrites node_writes(sync.container(), **projection);

    // Nodes compared with the stored ones read up front need no reader, so several threads
    // can compute them; engagements are then read once per project beforehand.
    const EngagementsById engagements = known != nullptr ? load_engagements(reader_ptr, *catalog) : EngagementsById{};
    const unsigned threads = known != nullptr ? plan_threads() : 1;
    // The URN text of every entry node, the look-up key of the stored nodes.
    const std::string urn_prefix = entry_urn("").to_string();
    auto plan = [&](const TimeEntry& entry, std::vector<Planned>& out, std::string& urn_text) {
        const Project* project = find_in(catalog->projects, entry.project_id);
        const Client* client = find_in(catalog->clients, entry.client_id);
        auto node = known != nullptr ? time_entry_node(sync, entry, project, client, now, engagements)
                                     : time_entry_node(sync, entry, project, client, now, reader_ptr);
        if (!node) return;
        if (known == nullptr) {
            ExistingNode existing = existing_node(reader_ptr, node->urn);
            const bool same = existing.state == ExistingNode::State::Present && same_content(*existing.node, *node);
            if (same && !repair_mode) return;
            out.push_back({&entry, project, same ? std::nullopt : std::move(node), existing.state});
            return;
        }
        urn_text.assign(urn_prefix).append(entry.id);
        auto it = known->find(std::string_view(urn_text));
        if (it == known->end()) {
            out.push_back({&entry, project, std::move(node), ExistingNode::State::Absent});
            return;
        }
        std::atomic_ref<bool>(it->second.seen).store(true, std::memory_order_relaxed);
        const bool same = it->second.same_as(*node);
        if (same && !repair_mode) return;
        out.push_back({&entry, project, same ? std::nullopt : std::move(node), ExistingNode::State::Present});
    };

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

    auto apply = [&](const Planned& planned) {
        const TimeEntry& entry = *planned.entry;
        if (planned.state == ExistingNode::State::Unreadable) sync.mark_repair_needed();
        std::lock_guard<std::mutex> guard(deleted.mutex);
        if (deleted.ids.count(entry.id)) return;
        if (!planned.node) {
            align(entry, planned.project);
            return;
        }
        const graph::GraphNode& node = *planned.node;
        if (auto written = node_writes.write(node); !written) {
            sync.mark_repair_needed();
            time_entries_log()->error("Rerud uplift: timeentry node upsert failed: {}", written.error().to_string());
            return;
        }
        changed = true;
        align(entry, planned.project);
        if (core && planned.state != ExistingNode::State::Unreadable) {
            const char* type = planned.state == ExistingNode::State::Present ? "timeentry.updated" : "timeentry.created";
            if (auto appended = core->append_event(type, node.urn, "{}", graph::SuiteApp::rure); !appended) {
                sync.mark_repair_needed();
                time_entries_log()->error("Rerud uplift: timeentry event failed: {}", appended.error().to_string());
            }
        }
    };

    bool stopped = false;
    std::vector<std::vector<Planned>> slices;
    for (std::size_t first = 0; first < entries.size() && !stopped; first += kPlanBlock) {
        if (sync.stopping()) {
            stopped = true;
            break;
        }
        const std::size_t count = std::min(kPlanBlock, entries.size() - first);
        slices.assign(threads, {});
        ::rerud::base::parallel::run_sliced(
            count, threads, sync.options().entries_per_node_thread,
            [&](std::size_t slice, std::size_t begin, std::size_t end) {
                std::string urn_text;
                for (std::size_t i = begin; i < end; ++i) plan(entries[first + i], slices[slice], urn_text);
            });
        // A stopping service leaves the rest to the repair of its next start.
        for (const auto& slice : slices) {
            for (const Planned& planned : slice) {
                if (sync.stopping()) {
                    stopped = true;
                    break;
                }
                apply(planned);
            }
            if (stopped) break;
        }
    }
    if (stopped) sync.mark_repair_needed();
    if (repair_mode && edges_ok && !stopped) sync.set_uplift_complete(true);
    if (changed) sync.change_bus().post();
    return !stopped;
}

}  // namespace

void sync_time_entries_to_projection(SuiteSync& sync, std::vector<TimeEntry> entries, bool full) {
    std::optional<StoredNodes> none;
    (void)sync_entries(sync, entries, full, none);
}

void repair_time_entries(SuiteSync& sync) {
    {
        std::lock_guard<std::mutex> guard(sync.deleted_entries().mutex);
        sync.deleted_entries().ids.clear();
    }
    // The graph's stored nodes are read on a thread of their own while the app store gives its
    // entries. The writers come first, so that the reader finds the databases they may create.
    (void)sync.core_writer();
    (void)sync.projection_writer();
    std::optional<StoredNodes> known;
    auto read_known = [&known, container = sync.container()] {
        try {
            graph::GraphReader reader = graph::GraphReader::open(container);
            known = read_stored_nodes(reader);
        } catch (const std::exception& e) {
            time_entries_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", e.what());
            known.reset();
        }
    };
    decltype(sync.host().finished_entries()) entries;
    ::rerud::base::parallel::run_beside([&] { entries = sync.host().finished_entries(); }, read_known);
    if (!entries) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: syncTimeEntriesToProjection — fetch failed: {}", entries.error().message);
        return;
    }
    const bool finished = sync_entries(sync, *entries, true, known);
    // An app store without finished entries removes nothing; a stopping service checks nothing.
    if (entries->empty() || !finished || sync.stopping()) return;

    // The nodes read before the pass that no finished entry gave: the pass wrote only nodes of
    // finished entries.
    std::vector<std::string> unseen;
    if (known) {
        // Those of finished entries were marked by the pass.
        for (const auto& [urn, node] : *known) {
            if (!node.seen) unseen.push_back(urn);
        }
    } else {
        graph::GraphReader reader = graph::GraphReader::open(sync.container());
        auto nodes = graph::projection_store::nodes_of_type(reader, "timeentry", graph::SuiteApp::rure,
                                                            std::numeric_limits<std::uint64_t>::max());
        if (!nodes) {
            time_entries_log()->warn("Rerud uplift: orphaned timeentry nodes not checked: {}", nodes.error().to_string());
            return;
        }
        std::unordered_set<std::string> ids;
        ids.reserve(entries->size());
        for (const TimeEntry& entry : *entries) ids.insert(entry.id);
        for (const graph::GraphNode& node : *nodes) {
            if (!ids.count(node.urn.id)) unseen.push_back(node.urn.to_string());
        }
    }
    std::vector<std::string> orphans;
    for (const std::string& text : unseen) {
        const auto urn = graph::Urn::parse(text);
        if (!urn) continue;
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
