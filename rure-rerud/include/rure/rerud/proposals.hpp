// Read-only services over the suite graph for the app's command bodies: project proposals
// for time entries without a project (made for entries imported from meetings), and the
// titles of graph nodes an entry refers to, kept in a per-process cache.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <rure/core/model.hpp>
#include <rure/storage/day_review.hpp>

namespace rure::rerud {

using storage::ProposalSource;

// One proposal: the entry's id and the proposed project's id, as stored.
struct MeetingProposal {
    std::string entry_id;
    std::string project_id;
    ProposalSource source = ProposalSource::neutral;

    bool operator==(const MeetingProposal&) const = default;
};

// Proposals for the entries that have no project, in their order; entries without a proposal
// are left out. `container` is none when the suite is off. The proposed project is always
// active and has an active client.
std::vector<MeetingProposal> meeting_proposals(const std::optional<std::filesystem::path>& container,
                                               const std::vector<core::Client>& clients,
                                               const std::vector<core::Project>& projects,
                                               const std::vector<core::TimeEntry>& entries,
                                               const std::vector<core::TimeEntry>& targets);

// Titles found so far, by URN text as asked; only non-empty titles. A title leaves only when a
// refresh after a graph change finds its node gone or untitled.
struct NodeTitleCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::string> titles;
};

// The title of the node behind the URN, from the cache or read from the graph (and cached);
// none for an invalid URN, a missing node, an empty title or a graph that cannot be read.
std::optional<std::string> cached_node_lookup(NodeTitleCache& cache, const std::filesystem::path& container,
                                              std::string_view urn_text);

// Reads the cached titles again after other programs changed the graph: a renamed node takes its
// new title, a node gone or left untitled leaves the cache; a title the graph cannot answer for
// (a failed read) stays. True when any title changed or left.
bool refresh_node_titles(NodeTitleCache& cache, const std::filesystem::path& container);

}  // namespace rure::rerud
