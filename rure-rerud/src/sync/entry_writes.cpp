#include "entry_writes.hpp"

#include <algorithm>
#include <limits>
#include <thread>

#include <rerud/base/log.hpp>
#include <rerud/base/parallel.hpp>
#include <rerud/graph/db.hpp>
#include <rerud/sqlite/value.hpp>

#include "failures.hpp"

namespace rure::rerud::sync::time_entries {

namespace graph = ::rerud::graph;

namespace {

auto entry_writes_log() { return ::rerud::base::log::get("rure_rerud::sync::time_entries"); }

using Clock = std::chrono::steady_clock;

// Entries of the first run; later runs are sized after the time the previous run held its
// locks, never below the smallest run.
constexpr std::size_t kFirstRun = 256;
constexpr std::size_t kSmallestRun = 32;

const std::optional<std::string>& engagement_of(const Project* project) {
    static const std::optional<std::string> none;
    return project != nullptr ? project->kg_engagement_id : none;
}

}  // namespace

std::optional<graph::Urn> wanted_engagement(const std::optional<std::string>& engagement_id) {
    // An empty id names no engagement: the entry then keeps no edge to one.
    if (!has_text(engagement_id)) return std::nullopt;
    return graph::Urn(graph::SuiteApp::core, "engagement", *engagement_id);
}

namespace {

// Calls `stray` with each edge from the entry to an engagement other than the wanted one (to
// any engagement when none is wanted); true when an edge to the wanted one was found.
template <class Edges, class Stray>
bool scan_engagement_edges(const graph::Urn& from, const std::optional<graph::Urn>& wanted, Edges& for_edges,
                           Stray stray) {
    bool found = false;
    for (auto& edge : for_edges) {
        if (!(edge.fromUrn == from) || edge.toUrn.type != "engagement") continue;
        if (wanted && edge.toUrn == *wanted) {
            found = true;
            continue;
        }
        stray(edge);
    }
    return found;
}

}  // namespace

EngagementEdgeChanges engagement_edge_changes(const graph::Urn& from, const std::optional<graph::Urn>& wanted,
                                              std::vector<graph::GraphEdge> for_edges) {
    EngagementEdgeChanges changes;
    const bool found = scan_engagement_edges(from, wanted, for_edges,
                                             [&](graph::GraphEdge& edge) { changes.remove.push_back(std::move(edge)); });
    changes.add = wanted && !found;
    return changes;
}

namespace {

// The `for` edges that may leave a time-entry node: every entry URN starts with the prefix,
// and '0' follows '/', which ends it. One pass over the table in its own order: the entries'
// edges are most of it, and a walk through the index on fromUrn would look each row up in the
// table. The edges of one entry, written together, mostly come one after the other; those that
// do not are counted together by the index. With one of the conditions below, those of either
// half of the rowids (?4: the last rowid of the lower half).
//
// The condition on the type leaves only rows whose type is the text "for", which is then not
// read again. A row in the store's written form is checked from these values; one in any other
// form is read again whole, by its rowid, and checked as the write's own read checks it.
constexpr std::string_view kEntryEdges =
    "SELECT rowid, fromUrn, toUrn, createdBy, createdAt, id, propsJSON FROM edges "
    "WHERE +fromUrn >= ?1 AND +fromUrn < ?2 AND +type = ?3";
constexpr std::string_view kEdgeAt =
    "SELECT id, fromUrn, toUrn, type, propsJSON, createdBy, createdAt FROM edges WHERE rowid = ?1";
constexpr std::string_view kLowerEdges = " AND rowid <= ?4";
constexpr std::string_view kUpperEdges = " AND rowid > ?4";

// The prefix of every entry URN.
const std::string& entry_prefix() {
    static const std::string prefix = entry_urn("").to_string();
    return prefix;
}

// The statement of `text` with the range of entry URNs and the edge type bound.
graph::Result<::rerud::sqlite::Statement> entry_edges(::rerud::sqlite::Connection& core, const std::string& text) {
    std::string beyond = entry_prefix();
    beyond.back() = static_cast<char>(beyond.back() + 1);
    auto stmt = RERUD_TRY(core.prepare(text));
    RERUD_TRY(stmt.bind(1, entry_prefix()));
    RERUD_TRY(stmt.bind(2, beyond));
    RERUD_TRY(stmt.bind(3, std::string(graph::edge_type_name(graph::EdgeType::For))));
    return stmt;
}

// The largest rowid of the edges (about how many rows there are, without a count); 0 for none.
std::int64_t largest_rowid(::rerud::sqlite::Connection& core) {
    auto top = core.query_int("SELECT max(rowid) FROM edges");
    return top && *top ? **top : 0;
}

// How far `top` lies above `bottom`, for the room of the rows between them: so many rows are
// never room asked for.
std::int64_t rowid_distance(std::int64_t bottom, std::int64_t top) {
    const std::uint64_t distance = ::rerud::sqlite::RowidRange{bottom, top}.distance();
    return static_cast<std::int64_t>(std::min<std::uint64_t>(distance, std::numeric_limits<std::int64_t>::max() - 1));
}

}  // namespace

void EntryForEdges::reserve_for_rows(std::int64_t rows) {
    // Room for as many entries as rows, with texts of an entry id and an engagement URN each:
    // the texts then grow without being copied over and over. Room never filled costs no memory.
    constexpr std::int64_t kMostRows = std::int64_t{1} << 22;
    constexpr std::size_t kTextsPerRow = 96;
    rows = std::clamp<std::int64_t>(rows, 0, kMostRows);
    entries_.reserve(static_cast<std::size_t>(rows));
    texts_.reserve(static_cast<std::size_t>(rows) * kTextsPerRow);
}

graph::VoidResult EntryForEdges::read_rows(::rerud::sqlite::Connection& conn, ::rerud::sqlite::Statement& stmt,
                                           std::size_t prefix) {
    // The whole row of an edge in another form, prepared at the first such row.
    std::optional<::rerud::sqlite::Statement> whole;
    std::optional<graph::GraphEdge::Columns> whole_columns;
    const std::string_view type = graph::edge_type_name(graph::EdgeType::For);
    for (;;) {
        const bool row = RERUD_TRY(stmt.step());
        if (!row) return {};
        // Each value taken once: a read through the statement takes the connection's mutex.
        sqlite3_value* values[7];
        for (int i = 0; i < 7; ++i) values[i] = sqlite3_column_value(stmt.handle(), i);
        const int props = sqlite3_value_type(values[6]);
        std::optional<std::optional<graph::GraphEdge::RowView>> written;
        if (sqlite3_value_type(values[2]) == SQLITE_TEXT && sqlite3_value_type(values[3]) == SQLITE_TEXT &&
            sqlite3_value_type(values[4]) == SQLITE_TEXT && sqlite3_value_type(values[5]) == SQLITE_TEXT &&
            (props == SQLITE_TEXT || props == SQLITE_NULL)) {
            using ::rerud::sqlite::value_text;
            written = graph::GraphEdge::view_written(value_text(values[1]), value_text(values[2]), type,
                                                     value_text(values[3]), value_text(values[4]));
        }
        std::optional<graph::GraphEdge::RowView> edge;
        if (written) {
            edge = *written;
        } else {
            // Rows that do not read as edges are left out, as the write's own read leaves them out.
            if (!whole) {
                whole = RERUD_TRY(conn.prepare(kEdgeAt));
                whole_columns = graph::GraphEdge::Columns::of(*whole);
            }
            whole->reset();
            RERUD_TRY(whole->bind(1, static_cast<std::int64_t>(sqlite3_value_int64(values[0]))));
            if (!RERUD_TRY(whole->step())) continue;
            edge = RERUD_TRY(graph::GraphEdge::view_row_at(*whole, *whole_columns));
        }
        if (!edge || edge->to.type != "engagement") continue;
        // Only the entry id of the URN is kept: the range holds nothing but the prefix before it.
        const std::string_view id = edge->from_text.substr(prefix);
        if (!entries_.empty() && id_of(entries_.back()) == id) {
            ++entries_.back().engagements;
            continue;
        }
        entries_.push_back(Entry{texts_.size(), static_cast<std::uint32_t>(id.size()),
                                 static_cast<std::uint32_t>(edge->to_text.size()), 1});
        texts_.append(id).append(edge->to_text);
    }
}

graph::Result<EntryForEdges> EntryForEdges::read_halves(::rerud::sqlite::Connection& core,
                                                        ::rerud::sqlite::Connection& beside) {
    const auto range = RERUD_TRY(::rerud::sqlite::rowid_range(core, "edges"));
    EntryForEdges first;
    if (!range) {
        first.index();
        return first;  // no edge at all
    }
    const std::int64_t middle = range->middle();
    // The lower half's room holds the upper half's entries too, appended after it.
    first.reserve_for_rows(rowid_distance(range->bottom, range->top) + 1);
    EntryForEdges second;
    second.reserve_for_rows(rowid_distance(middle, range->top));
    graph::VoidResult first_read;
    graph::VoidResult second_read;
    const auto read_half = [](::rerud::sqlite::Connection& conn, std::string_view half, std::int64_t rowid,
                              EntryForEdges& edges) -> graph::VoidResult {
        auto stmt = RERUD_TRY(entry_edges(conn, std::string(kEntryEdges).append(half)));
        RERUD_TRY(stmt.bind(4, rowid));
        return edges.read_rows(conn, stmt, entry_prefix().size());
    };
    ::rerud::base::parallel::run_beside([&] { first_read = read_half(core, kLowerEdges, middle, first); },
                                        [&] { second_read = read_half(beside, kUpperEdges, middle, second); });
    RERUD_TRY(first_read);
    RERUD_TRY(second_read);
    // The halves in rowid order, as one pass reads them; the index counts together the edges of
    // an entry that the halves gave apart.
    const std::size_t shift = first.texts_.size();
    first.texts_.append(second.texts_);
    for (Entry entry : second.entries_) {
        entry.from += shift;
        first.entries_.push_back(entry);
    }
    first.index();
    return first;
}

::rerud::graph::Result<EntryForEdges> EntryForEdges::read(::rerud::sqlite::Connection& core,
                                                          const std::filesystem::path* path) {
    (void)graph::db::set_mmap_size(core, graph::db::kScanMmapBytes);  // advice: a failure only ignores it
    if (path != nullptr && ::rerud::base::parallel::usable_cores() > 1) {
        auto beside = RERUD_TRY(graph::db::begin_with_beside(core, *path, graph::db::kScanMmapBytes));
        if (beside) {
            auto edges = read_halves(core, *beside);
            (void)beside->execute_batch("COMMIT");
            (void)core.execute_batch("COMMIT");
            return edges;
        }
        (void)core.execute_batch("ROLLBACK");
    }
    auto stmt = RERUD_TRY(entry_edges(core, std::string(kEntryEdges)));
    EntryForEdges edges;
    edges.reserve_for_rows(largest_rowid(core));
    RERUD_TRY(edges.read_rows(core, stmt, entry_prefix().size()));
    edges.index();
    return edges;
}

void EntryForEdges::index() {
    // Edges of one entry that another order of the rows gave apart count together.
    index_.build(
        entries_.size(), [&](std::size_t i) { return id_of(entries_[i]); },
        [&](std::size_t earlier, std::size_t later) {
            entries_[earlier].engagements += entries_[later].engagements;
            return earlier;
        });
}

const EntryForEdges::Entry* EntryForEdges::find(std::string_view id, std::size_t& hint) const {
    const std::size_t at = index_.find(id, [&](std::size_t i) { return id_of(entries_[i]); }, hint);
    if (at == TextIndex::npos) return nullptr;
    hint = at + 1;
    return &entries_[at];
}

bool EntryForEdges::aligned(std::string_view entry_id, const std::optional<std::string>& engagement_id,
                            std::size_t& hint) const {
    const Entry* entry = find(entry_id, hint);
    // An empty id names no engagement: the entry then keeps no edge to one.
    if (!has_text(engagement_id)) return entry == nullptr;
    // Exactly one edge to an engagement, the wanted one (the two URN texts compared without
    // making the wanted one's: "rerud:core/engagement/" and the id).
    if (entry == nullptr || entry->engagements != 1) return false;
    static const std::string kind = graph::Urn(graph::SuiteApp::core, "engagement", "").to_string();
    const std::string_view to = to_of(*entry);
    return to.size() == kind.size() + engagement_id->size() && to.starts_with(kind) && to.ends_with(*engagement_id);
}

EntryWrites::EntryWrites(SuiteSync& sync, graph::ProjectionStore& projection, std::shared_ptr<graph::CoreStore> core,
                         bool align, UtcDateTime now, std::chrono::milliseconds hold)
    : sync_(sync),
      node_writes_(sync.container(), projection),
      core_(std::move(core)),
      align_(align && core_ != nullptr),
      now_(now),
      max_run_entries_(std::max<std::size_t>(1, sync.options().entries_per_write)),
      run_entries_(std::min(kFirstRun, max_run_entries_)),
      hold_(hold),
      gap_(sync.options().writer_lock_gap) {}

bool EntryWrites::write(std::span<const Planned> planned) {
    DeletedEntries& deleted = sync_.deleted_entries();
    std::vector<Item> items;
    std::size_t at = 0;
    while (at < planned.size()) {
        // Between two runs, while no lock is held: the copy takes place in the lock's gap.
        sync_.copy_back_logs();
        leave_free(catalog_free_since_);
        // A removal of entries waits for the run: it never sees a node of its entries written
        // after it ran, and the run never writes a node it removed.
        std::lock_guard<std::mutex> guard(deleted.mutex);
        if (sync_.stopping()) return false;
        items.clear();
        std::size_t end = at;
        while (end < planned.size() && items.size() < run_entries_) {
            const Planned& next = planned[end++];
            if (!deleted.ids.empty() && deleted.ids.count(next.entry->id)) continue;
            items.push_back(Item{&next});
        }
        write_nodes(items);
        for (std::size_t i = at; i < end; ++i) {
            if (planned[i].state == ExistingNode::State::Unreadable) sync_.mark_repair_needed();
        }
        write_core(items);
        size_next_run();
        at = end;
    }
    return true;
}

void EntryWrites::write_nodes(std::vector<Item>& items) {
    std::vector<const graph::GraphNode*> nodes;
    std::vector<std::size_t> item_of_node;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].planned->node) continue;
        nodes.push_back(&*items[i].planned->node);
        item_of_node.push_back(i);
    }
    if (nodes.empty()) return;
    std::vector<std::optional<graph::GraphError>> refused;
    const auto started = Clock::now();
    auto written = node_writes_.write_all(nodes, refused);
    catalog_free_since_ = Clock::now();
    note_hold(nodes.size(), catalog_free_since_ - started);
    if (!written) {
        // None of the run's nodes was written: neither edges nor events follow for them.
        sync_.mark_repair_needed();
        entry_writes_log()->error("Rerud uplift: timeentry node upsert failed: {}", written.error().to_string());
        return;
    }
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        if (refused[k]) {
            sync_.mark_repair_needed();
            entry_writes_log()->error("Rerud uplift: timeentry node upsert failed: {}", refused[k]->to_string());
            continue;
        }
        items[item_of_node[k]].written = true;
        changed_ = true;
    }
}

void EntryWrites::write_core(const std::vector<Item>& items) {
    if (!core_) return;
    // A written node gets its edge and (unless its old node was unreadable) its event; a node
    // found unchanged only its edge.
    std::vector<const Item*> work;
    for (const Item& item : items) {
        const bool event = item.written && item.planned->state != ExistingNode::State::Unreadable;
        if (event || (align_ && (item.written || !item.planned->node))) work.push_back(&item);
    }
    if (work.empty()) return;
    leave_free(core_free_since_);
    std::vector<std::optional<std::string>> refused;
    const auto started = Clock::now();
    auto done = core_->write_transaction(graph::kGraphWriteDeadline, [&](::rerud::sqlite::Connection& conn) {
        return write_core_rows(conn, work, refused);
    });
    core_free_since_ = Clock::now();
    note_hold(work.size(), core_free_since_ - started);
    if (!done) {
        // The run has neither edges nor events; the repair this marks brings them.
        sync_.mark_repair_needed();
        if (align_) {
            edges_ok_ = false;
            entry_writes_log()->warn("Rerud uplift: aligning `for` edges of {} failed: {}", work.front()->planned->entry->id,
                                     done.error().to_string());
        }
        entry_writes_log()->error("Rerud uplift: timeentry event failed: {}", done.error().to_string());
        return;
    }
    // A new entry's "timeentry.created" is in the log: the retry of a meeting's booking that
    // failed before it wrote the node must not append a second one.
    for (const Item* item : work) {
        if (item->written && item->planned->state == ExistingNode::State::Absent) {
            sync_.entry_announced(item->planned->entry->id);
        }
    }
    for (std::size_t k = 0; k < work.size(); ++k) {
        if (!refused[k]) continue;
        entry_writes_log()->warn("Rerud uplift: aligning `for` edges of {} failed: {}", work[k]->planned->entry->id,
                                 *refused[k]);
        sync_.mark_repair_needed();
        edges_ok_ = false;
    }
}

graph::VoidResult EntryWrites::write_core_rows(::rerud::sqlite::Connection& conn, const std::vector<const Item*>& work,
                                               std::vector<std::optional<std::string>>& refused) {
    refused.assign(work.size(), std::nullopt);
    // Each entry's `for` edges to engagements are read and the stray ones removed; the missing
    // ones are then added together, and the events appended in the entries' order.
    std::vector<graph::GraphEdge> added;
    std::vector<std::size_t> added_for;
    std::vector<graph::core_store::NewEvent> events;
    // The edges of all the run's entries in a few reads, rather than one read per entry.
    std::vector<std::string> aligned_from;
    std::vector<std::size_t> aligned_at(work.size(), 0);
    if (align_) {
        for (std::size_t k = 0; k < work.size(); ++k) {
            if (work[k]->planned->entry->id.empty()) continue;
            aligned_at[k] = aligned_from.size();
            aligned_from.push_back(entry_urn(work[k]->planned->entry->id).to_string());
        }
    }
    auto for_edges = RERUD_TRY(graph::core_store::edges_from_each(conn, aligned_from, graph::EdgeType::For));
    for (std::size_t k = 0; k < work.size(); ++k) {
        const Planned& planned = *work[k]->planned;
        const graph::Urn from = entry_urn(planned.entry->id);
        std::string from_text = from.to_string();
        if (align_ && !planned.entry->id.empty()) {
            const std::optional<graph::Urn> wanted = wanted_engagement(engagement_of(planned.project));
            const EngagementEdgeChanges changes =
                engagement_edge_changes(from, wanted, std::move(for_edges[aligned_at[k]]));
            for (const graph::GraphEdge& edge : changes.remove) {
                RERUD_TRY(graph::core_store::delete_edge(conn, from_text, edge.toUrn.to_string(), edge.type));
            }
            if (changes.add) {
                added.push_back(graph::GraphEdge::make(from, *wanted, graph::EdgeType::For, graph::SuiteApp::rure,
                                                       now_.to_sys()));
                added_for.push_back(k);
            }
        }
        if (work[k]->written && planned.state != ExistingNode::State::Unreadable) {
            const char* type = planned.state == ExistingNode::State::Present ? "timeentry.updated" : "timeentry.created";
            events.push_back({type, std::move(from_text)});
        }
    }
    // A refused edge (an engagement deleted suite-wide) is its entry's failure alone.
    std::vector<std::optional<graph::GraphError>> edge_refusals;
    RERUD_TRY(graph::core_store::insert_edges(conn, added, edge_refusals));
    for (std::size_t e = 0; e < added.size(); ++e) {
        if (edge_refusals[e]) refused[added_for[e]] = edge_refusals[e]->to_string();
    }
    // The events of one transaction are appended at one instant.
    return graph::core_store::insert_events(conn, events, "{}", graph::SuiteApp::rure,
                                            graph::db::format_time(graph::graph_now()));
}

void EntryWrites::note_hold(std::size_t rows, Clock::duration held) {
    if (rows == 0 || held <= Clock::duration::zero()) return;
    const double per_row = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(held).count()) /
                           static_cast<double>(rows);
    // The slower of the run's two holds sizes the next run.
    longest_per_row_ = std::max(longest_per_row_, per_row);
}

void EntryWrites::size_next_run() {
    if (longest_per_row_ <= 0) return;
    const double fitting = static_cast<double>(std::chrono::nanoseconds(hold_).count()) / longest_per_row_;
    longest_per_row_ = 0;
    // Halved or doubled at most per run, so that one slow hold does not shrink runs to nothing.
    const double bounded =
        std::clamp(fitting, static_cast<double>(run_entries_) / 2, static_cast<double>(run_entries_) * 2);
    run_entries_ = std::clamp(static_cast<std::size_t>(bounded), std::min(kSmallestRun, max_run_entries_), max_run_entries_);
}

void EntryWrites::leave_free(Clock::time_point free_since) const {
    if (free_since == Clock::time_point{}) return;
    const auto until = free_since + gap_;
    if (Clock::now() < until) std::this_thread::sleep_until(until);
}

}  // namespace rure::rerud::sync::time_entries
