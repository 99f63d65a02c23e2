#include "rerud/graph/graph_reader.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "catalog_refs.hpp"
#include "rerud/graph/container.hpp"
#include "rerud/graph/db.hpp"
#include <rerud/graph/text.hpp>

namespace rerud::graph {
namespace {

constexpr std::string_view kNodeSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt FROM nodes WHERE urn = ?1";
constexpr std::string_view kNodesOfTypeSql =
    "SELECT urn, title, subtitle, timestamp, propsJSON, searchText, updatedAt\n"
    "             FROM nodes WHERE type = ?1 ORDER BY timestamp DESC LIMIT ?2";

std::int64_t clamp_limit(std::uint64_t limit) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(limit > kMax ? kMax : limit);
}

// One row through a mapper that may reject it (none). The statement goes back to the
// connection's cache, reset: a reader asked for row after row (a drain's catalog events, one
// for each client and project on a first start) compiles it once.
template <class T, class Mapper>
Result<std::optional<T>> single_optional(sqlite::Connection* core, std::string_view sql, std::string_view key,
                                         Mapper map) {
    if (core == nullptr) return std::optional<T>();
    auto stmt = RERUD_TRY(core->prepare_cached(sql));
    RERUD_TRY(stmt.bind(1, key));
    const bool row = RERUD_TRY(stmt.step());
    if (!row) return std::optional<T>();
    return map(stmt);
}

// Every row through a mapper that may reject rows (skipped).
template <class T, class Mapper>
Result<std::vector<T>> list_optional(sqlite::Statement& stmt, Mapper map) {
    std::vector<T> out;
    for (;;) {
        const bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        std::optional<T> item = RERUD_TRY(map(stmt));
        if (item) out.push_back(std::move(*item));
    }
    return out;
}

// Wraps a mapper that never rejects a row.
template <class T, Result<T> (*Map)(const sqlite::Statement&)>
Result<std::optional<T>> always(const sqlite::Statement& stmt) {
    T v = RERUD_TRY(Map(stmt));
    return std::optional<T>(std::move(v));
}

// Whether an opened graph file lacks the table its first migration made: SQLite reads a file
// only at its first statement, so a file that is no database, or the empty one a writer made
// before its migration failed, opens and then fails every read of it. Other failures (a busy
// database) are left to the reads.
bool holds_no_graph(sqlite::Connection& conn, const char* table) {
    const int rc = sqlite3_table_column_metadata(conn.handle(), "main", table, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr);
    return rc == SQLITE_NOTADB || rc == SQLITE_ERROR;
}

}  // namespace

std::vector<GraphReader::Projection> GraphReader::open_app_projections(const std::filesystem::path& container) {
    std::vector<Projection> out;
    for (SuiteApp app : kAllSuiteApps) {
        if (app == SuiteApp::core) continue;
        if (auto conn = db::open_reader(RerudContainer::projection_path(container, app))) {
            if (holds_no_graph(*conn, "nodes")) continue;
            out.push_back(Projection{app, std::move(*conn)});
        }
    }
    return out;
}

GraphReader GraphReader::open_core(const std::filesystem::path& container) {
    GraphReader r;
    r.container_ = container;
    r.core_ = db::open_reader(RerudContainer::core_path(container));
    // A core file that holds no graph yet reads as a missing one: the nodes of the projections
    // are still shown, without edges and catalog.
    if (r.core_ && holds_no_graph(*r.core_, "edges")) r.core_.reset();
    return r;
}

GraphReader GraphReader::open(const std::filesystem::path& container) {
    GraphReader r = open_core(container);
    r.projections_ = open_app_projections(container);
    return r;
}

sqlite::Connection* GraphReader::projection(SuiteApp app) noexcept {
    for (auto& p : projections_) {
        if (p.app == app) return &p.connection;
    }
    return nullptr;
}

Result<std::optional<GraphNode>> GraphReader::node(const Urn& urn) {
    sqlite::Connection* conn = projection(urn.app);
    if (conn == nullptr) return std::optional<GraphNode>();
    auto stmt = RERUD_TRY(conn->prepare_cached(kNodeSql));
    RERUD_TRY(stmt.bind(1, urn.to_string()));
    const bool row = RERUD_TRY(stmt.step());
    if (!row) return std::optional<GraphNode>();
    return GraphNode::from_row(stmt);
}

namespace projection_store {

Result<std::vector<GraphNode>> nodes_of_type(GraphReader& reader, std::string_view type, std::optional<SuiteApp> app,
                                             std::uint64_t limit) {
    std::vector<GraphNode> out;
    for (auto& p : reader.projections()) {
        if (app && p.app != *app) continue;
        auto stmt = RERUD_TRY(p.connection.prepare(kNodesOfTypeSql));
        RERUD_TRY(stmt.bind(1, type));
        RERUD_TRY(stmt.bind(2, clamp_limit(limit)));
        auto nodes = RERUD_TRY(list_optional<GraphNode>(stmt, &GraphNode::from_row));
        for (auto& n : nodes) out.push_back(std::move(n));
    }
    if (out.size() > limit) out.resize(static_cast<std::size_t>(limit));
    return out;
}

}  // namespace projection_store

namespace core_store {

Result<std::optional<Engagement>> engagement(GraphReader& reader, std::string_view id) {
    return single_optional<Engagement>(reader.core(), "SELECT * FROM engagements WHERE id = ?1", id,
                                       &always<Engagement, &Engagement::from_row>);
}

Result<std::vector<Engagement>> engagements(GraphReader& reader, bool active_only) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::vector<Engagement>();
    auto stmt = RERUD_TRY(core->prepare(active_only
                                            ? "SELECT * FROM engagements WHERE status = 'active' ORDER BY title"
                                            : "SELECT * FROM engagements ORDER BY title"));
    // The columns found by name once, not for every row.
    const auto columns = Engagement::Columns::of(stmt);
    return list_optional<Engagement>(stmt, [&](const sqlite::Statement& row) -> Result<std::optional<Engagement>> {
        return std::optional<Engagement>(RERUD_TRY(Engagement::from_row_at(row, columns)));
    });
}

Result<std::optional<Organization>> organization(GraphReader& reader, std::string_view id) {
    return single_optional<Organization>(reader.core(), "SELECT * FROM organizations WHERE id = ?1", id,
                                         &always<Organization, &Organization::from_row>);
}

Result<std::optional<Organization>> organization_by_normalized_id(GraphReader& reader, std::string_view org_id) {
    static const std::string sql = "SELECT * FROM organizations WHERE " + catalog::detail::normalized_org_id_sql("id") +
                                   " = ?1 ORDER BY name, rowid LIMIT 1";
    return single_optional<Organization>(reader.core(), sql, catalog::normalize_org_id(org_id),
                                         &always<Organization, &Organization::from_row>);
}

Result<std::vector<Organization>> organizations(GraphReader& reader) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::vector<Organization>();
    auto stmt = RERUD_TRY(core->prepare("SELECT * FROM organizations ORDER BY name, rowid"));
    return list_optional<Organization>(stmt, &always<Organization, &Organization::from_row>);
}

Result<std::optional<Contact>> contact(GraphReader& reader, std::string_view id) {
    return single_optional<Contact>(reader.core(), "SELECT * FROM contacts WHERE id = ?1", id,
                                    &always<Contact, &Contact::from_row>);
}

Result<std::optional<Contact>> contact_by_email(GraphReader& reader, std::string_view email) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::optional<Contact>();
    const std::string needle = text::to_lower_unicode(email);
    // The LIKE only narrows the rows, and SQLite's lower() and LIKE fold ASCII letters alone: a
    // list with any other character, or with a JSON escape, may hold the address in a form they
    // do not see, so such lists are always read and judged by the comparison below.
    auto stmt = RERUD_TRY(core->prepare(
        "SELECT * FROM contacts WHERE lower(emails) LIKE ?1 OR emails GLOB '*[^ -~]*' OR instr(emails, '\\') > 0"));
    RERUD_TRY(stmt.bind(1, "%" + needle + "%"));
    auto contacts = RERUD_TRY(list_optional<Contact>(stmt, &always<Contact, &Contact::from_row>));
    for (auto& c : contacts) {
        for (const auto& address : c.emails) {
            if (text::to_lower_unicode(address) == needle) return std::optional<Contact>(std::move(c));
        }
    }
    return std::optional<Contact>();
}

Result<ContactsByEmail> ContactsByEmail::read(GraphReader& reader) {
    ContactsByEmail out;
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return out;
    // In the order in which contact_by_email's scan meets them.
    auto stmt = RERUD_TRY(core->prepare("SELECT * FROM contacts ORDER BY rowid"));
    out.contacts_ = RERUD_TRY(list_optional<Contact>(stmt, &always<Contact, &Contact::from_row>));
    for (std::size_t i = 0; i < out.contacts_.size(); ++i) {
        for (const auto& address : out.contacts_[i].emails) out.by_address_.try_emplace(text::to_lower_unicode(address), i);
    }
    return out;
}

const Contact* ContactsByEmail::find(std::string_view email) const {
    const auto it = by_address_.find(text::to_lower_unicode(email));
    return it == by_address_.end() ? nullptr : &contacts_[it->second];
}

Result<std::optional<QueuedAction>> queued_action(GraphReader& reader, std::string_view id) {
    return single_optional<QueuedAction>(reader.core(), "SELECT * FROM action_queue WHERE id = ?1", id,
                                         &QueuedAction::from_row);
}

Result<std::vector<RegisteredAction>> registered_actions(GraphReader& reader, std::optional<SuiteApp> app) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::vector<RegisteredAction>();
    if (app) {
        auto stmt = RERUD_TRY(core->prepare("SELECT * FROM action_registry WHERE app = ?1 ORDER BY actionId"));
        RERUD_TRY(stmt.bind(1, suite_app_name(*app)));
        return list_optional<RegisteredAction>(stmt, &RegisteredAction::from_row);
    }
    auto stmt = RERUD_TRY(core->prepare("SELECT * FROM action_registry ORDER BY actionId"));
    return list_optional<RegisteredAction>(stmt, &RegisteredAction::from_row);
}

Result<std::vector<GraphEdge>> edges_of_type(GraphReader& reader, EdgeType type) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::vector<GraphEdge>();
    auto stmt = RERUD_TRY(core->prepare(std::string(GraphEdge::kSelect) + " WHERE type = ?1 ORDER BY rowid"));
    RERUD_TRY(stmt.bind(1, edge_type_name(type)));
    return list_optional<GraphEdge>(stmt, &GraphEdge::from_row);
}

std::string edges_touching_sql(std::size_t type_count) {
    std::string sql = std::string(GraphEdge::kSelect) + " WHERE (fromUrn = ? OR toUrn = ?)";
    if (type_count > 0) {
        sql += " AND type IN (";
        for (std::size_t i = 0; i < type_count; ++i) {
            if (i > 0) sql += ", ";
            sql += "?";
        }
        sql += ")";
    }
    return sql;
}

Result<std::vector<EdgeWithNode>> edges_touching(GraphReader& reader, const Urn& urn,
                                                 const std::optional<std::vector<EdgeType>>& types) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::vector<EdgeWithNode>();
    // Each type once: a caller's filter may name a type any number of times, more often than a
    // statement binds parameters.
    std::vector<EdgeType> named;
    if (types) {
        for (const EdgeType type : *types) {
            if (std::find(named.begin(), named.end(), type) == named.end()) named.push_back(type);
        }
    }
    auto stmt = RERUD_TRY(core->prepare(edges_touching_sql(named.size())));
    const std::string text = urn.to_string();
    RERUD_TRY(stmt.bind(1, text));
    RERUD_TRY(stmt.bind(2, text));
    for (std::size_t i = 0; i < named.size(); ++i) {
        RERUD_TRY(stmt.bind(static_cast<int>(i) + 3, edge_type_name(named[i])));
    }
    auto edges = RERUD_TRY(list_optional<GraphEdge>(stmt, &GraphEdge::from_row));
    std::vector<EdgeWithNode> out;
    out.reserve(edges.size());
    for (auto& e : edges) {
        const Urn& other = e.fromUrn == urn ? e.toUrn : e.fromUrn;
        auto node = RERUD_TRY(reader.node(other));
        out.push_back(EdgeWithNode{std::move(e), std::move(node)});
    }
    return out;
}

Result<std::map<std::string, std::string>> invoiced_entries(GraphReader& reader) {
    sqlite::Connection* core = reader.core();
    if (core == nullptr) return std::map<std::string, std::string>();
    // Only edges from a zuruz invoice can count, and every such URN text starts with the same
    // prefix: the read goes along the index on fromUrn from it to the next text after it ('0'
    // follows '/'), not through every edge of the graph, as it runs at each change of the graph.
    const std::string from = Urn{SuiteApp::zuruz, "invoice", ""}.to_string();
    const std::string before = from.substr(0, from.size() - 1) + "0";
    auto stmt = RERUD_TRY(core->prepare(std::string(GraphEdge::kSelect) +
                                        " WHERE fromUrn >= ?1 AND fromUrn < ?2 AND type = ?3 ORDER BY rowid"));
    RERUD_TRY(stmt.bind_all(from, before, edge_type_name(EdgeType::DraftCovers)));
    auto edges = RERUD_TRY(list_optional<GraphEdge>(stmt, &GraphEdge::from_row));
    std::map<std::string, std::string> out;
    for (const auto& e : edges) {
        if (e.createdBy != SuiteApp::zuruz || e.fromUrn.app != SuiteApp::zuruz || e.fromUrn.type != "invoice" ||
            e.toUrn.app != SuiteApp::rure || e.toUrn.type != "timeentry") {
            continue;
        }
        std::string entry = e.toUrn.to_string();
        std::string invoice = e.fromUrn.to_string();
        auto it = out.find(entry);
        if (it == out.end()) {
            out.emplace(std::move(entry), std::move(invoice));
        } else if (invoice < it->second) {
            it->second = std::move(invoice);
        }
    }
    return out;
}

}  // namespace core_store

}  // namespace rerud::graph
