// The graph writes of one uplift pass over many entries, in runs of entries. A run's nodes go
// in one transaction under one hold of catalog.oslock, then its `for` edges and events in one
// transaction under one hold of core.oslock; runs are sized so that the longer hold lasts about
// a set time. A lock stays free between two holds for longer than a waiting writer pauses
// between its tries, so the app's own writes and those of other suite apps get their turn
// during a long pass.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/rerud/sync/time_entries.hpp>

#include "text_index.hpp"

namespace rure::rerud::sync::time_entries {

// What the pass does with one entry: write its node (none: the stored node is the same and only
// a repair looks at its edges), align its `for` edges, append its event.
struct Planned {
    const TimeEntry* entry = nullptr;
    const Project* project = nullptr;
    std::optional<::rerud::graph::GraphNode> node;
    ExistingNode::State state = ExistingNode::State::Unreadable;
};

// The `for` edges of an entry to engagements that must go, and whether the edge to the wanted
// engagement must be added: every edge from the entry to an engagement other than the wanted
// one goes; edges to anything else stay.
struct EngagementEdgeChanges {
    std::vector<::rerud::graph::GraphEdge> remove;
    bool add = false;
};
EngagementEdgeChanges engagement_edge_changes(const ::rerud::graph::Urn& from,
                                              const std::optional<::rerud::graph::Urn>& wanted,
                                              std::vector<::rerud::graph::GraphEdge> for_edges);
// The engagement URN an entry's edge should point at: none for an absent or empty id.
std::optional<::rerud::graph::Urn> wanted_engagement(const std::optional<std::string>& engagement_id);

// The `for` edges leaving every time-entry node, read in one query before a repair that looks
// at the edges of every entry: an entry whose edges already point at its engagement alone
// needs no transaction, and only the others are read again, one by one, in the write. What an
// entry's edges to engagements need is told by how many there are and the URN text of one of
// them (a URN has one text form), kept per entry that has any with the entry's id (the part
// of its URN after the prefix every entry URN has), and an index by that id; edges to anything
// else never need a change.
class EntryForEdges {
public:
    // With the core store's `path` and a core to spare, the two halves of the table are read
    // side by side, on `core` and on a second connection that reads the same snapshot; otherwise
    // (or without that second connection) in one pass. `core` (a reader's connection) reads
    // memory-mapped from then on, as a connection that reads whole tables does.
    static ::rerud::graph::Result<EntryForEdges> read(::rerud::sqlite::Connection& core,
                                                      const std::filesystem::path* path = nullptr);
    // Whether the edges leaving the entry's node (entry_urn of `entry_id`) need no change for
    // the engagement of this id (none or empty: no engagement). `hint` is a caller's place kept
    // between calls: entries asked in the order their edges were read are found without a hash.
    bool aligned(std::string_view entry_id, const std::optional<std::string>& engagement_id, std::size_t& hint) const;

private:
    struct Entry {
        std::size_t from;  // where its texts start in texts_: the entry id of fromUrn, then one toUrn
        std::uint32_t id_size;
        std::uint32_t to_size;
        std::uint32_t engagements;  // its edges to engagements
    };
    std::string_view id_of(const Entry& entry) const { return {texts_.data() + entry.from, entry.id_size}; }
    std::string_view to_of(const Entry& entry) const {
        return {texts_.data() + entry.from + entry.id_size, entry.to_size};
    }
    // Room for the entries of this many rows.
    void reserve_for_rows(std::int64_t rows);
    // The entries of the statement's rows on `conn`, appended; `prefix` is the size of the
    // prefix every entry URN has.
    ::rerud::graph::VoidResult read_rows(::rerud::sqlite::Connection& conn, ::rerud::sqlite::Statement& stmt,
                                         std::size_t prefix);
    // The lower half of the rowids on `core`, the upper on `beside`, each on a thread of its own.
    static ::rerud::graph::Result<EntryForEdges> read_halves(::rerud::sqlite::Connection& core,
                                                             ::rerud::sqlite::Connection& beside);
    // Makes the entries findable, merging those of one URN that the rows gave apart.
    void index();
    // The entry of the id, or null; `hint` as for aligned.
    const Entry* find(std::string_view id, std::size_t& hint) const;

    std::string texts_;
    std::vector<Entry> entries_;
    TextIndex index_;
};

class EntryWrites {
public:
    // `core` may be absent (no edges, no events); `align` says whether edges are aligned (the
    // pass has both the core store and a reader). `hold` is how long a run may hold a lock.
    EntryWrites(SuiteSync& sync, ::rerud::graph::ProjectionStore& projection,
                std::shared_ptr<::rerud::graph::CoreStore> core, bool align, UtcDateTime now,
                std::chrono::milliseconds hold);

    // Writes the planned entries in order; false when a stopping service cut the writes short
    // between two runs (what was written stays consistent: each written node has its edges and
    // its event).
    bool write(std::span<const Planned> planned);

    bool changed() const { return changed_; }
    bool edges_ok() const { return edges_ok_; }

private:
    struct Item {
        const Planned* planned;
        bool written = false;  // its node was written in this run
    };
    // The run's nodes under one hold of catalog.oslock.
    void write_nodes(std::vector<Item>& items);
    // The run's edges and events in one transaction under core.oslock.
    void write_core(const std::vector<Item>& items);
    ::rerud::graph::VoidResult write_core_rows(::rerud::sqlite::Connection& conn, const std::vector<const Item*>& work,
                                               std::vector<std::optional<std::string>>& refused);
    // The runs are sized so that the longer of their two holds lasts about `hold_`.
    void note_hold(std::size_t rows, std::chrono::steady_clock::duration held);
    void size_next_run();
    // Waits until the lock released at `free_since` was free for the gap.
    void leave_free(std::chrono::steady_clock::time_point free_since) const;

    SuiteSync& sync_;
    ::rerud::graph::catalog::GuardedNodeWrites node_writes_;
    std::shared_ptr<::rerud::graph::CoreStore> core_;
    bool align_;
    UtcDateTime now_;
    std::size_t max_run_entries_;
    std::size_t run_entries_;
    double longest_per_row_ = 0;  // nanoseconds per row of the slower hold of the current run
    std::chrono::nanoseconds hold_;
    std::chrono::nanoseconds gap_;
    std::chrono::steady_clock::time_point catalog_free_since_{};
    std::chrono::steady_clock::time_point core_free_since_{};
    bool changed_ = false;
    bool edges_ok_ = true;
};

}  // namespace rure::rerud::sync::time_entries
