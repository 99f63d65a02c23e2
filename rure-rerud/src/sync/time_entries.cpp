// Time-entry nodes in the app's projection: writing those that differ, aligning their `for`
// edges, appending their events, the repair over all finished entries, and removal.
#include <rure/rerud/sync/time_entries.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <rerud/base/log.hpp>
#include <rerud/base/parallel.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/text.hpp>
#include <rure/core/text.hpp>

#include "entry_writes.hpp"
#include "failures.hpp"
#include "rows_by_id.hpp"
#include "stored_nodes.hpp"
#include "unchanged_repair.hpp"

namespace rure::rerud::sync::time_entries {

namespace graph = ::rerud::graph;

namespace {

auto time_entries_log() { return ::rerud::base::log::get("rure_rerud::sync::time_entries"); }

bool same_content(const graph::GraphNode& a, const graph::GraphNode& b) {
    return a.title == b.title && a.subtitle == b.subtitle && a.propsJSON == b.propsJSON && a.searchText == b.searchText;
}

// Every project and client of the app store, read in one query each, by folded id.
struct CatalogLists {
    std::unordered_map<std::string, Project> projects;
    std::unordered_map<std::string, Client> clients;
};

// The project and client of every entry, each read once; a failed read is logged, marks a
// repair, and gives none. Besides the rows by the entries' ids, the row of each entry, in the
// entries' order (null for none): a pass over many entries then looks up no id. That row is
// the one in `projects` or `clients`, or its equal in the lists it was looked up in, which
// outlive the catalog (or are its own `read_lists`).
struct Catalog {
    std::unordered_map<std::string, Project> projects;
    std::unordered_map<std::string, Client> clients;
    std::vector<const Project*> project_of_entry;
    std::vector<const Client*> client_of_entry;
    std::optional<CatalogLists> read_lists;
};

// From this many entries on, a pass reads all stored nodes up front, and all projects and
// clients in one query each.
constexpr std::size_t kCompareStoredFrom = 2048;

// Entries planned together: their nodes are computed (on several threads when the stored nodes
// were read up front) before the block's writes, which keep the entries' order. A block holds
// at least this many, and enough for each thread to take its share (`entries_per_node_thread`).
constexpr std::size_t kPlanBlock = 8192;
constexpr unsigned kMaxPlanThreads = 8;

// The threads this process may run on, at most kMaxPlanThreads.
unsigned plan_threads() { return std::min(rerud::base::parallel::usable_cores(), kMaxPlanThreads); }

// A failed read of projects or clients: logged, and the next pass is a full repair.
void catalog_fetch_failed(SuiteSync& sync, std::string_view rows, const std::string& message) {
    sync.mark_repair_needed();
    time_entries_log()->error("Rerud uplift: {} fetch failed: {}", rows, message);
}

// Every project and client of the app store by folded id; none when either read fails (with
// `report`, logged and repair marked).
std::optional<CatalogLists> read_catalog_lists(SuiteSync& sync, bool report = true) {
    auto projects = sync.host().projects();
    if (!projects) {
        if (report) catalog_fetch_failed(sync, "project", projects.error().message);
        return std::nullopt;
    }
    auto clients = sync.host().clients();
    if (!clients) {
        if (report) catalog_fetch_failed(sync, "client", clients.error().message);
        return std::nullopt;
    }
    return CatalogLists{by_folded_id(std::move(projects).value()), by_folded_id(std::move(clients).value())};
}

// The rows of the ids entries name, each id read once, those found kept in `rows`.
template <class Row>
struct AskedRows {
    explicit AskedRows(std::unordered_map<std::string, Row>& kept) : rows(kept) {}

    std::unordered_map<std::string, Row>& rows;
    // The row each asked id gave (null for none), and the last id asked.
    std::unordered_map<std::string, const Row*> asked;
    const std::string* last_id = nullptr;
    const Row* last_row = nullptr;

    // The row of the id (null for none or no id), read by `read` when first asked; the read's
    // failure when it fails. An id that the one before repeats needs no look-up.
    template <class Read>
    HostResult<const Row*> get(const std::optional<std::string>& id, Read&& read) {
        if (!id) return nullptr;
        if (last_id != nullptr && *last_id == *id) return last_row;
        const Row* row = nullptr;
        if (const auto it = asked.find(*id); it != asked.end()) {
            row = it->second;
        } else {
            auto got = read(*id);
            if (!got) return ::rerud::base::unexpected(got.error());
            if (*got) row = &rows.emplace(*id, std::move(**got)).first->second;
            asked.emplace(*id, row);
        }
        last_id = &*id;
        last_row = row;
        return row;
    }
};

// The rows of one kind (projects or clients) that many entries name, looked up in the lists
// on several threads. Each slice of the entries keeps the row of every id it met (null for an
// id the lists lack) and the entries whose id the lists lack; the rows named and those the lists
// lack are then put together on this thread.
template <class Row>
class ListedRows {
public:
    using IdOf = const std::optional<std::string>& (*)(const TimeEntry&);

    ListedRows(const std::unordered_map<std::string, Row>& listed, IdOf id_of, std::size_t slices)
        : listed_(listed), id_of_(id_of), slices_(slices) {}

    // The row of every entry of [begin, end) the lists hold, into `of_entry`.
    void look_up(std::size_t slice, const std::vector<TimeEntry>& entries, std::size_t begin, std::size_t end,
                 std::vector<const Row*>& of_entry) {
        Slice& mine = slices_[slice];
        const std::string* last_id = nullptr;
        const Row* last_row = nullptr;
        for (std::size_t i = begin; i < end; ++i) {
            const std::optional<std::string>& id = id_of_(entries[i]);
            if (!id) continue;
            if (last_id == nullptr || *last_id != *id) {
                auto [at, added] = mine.met.try_emplace(std::string_view(*id), nullptr);
                if (added) {
                    const auto it = listed_.find(core::text::ascii_lower(*id));
                    at->second = it != listed_.end() ? &it->second : nullptr;
                }
                last_id = &*id;
                last_row = at->second;
            }
            if (last_row != nullptr) {
                of_entry[i] = last_row;
            } else {
                mine.unlisted.push_back(i);
            }
        }
    }

    // The rows named, into `named` by the entries' ids; those the lists lack are read by
    // `read_one` (each id once) and given to their entries. The failure of such a read when one
    // fails.
    template <class ReadOne>
    HostResult<void> put_together(const std::vector<TimeEntry>& entries, std::unordered_map<std::string, Row>& named,
                                  std::vector<const Row*>& of_entry, ReadOne&& read_one) {
        std::unordered_map<std::string_view, const Row*> read;
        for (Slice& slice : slices_) {
            for (const auto& [id, row] : slice.met) {
                if (row != nullptr) {
                    named.try_emplace(std::string(id), *row);
                } else if (!read.count(id)) {
                    auto got = read_one(std::string(id));
                    if (!got) return ::rerud::base::unexpected(got.error());
                    read.emplace(id, *got ? &named.emplace(std::string(id), std::move(**got)).first->second : nullptr);
                }
            }
        }
        for (const Slice& slice : slices_) {
            for (const std::size_t i : slice.unlisted) of_entry[i] = read.at(std::string_view(*id_of_(entries[i])));
        }
        return {};
    }

private:
    struct Slice {
        std::unordered_map<std::string_view, const Row*> met;
        std::vector<std::size_t> unlisted;
    };
    const std::unordered_map<std::string, Row>& listed_;
    IdOf id_of_;
    std::vector<Slice> slices_;
};

const std::optional<std::string>& project_id_of(const TimeEntry& entry) { return entry.project_id; }
const std::optional<std::string>& client_id_of(const TimeEntry& entry) { return entry.client_id; }

// The catalog of many entries out of the lists, looked up on up to `threads` threads; false
// when a row the lists lack fails its own read (logged, repair marked).
bool listed_catalog(SuiteSync& sync, const std::vector<TimeEntry>& entries, const CatalogLists& lists, unsigned threads,
                    Catalog& catalog) {
    catalog.project_of_entry.assign(entries.size(), nullptr);
    catalog.client_of_entry.assign(entries.size(), nullptr);
    ListedRows<Project> projects(lists.projects, &project_id_of, threads);
    ListedRows<Client> clients(lists.clients, &client_id_of, threads);
    ::rerud::base::parallel::run_sliced(entries.size(), threads, sync.options().entries_per_node_thread,
                                        [&](std::size_t slice, std::size_t begin, std::size_t end) {
                                            projects.look_up(slice, entries, begin, end, catalog.project_of_entry);
                                            clients.look_up(slice, entries, begin, end, catalog.client_of_entry);
                                        });
    if (auto put = projects.put_together(entries, catalog.projects, catalog.project_of_entry,
                                         [&](const std::string& id) { return sync.host().project(id); });
        !put) {
        catalog_fetch_failed(sync, "project", put.error().message);
        return false;
    }
    if (auto put = clients.put_together(entries, catalog.clients, catalog.client_of_entry,
                                        [&](const std::string& id) { return sync.host().client(id); });
        !put) {
        catalog_fetch_failed(sync, "client", put.error().message);
        return false;
    }
    return true;
}

// The catalog of the entries, looked up in `lists` when given; without them, many entries
// read the lists themselves (most projects are named), a few read each id on its own. With
// the lists, many entries are looked up on up to `threads` threads, each taking as many as
// `entries_per_node_thread` at the least.
std::optional<Catalog> load_catalog(SuiteSync& sync, const std::vector<TimeEntry>& entries, const CatalogLists* lists,
                                    unsigned threads = 1) {
    Catalog catalog;
    if (lists == nullptr && entries.size() >= kCompareStoredFrom) {
        catalog.read_lists = read_catalog_lists(sync);
        if (!catalog.read_lists) return std::nullopt;
        lists = &*catalog.read_lists;
    }
    if (lists != nullptr && threads > 1 && entries.size() >= 2 * sync.options().entries_per_node_thread) {
        if (!listed_catalog(sync, entries, *lists, threads, catalog)) return std::nullopt;
        // Moved, not copied: the maps hand over their rows, and the pointers to them stay good.
        return std::optional<Catalog>(std::move(catalog));
    }
    auto project_of = [&](const std::string& id) {
        return listed_or_read(lists != nullptr ? &lists->projects : nullptr, id,
                              [&](const std::string& one) { return sync.host().project(one); });
    };
    auto client_of = [&](const std::string& id) {
        return listed_or_read(lists != nullptr ? &lists->clients : nullptr, id,
                              [&](const std::string& one) { return sync.host().client(one); });
    };
    AskedRows<Project> projects(catalog.projects);
    AskedRows<Client> clients(catalog.clients);
    catalog.project_of_entry.reserve(entries.size());
    catalog.client_of_entry.reserve(entries.size());
    for (const TimeEntry& entry : entries) {
        auto project = projects.get(entry.project_id, project_of);
        if (!project) {
            catalog_fetch_failed(sync, "project", project.error().message);
            return std::nullopt;
        }
        auto client = clients.get(entry.client_id, client_of);
        if (!client) {
            catalog_fetch_failed(sync, "client", client.error().message);
            return std::nullopt;
        }
        catalog.project_of_entry.push_back(*project);
        catalog.client_of_entry.push_back(*client);
    }
    // Moved, not copied: the maps hand over their rows, and the pointers to them stay good.
    return std::optional<Catalog>(std::move(catalog));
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
    const std::optional<graph::Urn> wanted = wanted_engagement(engagement_id);
    auto touching = RERUD_TRY(graph::core_store::edges_touching(reader, from, std::vector{graph::EdgeType::For}));
    std::vector<graph::GraphEdge> edges;
    edges.reserve(touching.size());
    for (auto& edge : touching) edges.push_back(std::move(edge.edge));
    const EngagementEdgeChanges changes = engagement_edge_changes(from, wanted, std::move(edges));
    for (const graph::GraphEdge& edge : changes.remove) RERUD_TRY(core.remove_edge(edge.fromUrn, edge.toUrn, edge.type));
    if (changes.add) {
        RERUD_TRY(core.add_edge(graph::GraphEdge::make(from, *wanted, graph::EdgeType::For, graph::SuiteApp::rure,
                                                       now.to_sys())));
    }
    return changes.add || !changes.remove.empty();
}

namespace {

// From this many usable cores on, a repair reads the stored nodes, their edges and the app's
// entries each in two halves side by side (seven threads with the catalog's uplift); on fewer,
// the halves would only take turns with the other reads.
constexpr unsigned kHalvesFromCores = 4;

// The engagements of the linked projects, each read once (a failed read counts as none, as it
// does for one node).
EngagementsById load_engagements(graph::GraphReader* reader, const std::unordered_map<std::string, Project>& projects) {
    EngagementsById engagements;
    if (reader == nullptr) return engagements;
    // All of them in one query; when the list cannot be read, each on its own.
    GraphRowsById<graph::Engagement> rows(*reader, &graph::core_store::engagement, &all_engagements, true);
    for (const auto& [id, project] : projects) {
        if (!has_text(project.kg_engagement_id) || engagements.count(*project.kg_engagement_id)) continue;
        auto engagement = rows.get(*project.kg_engagement_id);
        if (engagement && *engagement) engagements.emplace(*project.kg_engagement_id, std::move(**engagement));
    }
    return engagements;
}

// The quick check's record of a full pass over these entries and stored nodes, with every
// project and client of the app store (not only those the entries name: no entry is looked
// at) and the engagements those projects name; none when the figures cannot tell their
// defaults.
std::shared_ptr<UnchangedRepair> unchanged_record(const SuiteSync& sync, const Digest& entries,
                                                  const StoredNodes& stored, const CatalogLists& lists,
                                                  const EngagementsById& engagements) {
    auto defaults = sync.figures().defaults_key();
    if (!defaults) return nullptr;
    auto record = std::make_shared<UnchangedRepair>();
    record->entries = entries;
    record->nodes = stored.digest();
    record->projects.insert(lists.projects.begin(), lists.projects.end());
    record->clients.insert(lists.clients.begin(), lists.clients.end());
    for (const auto& [id, engagement] : engagements) {
        record->engagements.emplace(id, std::tuple(engagement.defaultHourlyRate, engagement.currencyCode));
    }
    record->defaults = std::move(*defaults);
    return record;
}

// The record of the catalog rows a full repair built its entries' nodes from; none when the
// figures cannot tell their defaults.
std::shared_ptr<UpliftedCatalog> uplifted_catalog(const SuiteSync& sync, const Catalog& catalog) {
    auto defaults = sync.figures().defaults_key();
    if (!defaults) return nullptr;
    auto record = std::make_shared<UpliftedCatalog>();
    for (const auto& [id, client] : catalog.clients) record->clients.emplace(core::text::ascii_lower(client.id), client);
    for (const auto& [id, project] : catalog.projects) {
        record->projects.emplace(core::text::ascii_lower(project.id), project);
    }
    record->defaults = std::move(*defaults);
    return record;
}

// The entries' `for` edges, read on a thread of their own while a repair reads its entries
// and compares their nodes: the comparison asks whether they are read without waiting for them,
// and waits only where it cannot go on without them. None when the read failed.
class EdgesBeside {
public:
    template <class Read>
    explicit EdgesBeside(Read read) {
        try {
            thread_ = std::thread([this, read] {
                edges_ = read();
                done_.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            edges_ = read();
            done_.store(true, std::memory_order_release);
        }
    }
    ~EdgesBeside() { wait(); }
    EdgesBeside(const EdgesBeside&) = delete;
    EdgesBeside& operator=(const EdgesBeside&) = delete;

    bool ready() const { return done_.load(std::memory_order_acquire); }
    // The edges when read already, without waiting: null before, and when the read failed.
    // Several threads may ask at once.
    const EntryForEdges* if_ready() const { return ready() && edges_ ? &*edges_ : nullptr; }
    const EntryForEdges* get() {
        wait();
        return edges_ ? &*edges_ : nullptr;
    }

private:
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

    std::optional<EntryForEdges> edges_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// What a full pass read of the app store and the graph beside its read of the entries, once the
// catalog's uplift had written its links: every project and client (none when either read
// failed: the pass then reads them again, and reports what fails) and the engagements of every
// listed project (none when the graph could not be read for them).
struct PreparedCatalog {
    std::optional<CatalogLists> lists;
    std::optional<EngagementsById> engagements;
};

// Every project and client, read beside the entries; a failed read gives none and is left to
// the pass, which reads them again and reports it.
void prepare_catalog(SuiteSync& sync, PreparedCatalog& prepared) {
    prepared.lists = read_catalog_lists(sync, false);
    if (!prepared.lists) return;
    graph::GraphReader reader = graph::GraphReader::open(sync.container());
    if (reader.core() != nullptr) prepared.engagements = load_engagements(&reader, prepared.lists->projects);
}

// The engagements of the catalog's projects: those read with the lists, and those of projects
// the lists did not hold (read on their own, as rows made since), read now.
EngagementsById catalog_engagements(graph::GraphReader* reader, const Catalog& catalog, const CatalogLists& lists,
                                    EngagementsById listed) {
    std::unordered_map<std::string, Project> unlisted;
    for (const auto& [id, project] : catalog.projects) {
        if (!lists.projects.count(core::text::ascii_lower(id))) unlisted.emplace(id, project);
    }
    if (unlisted.empty()) return listed;
    for (auto& [id, engagement] : load_engagements(reader, unlisted)) listed.emplace(id, std::move(engagement));
    return listed;
}

// The uplift of the entries. `stored` holds the app's stored time-entry nodes read up front (a
// full pass) and gets the URNs the entries gave marked; without it (or without a usable reader,
// which then drops it) each node is read on its own. With the stored nodes, `entries_digest`
// lets the pass skip a comparison whose record the service keeps, and `unchanged` gets the
// record of a comparison that found every node as its entry gives it. `for_edges`, the entries'
// `for` edges being read beside the pass, spares a repair the transaction of each unchanged node
// whose edges need no change. `prepared`, when given, holds the catalog's lists (and their
// engagements) read already.
// False when a stopping service cut the pass short.
bool sync_entries(SuiteSync& sync, const std::vector<TimeEntry>& entries, bool full, std::optional<StoredNodes>& stored,
                  const Digest* entries_digest = nullptr, std::shared_ptr<UnchangedRepair>* unchanged = nullptr,
                  EdgesBeside* for_edges = nullptr, PreparedCatalog* prepared = nullptr) {
    if (!full && entries.empty()) return true;
    auto projection = sync.projection_writer();
    if (!projection) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: ProjectionStore init failed: {}", projection.error().to_string());
        return true;
    }
    const UtcDateTime now = UtcDateTime::now();
    // A repair that may skip its comparison (below) reads every project and client first: the
    // quick check's record holds them all, and the entries' catalog is then looked up in them.
    std::optional<CatalogLists> lists;
    std::optional<EngagementsById> listed_engagements;
    if (prepared != nullptr && prepared->lists) {
        lists = std::move(prepared->lists);
        listed_engagements = std::move(prepared->engagements);
    }
    std::optional<Catalog> catalog;
    if (stored && entries_digest != nullptr) {
        if (!lists) lists = read_catalog_lists(sync);
        if (!lists) return true;
    } else {
        catalog = load_catalog(sync, entries, lists ? &*lists : nullptr, plan_threads());
        if (!catalog) return true;
    }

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
    // The first uplift into a graph that holds no node of the app's entries writes every entry:
    // its runs may hold the locks longer.
    const bool first_uplift = repair_mode && known != nullptr && known->keeps_texts() && known->size() == 0;
    EntryWrites writes(sync, **projection, core, reader && core, now,
                       first_uplift ? sync.options().first_uplift_lock_hold : sync.options().writer_lock_hold);

    // Nodes compared with the stored ones read up front need no reader, so several threads
    // can compute them; engagements are then read once beforehand: those of every project when
    // the lists were read (the quick check's record holds them, and they answer the entries'
    // projects too), else those of the entries' projects.
    EngagementsById engagements;
    bool engagements_read = false;
    std::shared_ptr<UnchangedRepair> record;
    if (known != nullptr && lists && !repair_mode && reader && core) {
        engagements = listed_engagements ? std::move(*listed_engagements) : load_engagements(reader_ptr, lists->projects);
        engagements_read = true;
        record = unchanged_record(sync, *entries_digest, *known, *lists, engagements);
        // The same entries, catalog and defaults as a pass that found every stored node as it
        // should be, and the same stored nodes: this pass would find the same.
        if (record && sync.unchanged_repair() && *sync.unchanged_repair() == *record) {
            known->mark_all_seen();
            if (unchanged != nullptr) *unchanged = sync.unchanged_repair();
            return true;
        }
    }
    if (!catalog) {
        catalog = load_catalog(sync, entries, &*lists, plan_threads());
        if (!catalog) return true;
    }
    if (known != nullptr && !engagements_read) {
        engagements = lists && listed_engagements
                          ? catalog_engagements(reader_ptr, *catalog, *lists, std::move(*listed_engagements))
                          : load_engagements(reader_ptr, catalog->projects);
    } else if (known != nullptr) {
        // The quick check read the engagements of the listed projects alone: those of projects the
        // lists did not hold (read on their own, as rows made since) join them.
        engagements = catalog_engagements(reader_ptr, *catalog, *lists, std::move(engagements));
    }
    // Only the digest was read, in the hope of the above: the nodes themselves now.
    if (known != nullptr && !known->keeps_texts()) {
        stored = StoredNodes::read(*reader_ptr, StoredNodes::Keep::TextsAndDigest);
        known = stored ? &*stored : nullptr;
        if (record && known != nullptr) {
            record->nodes = known->digest();
        } else {
            record.reset();
        }
    }
    // A repair looks at the `for` edges of every entry whose node is unchanged: with them read
    // beside the pass, only those that need a change go to the writes, which read them again.
    // Once they are read, the threads that plan a block look at them; a block with unchanged
    // entries planned before that waits for them, and the blocks after it wait for it.
    if (!repair_mode || known == nullptr) for_edges = nullptr;
    const unsigned threads = known != nullptr ? plan_threads() : 1;
    // The URN text of every entry node, the look-up key of the stored nodes.
    const std::string urn_prefix = entry_urn("").to_string();
    // A thread's buffers and places, kept between its entries: the texts of the entry's node,
    // its URN text, and where the stored nodes and the edges are likely to hold the next entry.
    struct PlanPlace {
        NodeTexts texts;
        std::string urn_text;
        std::size_t next_node = StoredNodes::npos;
        std::size_t next_edges = StoredNodes::npos;
    };
    // What a block's entries give the writes: the planned entries, and the unchanged ones whose
    // edges are yet to be looked at (planned before the edges were read), each in the entries'
    // order.
    struct Block {
        std::vector<Planned> planned;
        std::vector<std::size_t> unchanged;
    };
    // The engagement the entry's `for` edge should point at: its project's.
    auto engagement_of = [](const Project* project) -> const std::optional<std::string>& {
        static const std::optional<std::string> no_engagement;
        return project != nullptr ? project->kg_engagement_id : no_engagement;
    };
    auto plan = [&](std::size_t at, Block& out, PlanPlace& place) {
        NodeTexts& texts = place.texts;
        std::string& urn_text = place.urn_text;
        const TimeEntry& entry = entries[at];
        const Project* project = catalog->project_of_entry[at];
        const Client* client = catalog->client_of_entry[at];
        if (known == nullptr) {
            auto node = time_entry_node(sync, entry, project, client, now, reader_ptr);
            if (!node) return;
            ExistingNode existing = existing_node(reader_ptr, node->urn);
            const bool same = existing.state == ExistingNode::State::Present && same_content(*existing.node, *node);
            if (same && !repair_mode) return;
            out.planned.push_back({&entry, project, same ? std::nullopt : std::move(node), existing.state});
            return;
        }
        // Compared as texts: only a node that differs is built.
        if (!write_node_texts(sync, entry, project, client, now, engagements, texts)) return;
        urn_text.assign(urn_prefix).append(entry.id);
        const std::size_t stored_at = known->find(urn_text, place.next_node);
        if (stored_at != StoredNodes::npos) place.next_node = stored_at + 1;
        if (stored_at == StoredNodes::npos) {
            out.planned.push_back({&entry, project, node_from_texts(entry, texts, now), ExistingNode::State::Absent});
            return;
        }
        known->mark_seen(stored_at);
        const bool same = known->same_as(stored_at, texts);
        if (same && !repair_mode) return;
        if (same && for_edges != nullptr) {
            // Edges read already are looked at here, beside the other threads' entries.
            if (const EntryForEdges* edges = for_edges->if_ready()) {
                if (edges->aligned(entry.id, engagement_of(project), place.next_edges)) return;
                out.planned.push_back({&entry, project, std::nullopt, ExistingNode::State::Present});
                return;
            }
            out.unchanged.push_back(at);
            return;
        }
        // A stored row that does not read as a node is written again as one that could not be read.
        out.planned.push_back({&entry, project, same ? std::nullopt : std::optional(node_from_texts(entry, texts, now)),
                               known->readable(stored_at) ? ExistingNode::State::Present
                                                          : ExistingNode::State::Unreadable});
    };

    bool stopped = false;
    bool wrote = false;
    // Writes a block, its unchanged entries whose edges need a change among its planned ones in
    // the entries' order; false when a stopping service cut the writes short.
    std::vector<Planned> merged;
    PlanPlace edges_place;
    auto write_block = [&](Block& block, const EntryForEdges* edges) {
        merged.clear();
        auto next = block.planned.begin();
        for (const std::size_t at : block.unchanged) {
            const TimeEntry& entry = entries[at];
            // The planned entries point into `entries`: their order is that of the pointers.
            for (; next != block.planned.end() && next->entry < &entry; ++next) merged.push_back(std::move(*next));
            const Project* project = catalog->project_of_entry[at];
            if (edges != nullptr && edges->aligned(entry.id, engagement_of(project), edges_place.next_edges)) continue;
            merged.push_back({&entry, project, std::nullopt, ExistingNode::State::Present});
        }
        for (; next != block.planned.end(); ++next) merged.push_back(std::move(*next));
        wrote = wrote || !merged.empty();
        // A stopping service leaves the rest to the repair of its next start.
        return writes.write(merged);
    };
    std::vector<Block> slices;
    std::deque<Block> waiting;
    // Writes the waiting blocks in order: those that hold unchanged entries once the edges are
    // read (with `wait` the pass waits for them), the others at once.
    auto write_waiting = [&](bool wait) {
        for (; !waiting.empty() && !stopped; waiting.pop_front()) {
            const bool needs_edges = for_edges != nullptr && !waiting.front().unchanged.empty();
            if (needs_edges && !wait && !for_edges->ready()) return;
            if (!write_block(waiting.front(), needs_edges ? for_edges->get() : nullptr)) stopped = true;
        }
    };
    const std::size_t block_size = std::max(kPlanBlock, threads * sync.options().entries_per_node_thread);
    for (std::size_t first = 0; first < entries.size() && !stopped; first += block_size) {
        if (sync.stopping()) {
            stopped = true;
            break;
        }
        const std::size_t count = std::min(block_size, entries.size() - first);
        slices.assign(threads, {});
        ::rerud::base::parallel::run_sliced(
            count, threads, sync.options().entries_per_node_thread,
            [&](std::size_t slice, std::size_t begin, std::size_t end) {
                PlanPlace place;
                // The nodes were written in the entries' order: a slice's first entry most
                // likely has the node of its own place.
                place.next_node = first + begin;
                for (std::size_t i = begin; i < end; ++i) plan(first + i, slices[slice], place);
            });
        // The slices hold consecutive entries: together they keep the entries' order.
        Block& block = waiting.emplace_back();
        for (Block& slice : slices) {
            std::move(slice.planned.begin(), slice.planned.end(), std::back_inserter(block.planned));
            block.unchanged.insert(block.unchanged.end(), slice.unchanged.begin(), slice.unchanged.end());
        }
        write_waiting(false);
    }
    // The blocks planned before the edges were read.
    write_waiting(true);
    if (wrote) record.reset();
    if (stopped) sync.mark_repair_needed();
    if (repair_mode && writes.edges_ok() && !stopped) {
        sync.set_uplift_complete(true);
        sync.uplifted_catalog() = uplifted_catalog(sync, *catalog);
    }
    if (writes.changed()) sync.change_bus().post();
    if (unchanged != nullptr && !stopped && !writes.changed() && writes.edges_ok()) *unchanged = std::move(record);
    return !stopped;
}

}  // namespace

void sync_time_entries_to_projection(SuiteSync& sync, std::vector<TimeEntry> entries, bool full) {
    std::optional<StoredNodes> stored;
    // Many entries (those of a changed client or project) are compared with the stored nodes
    // read in one query, on several threads, instead of each node read on its own.
    if (entries.size() >= kCompareStoredFrom) {
        // The writers first, so that the reader finds the databases they may create.
        (void)sync.core_writer();
        (void)sync.projection_writer();
        graph::GraphReader reader = graph::GraphReader::open(sync.container());
        stored = StoredNodes::read(reader, StoredNodes::Keep::Texts);
    }
    (void)sync_entries(sync, entries, full, stored);
}

namespace {

// The projection file's mark now, on the connection the previous record kept while that still
// has the file open, else on a new one; none when the file cannot be marked.
UnchangedRepair::ProjectionMark projection_mark(const std::filesystem::path& container,
                                                const UnchangedRepair* previous) {
    if (previous != nullptr && previous->projection.kept) {
        if (auto mark = previous->projection.kept->mark()) return {previous->projection.kept, mark};
    }
    auto opened =
        graph::db::KeptVersion::open(graph::RerudContainer::projection_path(container, graph::SuiteApp::rure));
    if (!opened) return {};
    auto kept = std::make_shared<graph::db::KeptVersion>(std::move(opened).value());
    auto mark = kept->mark();
    if (!mark) return {};
    return {std::move(kept), mark};
}

// Rows holding one of these URNs as bytes are taken as holding it as a text: a row with no node
// under the text becomes that node, and one beside such a node (the pass wrote it, or it was
// there) goes. The graph's reader then finds the entry's node, and the next repair finds it once.
void take_urns_as_text(SuiteSync& sync, const std::vector<std::string>& urns) {
    auto projection = sync.projection_writer();
    if (!projection) {
        time_entries_log()->warn("Rerud uplift: timeentry URNs stored as bytes not mended: {}",
                                 projection.error().to_string());
        return;
    }
    auto locked = (*projection)->lock_conn();
    if (!locked) {
        time_entries_log()->warn("Rerud uplift: timeentry URNs stored as bytes not mended: {}",
                                 locked.error().to_string());
        return;
    }
    auto op = [&](::rerud::sqlite::Connection& conn) -> graph::VoidResult {
        for (const std::string& urn : urns) {
            const ::rerud::sqlite::Value bytes(::rerud::sqlite::Value::Blob(urn.begin(), urn.end()));
            RERUD_TRY(conn.execute("UPDATE OR IGNORE nodes SET urn = CAST(urn AS TEXT) WHERE urn = ?1", {bytes}));
            RERUD_TRY(conn.execute("DELETE FROM nodes WHERE urn = ?1", {bytes}));
        }
        return {};
    };
    if (auto mended = graph::core_store::run_immediate_transaction(locked->get(), op); !mended) {
        time_entries_log()->warn("Rerud uplift: timeentry URNs stored as bytes not mended: {}",
                                 mended.error().to_string());
        return;
    }
    time_entries_log()->info("Rerud uplift: {} timeentry URN(s) stored as bytes taken as text", urns.size());
    sync.change_bus().post();
}

// Whether the store moved aside at a start is still beside the fresh one. A file that cannot be
// looked at counts as there.
bool moved_aside_store_kept(const SuiteSync& sync) {
    const auto& moved = sync.options().moved_aside_store;
    if (!moved) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(*moved, ec).type() != std::filesystem::file_type::not_found;
}

}  // namespace

void repair_time_entries(SuiteSync& sync, const std::function<void()>& before_entries) {
    {
        std::lock_guard<std::mutex> guard(sync.deleted_entries().mutex);
        sync.deleted_entries().ids.clear();
    }
    // The graph's stored nodes are read on a thread of their own while the app store gives its
    // entries. The writers come first, so that the reader finds the databases they may create.
    (void)sync.core_writer();
    (void)sync.projection_writer();
    std::optional<StoredNodes> known;
    // After a pass that found every node as it should be, another most likely does too: then
    // the digest of the stored nodes is enough, and only a change makes the pass read them. A
    // graph not known complete is compared in full and keeps no record: no digest then.
    const bool repairing = !sync.uplift_complete();
    const auto keep = repairing                  ? StoredNodes::Keep::Texts
                      : sync.unchanged_repair() ? StoredNodes::Keep::Digest
                                                : StoredNodes::Keep::TextsAndDigest;
    const unsigned cores = rerud::base::parallel::usable_cores();
    const bool in_halves = cores >= kHalvesFromCores;
    // The projection as it is before its nodes are read. A pass recorded for the quick check
    // keeps the mark: the next repair reads the stored nodes only when the file is no longer
    // marked the same.
    const std::shared_ptr<UnchangedRepair> previous = sync.unchanged_repair();
    UnchangedRepair::ProjectionMark before;
    if (!repairing) before = projection_mark(sync.container(), previous.get());
    const bool nodes_as_recorded = keep == StoredNodes::Keep::Digest && before.same_as(previous->projection);
    // Without the stored nodes to read, the entries have the second core to themselves.
    const bool entries_in_halves = in_halves || (nodes_as_recorded && cores > 1);
    auto read_known = [&known, keep, in_halves, nodes_as_recorded, &previous, container = sync.container()] {
        if (nodes_as_recorded) {
            known = StoredNodes::of_digest(previous->nodes);
            return;
        }
        try {
            graph::GraphReader reader = graph::GraphReader::open(container);
            known = StoredNodes::read(reader, keep, in_halves);
        } catch (const std::exception& e) {
            time_entries_log()->warn("Rerud uplift: reading timeentry nodes failed: {}", e.what());
            known.reset();
        }
    };
    // A repair after a start looks at the `for` edges of every entry: they are read on a thread
    // of their own (in two halves on two, with cores to spare). A failed read leaves every entry
    // to the writes, whose own reads report what fails.
    auto read_edges = [in_halves, container = sync.container()]() -> std::optional<EntryForEdges> {
        try {
            graph::GraphReader reader = graph::GraphReader::open(container);
            if (reader.core() == nullptr) return std::nullopt;
            const std::filesystem::path path = graph::RerudContainer::core_path(container);
            if (auto read = EntryForEdges::read(*reader.core(), in_halves ? &path : nullptr)) {
                return std::move(read).value();
            }
        } catch (const std::exception&) {
        }
        return std::nullopt;
    };
    // Only a repair reads them; the pass waits for them only once it has compared what it can.
    std::optional<EdgesBeside> for_edges;
    if (repairing) for_edges.emplace(read_edges);
    // Only a pass over a graph known complete may skip its comparison (and keep a record of it
    // for the next): the digest of the entries is taken for that one alone.
    decltype(sync.host().finished_entry_nodes(in_halves)) entries;
    Digest digest{};
    PreparedCatalog prepared;
    ::rerud::base::parallel::run_beside(
        [&] {
            // The catalog's uplift writes no entry, only the links of clients and projects, which
            // the entries' read leaves out: the two go side by side, the uplift on this thread
            // as before, followed by every project and client (which then hold its links) and
            // their engagements while the entries are still read.
            const auto read_entries = [&] { entries = sync.host().finished_entry_nodes(entries_in_halves); };
            const auto uplift_catalog = [&] {
                if (before_entries) before_entries();
                prepare_catalog(sync, prepared);
            };
            ::rerud::base::parallel::run_beside(uplift_catalog, read_entries);
            if (entries && !repairing) digest = entries_digest(*entries);
        },
        read_known);
    if (!entries) {
        sync.mark_repair_needed();
        time_entries_log()->error("Rerud uplift: syncTimeEntriesToProjection — fetch failed: {}", entries.error().message);
        return;
    }
    std::shared_ptr<UnchangedRepair> unchanged;
    const bool finished =
        sync_entries(sync, *entries, true, known, repairing ? nullptr : &digest, &unchanged,
                     for_edges ? &*for_edges : nullptr, &prepared);
    // An app store without finished entries removes nothing; a stopping service checks nothing.
    if (entries->empty() || !finished || sync.stopping()) return;

    // The nodes read before the pass that no finished entry gave: the pass wrote only nodes of
    // finished entries. Only the app's own time-entry nodes count: a row of the type under
    // another URN (another app's, another kind's, or none) is no node of an entry, neither to
    // remove nor to keep the quick check off.
    std::vector<std::string> unseen;
    // The entry URNs that rows hold as bytes (as another app may write them).
    std::vector<std::string> urns_as_bytes;
    if (known) {
        // Those of finished entries were marked by the pass.
        for (std::size_t i = 0; i < known->size(); ++i) {
            if (known->urn_as_bytes(i) && graph::text::is_valid_utf8(known->urn(i)) && entry_id_of(known->urn(i))) {
                urns_as_bytes.emplace_back(known->urn(i));
            }
            if (!known->seen(i) && entry_id_of(known->urn(i))) unseen.emplace_back(known->urn(i));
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
            std::string urn = node.urn.to_string();
            if (entry_id_of(urn) && !ids.count(node.urn.id)) unseen.push_back(std::move(urn));
        }
    }
    // The entries and the stored nodes hold tens of megabytes each, given back side by side.
    ::rerud::base::parallel::run_beside([&] { std::vector<TimeEntry>().swap(*entries); },
                                        [&] {
                                            known.reset();
                                            for_edges.reset();
                                        });
    // A pass that found no node to write and no stored node without its entry is kept for the
    // quick check of the next.
    if (unchanged && before.mark) unchanged->projection = std::move(before);
    sync.unchanged_repair() = unseen.empty() && urns_as_bytes.empty() ? std::move(unchanged) : nullptr;
    if (!urns_as_bytes.empty()) take_urns_as_text(sync, urns_as_bytes);
    if (!unseen.empty() && moved_aside_store_kept(sync)) {
        time_entries_log()->info("Rerud uplift: {} timeentry node(s) without their entry kept while {} is there",
                                 unseen.size(), sync.options().moved_aside_store->string());
        return;
    }
    std::vector<std::string> orphans;
    for (const std::string& text : unseen) {
        std::string id(*entry_id_of(text));
        auto entry = sync.host().entry(id);
        if (entry && !*entry) orphans.push_back(std::move(id));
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
