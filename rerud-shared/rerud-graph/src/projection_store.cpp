#include <rerud/graph/projection_store.hpp>

#include <rerud/graph/container.hpp>
#include <rerud/graph/core_store.hpp>
#include <rerud/graph/db.hpp>

#include "row_inserts.hpp"

namespace rerud::graph {

namespace fs = std::filesystem;

GraphNode::GraphNode(Urn u, std::string t, GraphTime updated_at)
    : urn(std::move(u)), type(urn.type), app(urn.app), title(std::move(t)), searchText(title), updatedAt(updated_at) {}

GraphNode::Columns GraphNode::Columns::of(const sqlite::Statement& row) {
    Columns at;
    at.urn = row.column_index("urn");
    at.title = row.column_index("title");
    at.updatedAt = row.column_index("updatedAt");
    at.subtitle = row.column_index("subtitle");
    at.timestamp = row.column_index("timestamp");
    at.propsJSON = row.column_index("propsJSON");
    at.searchText = row.column_index("searchText");
    return at;
}

Result<std::optional<GraphNode>> GraphNode::from_row(const sqlite::Statement& row) { return from_row_at(row, Columns::of(row)); }

Result<std::optional<GraphNode>> GraphNode::from_row_at(const sqlite::Statement& row, const Columns& at) {
    using R = std::optional<GraphNode>;
    auto urn_text = RERUD_TRY(row.required_text_at(at.urn, "urn"));
    auto urn = Urn::parse(urn_text);
    if (!urn) return R();
    auto title = RERUD_TRY(row.required_text_at(at.title, "title"));
    auto updated = RERUD_TRY(db::row_time_at(row, at.updatedAt, "updatedAt"));
    GraphNode node(std::move(*urn), std::move(title), updated);
    node.subtitle = RERUD_TRY(row.optional_text_at(at.subtitle, "subtitle"));
    if (at.timestamp >= 0) node.timestamp = db::parse_time(row, at.timestamp);
    auto props = RERUD_TRY(row.optional_text_at(at.propsJSON, "propsJSON"));
    node.propsJSON = props ? std::move(*props) : std::string("{}");
    auto search = RERUD_TRY(row.optional_text_at(at.searchText, "searchText"));
    node.searchText = (search && !search->empty()) ? std::move(*search) : node.title;
    return R(std::move(node));
}

namespace projection_store {

VoidResult upsert_node(sqlite::Connection& conn, const GraphNode& node) {
    const GraphNode* one[] = {&node};
    return upsert_nodes(conn, one);
}

VoidResult upsert_nodes(sqlite::Connection& conn, std::span<const GraphNode* const> nodes) {
    return detail::insert_rows(
        conn, "INSERT INTO nodes (urn, type, app, title, subtitle, timestamp, propsJSON, searchText, updatedAt)\nVALUES ",
        "(?, ?, ?, ?, ?, ?, ?, ?, ?)",
        "\nON CONFLICT(urn) DO UPDATE SET\n"
        "type = excluded.type, app = excluded.app, title = excluded.title,\n"
        "subtitle = excluded.subtitle, timestamp = excluded.timestamp,\n"
        "propsJSON = excluded.propsJSON, searchText = excluded.searchText,\n"
        "updatedAt = excluded.updatedAt",
        nodes.size(), [&](sqlite::Statement& stmt, int& at, std::size_t i) -> VoidResult {
            const GraphNode& node = *nodes[i];
            std::optional<std::string> timestamp;
            if (node.timestamp) timestamp = db::format_time(*node.timestamp);
            RERUD_TRY(stmt.bind(++at, node.urn.to_string()));
            RERUD_TRY(stmt.bind(++at, node.type));
            RERUD_TRY(stmt.bind(++at, suite_app_name(node.app)));
            RERUD_TRY(stmt.bind(++at, node.title));
            RERUD_TRY(stmt.bind(++at, node.subtitle));
            RERUD_TRY(stmt.bind(++at, timestamp));
            RERUD_TRY(stmt.bind(++at, node.propsJSON));
            RERUD_TRY(stmt.bind(++at, node.searchText));
            RERUD_TRY(stmt.bind(++at, db::format_time(node.updatedAt)));
            return {};
        });
}

}  // namespace projection_store

Result<ProjectionStore> ProjectionStore::open(const fs::path& container, SuiteApp app) {
    RERUD_TRY(RerudContainer::ensure_dir(container));
    ProjectionStore store;
    store.container_ = container;
    store.database_path_ = RerudContainer::projection_path(container, app);
    auto conn = RERUD_TRY(db::open_writer(store.database_path_, db::projection_migrations()));
    store.conn_ = std::make_unique<GuardedConnection>(std::move(conn), texts::kProjectionPoisoned);
    store.app_ = app;
    return store;
}

VoidResult ProjectionStore::delete_node(const Urn& urn) {
    auto locked = RERUD_TRY(conn_->lock());
    auto op = [&](sqlite::Connection& conn) -> VoidResult {
        RERUD_TRY(conn.execute("DELETE FROM nodes WHERE urn = ?1", urn.to_string()));
        return {};
    };
    return core_store::run_immediate_transaction(locked.get(), op);
}

VoidResult ProjectionStore::upsert_node_unguarded(const GraphNode& node) {
    auto locked = RERUD_TRY(conn_->lock());
    auto op = [&](sqlite::Connection& conn) { return projection_store::upsert_node(conn, node); };
    return core_store::run_immediate_transaction(locked.get(), op);
}

}  // namespace rerud::graph
