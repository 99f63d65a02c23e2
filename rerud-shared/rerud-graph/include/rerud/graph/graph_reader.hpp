// The read-only view of the suite graph: core.sqlite and the projections of the content apps,
// opened once for one piece of work. Used by one thread at a time; it never writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/graph/projection_store.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// An edge and the node at its other end (none when that node is not found).
struct EdgeWithNode {
    GraphEdge edge;
    std::optional<GraphNode> node;
};

class GraphReader {
public:
    struct Projection {
        SuiteApp app;
        sqlite::Connection connection;
    };

    // Opens core.sqlite and the projections of riri, rure, zuruz and zar, each read-only when it
    // can be opened. Never fails, also when the folder does not exist.
    static GraphReader open(const std::filesystem::path& container);
    // Opens core.sqlite alone, as `open` does, and no projection: for work that reads only the
    // core tables and would open and close every projection for nothing (a poll of the action
    // queue). Never fails either.
    static GraphReader open_core(const std::filesystem::path& container);

    // The projections of the content apps that could be opened, in the order riri, rure, zuruz, zar.
    static std::vector<Projection> open_app_projections(const std::filesystem::path& container);

    GraphReader(GraphReader&&) noexcept = default;
    GraphReader& operator=(GraphReader&&) noexcept = default;

    const std::filesystem::path& container() const noexcept { return container_; }
    std::vector<Projection>& projections() noexcept { return projections_; }
    const std::vector<Projection>& projections() const noexcept { return projections_; }
    // The projection connection of an app, or null.
    sqlite::Connection* projection(SuiteApp app) noexcept;
    // The core connection, or null when core.sqlite could not be opened.
    sqlite::Connection* core() noexcept { return core_ ? &*core_ : nullptr; }

    // The node of a URN from its app's projection; none when that projection is not open, the
    // app is core or there is no such row.
    Result<std::optional<GraphNode>> node(const Urn& urn);

    // Full-text search of every open projection, ranked by FTS5's bm25 (best first) and merged
    // across apps with a stable sort, so equal scores keep the projection order. Each projection
    // gives at most `limit` hits of its own; nodes of the excluded types are left out inside the
    // query, before its limit. A query without a letter or digit gives an empty list at once.
    Result<std::vector<GraphNode>> search_scored(std::string_view query, std::uint64_t limit,
                                                 const std::vector<std::string>& excluded_types);

private:
    GraphReader() = default;
    std::filesystem::path container_;
    std::optional<sqlite::Connection> core_;
    std::vector<Projection> projections_;
};

namespace projection_store {
// Nodes of a type from each open projection (only the given app's when set), newest first
// within a projection, projections in reader order, cut to `limit` nodes.
Result<std::vector<GraphNode>> nodes_of_type(GraphReader& reader, std::string_view type, std::optional<SuiteApp> app,
                                             std::uint64_t limit);
}  // namespace projection_store

namespace core_store {
// Reads of the core database; without an open core they answer none or empty.
Result<std::optional<Engagement>> engagement(GraphReader& reader, std::string_view id);
Result<std::vector<Engagement>> engagements(GraphReader& reader, bool active_only);
Result<std::optional<Organization>> organization(GraphReader& reader, std::string_view id);
// In name order, equal names in the order they were first written.
Result<std::vector<Organization>> organizations(GraphReader& reader);
// The first organisation of organizations() whose id normalises as org_id does
// (catalog::normalize_org_id), read by itself.
Result<std::optional<Organization>> organization_by_normalized_id(GraphReader& reader, std::string_view org_id);
Result<std::optional<Contact>> contact(GraphReader& reader, std::string_view id);
// The first contact holding exactly this address, compared after Unicode lower-casing.
Result<std::optional<Contact>> contact_by_email(GraphReader& reader, std::string_view email);
// Every contact read once and keyed by its addresses, for many look-ups: each finds the
// contact that contact_by_email finds.
class ContactsByEmail {
public:
    static Result<ContactsByEmail> read(GraphReader& reader);
    const Contact* find(std::string_view email) const;

private:
    std::vector<Contact> contacts_;
    std::unordered_map<std::string, std::size_t> by_address_;  // lower-cased address: first contact
};
Result<std::optional<QueuedAction>> queued_action(GraphReader& reader, std::string_view id);
// Registered actions ordered by actionId, of one app or of all.
Result<std::vector<RegisteredAction>> registered_actions(GraphReader& reader, std::optional<SuiteApp> app);
inline Result<std::vector<RegisteredAction>> actions_of_app(GraphReader& reader, std::optional<SuiteApp> app) {
    return registered_actions(reader, app);
}
// Edges of one type in insertion order.
Result<std::vector<GraphEdge>> edges_of_type(GraphReader& reader, EdgeType type);
// The statement text edges_touching prepares for the given number of type filters.
std::string edges_touching_sql(std::size_t type_count);
// Edges from or to the URN (of the given types when a non-empty list is given), each with the
// node at its other end.
Result<std::vector<EdgeWithNode>> edges_touching(GraphReader& reader, const Urn& urn,
                                                 const std::optional<std::vector<EdgeType>>& types);
// Time-entry URN text to the URN text of the zuruz invoice whose "draft_covers" edge covers it
// (the byte-wise smallest when several do).
Result<std::map<std::string, std::string>> invoiced_entries(GraphReader& reader);
}  // namespace core_store

namespace catalog {
// Every catalog state stored in meta, in key order; keys whose rest is no URN are skipped.
Result<std::vector<std::pair<Urn, CatalogEntryState>>> entry_states(GraphReader& reader);
}  // namespace catalog

}  // namespace rerud::graph
