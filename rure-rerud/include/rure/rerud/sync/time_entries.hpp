// The graph's picture of the app's time entries: one "timeentry" node per finished entry in
// the app's projection, at most one `for` edge from an entry to the engagement of its project,
// and the events "timeentry.created", "timeentry.updated" and "timeentry.deleted".
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rerud/graph/core_store.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync::time_entries {

// The node URN of an entry: rerud:rure/timeentry/<id>.
::rerud::graph::Urn entry_urn(std::string_view entry_id);
// The entry id of a URN text of that form, a view into the text; none for any other text
// (another app's or another kind's URN, or no URN).
std::optional<std::string_view> entry_id_of(std::string_view urn_text);

// The entry's node: title, subtitle, search text and the sorted compact properties with the
// entry's figures. None for an empty id or an entry without start.
std::optional<::rerud::graph::GraphNode> time_entry_node(const SuiteSync& sync, const TimeEntry& entry,
                                                       const Project* project, const Client* client, UtcDateTime now,
                                                       ::rerud::graph::GraphReader* reader);
// Engagements by id, read before a pass that computes nodes on several threads.
using EngagementsById = std::unordered_map<std::string, ::rerud::graph::Engagement>;
// The texts of an entry's node: what a comparison with the stored node reads. A pass that
// compares many nodes writes each into the same buffers.
struct NodeTexts {
    std::string title;
    std::string subtitle;
    std::string props;
    std::string search;
};
// Writes the texts of the entry's node with the engagements looked up in the map instead of
// the graph; false (for none) as time_entry_node gives none.
bool write_node_texts(const SuiteSync& sync, const TimeEntry& entry, const Project* project, const Client* client,
                      UtcDateTime now, const EngagementsById& engagements, NodeTexts& texts);
// The entry's node with these texts.
::rerud::graph::GraphNode node_from_texts(const TimeEntry& entry, NodeTexts texts, UtcDateTime now);

// The existing node of a URN as the reader sees it.
struct ExistingNode {
    enum class State { Present, Absent, Unreadable };
    State state = State::Unreadable;
    std::optional<::rerud::graph::GraphNode> node;
};
// No reader: unreadable (quietly); a failed read is logged and unreadable.
ExistingNode existing_node(::rerud::graph::GraphReader* reader, const ::rerud::graph::Urn& urn);

// Makes the entry's `for` edges to engagements point at the wanted engagement only (none: no
// such edge). Edges to anything else are left alone. True when an edge was added or removed.
::rerud::graph::Result<bool> align_engagement_edge(::rerud::graph::CoreStore& core, ::rerud::graph::GraphReader& reader,
                                                 std::string_view entry_id,
                                                 const std::optional<std::string>& engagement_id, UtcDateTime now);

// Writes the nodes of the entries that differ, aligns their edges and appends their events.
// `full` marks the repair over all finished entries.
void sync_time_entries_to_projection(SuiteSync& sync, std::vector<TimeEntry> entries, bool full);

// Uplifts every finished entry and removes nodes whose entry no longer exists. The graph's
// stored nodes and edges are read on threads of their own from the start; `before_entries`
// (the uplift of the catalog, which neither reads nor writes them, nor any entry) runs
// meanwhile, beside the read of the entries, and before their catalog is read.
void repair_time_entries(SuiteSync& sync, const std::function<void()>& before_entries = {});

// Removes the nodes and engagement edges of deleted entries and appends "timeentry.deleted".
void remove_time_entry_nodes(SuiteSync& sync, const std::vector<std::string>& entry_ids);

}  // namespace rure::rerud::sync::time_entries
