// The writing handle of one app's projection database (app + ".projection.sqlite"): nodes and
// the full-text index that triggers keep in step.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <rerud/graph/error.hpp>
#include <rerud/graph/guarded_connection.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

struct GraphNode {
    Urn urn;
    std::string type;  // always the URN's type
    SuiteApp app = SuiteApp::core;  // always the URN's app
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<GraphTime> timestamp;
    std::string propsJSON = "{}";
    std::string searchText;  // the title by default
    GraphTime updatedAt{};

    GraphNode() = default;
    // Type and app from the URN, search text = title, the other fields at their defaults.
    GraphNode(Urn urn, std::string title, GraphTime updated_at);

    // The positions of the columns from_row reads (-1: missing), found by name once for the many
    // rows of one statement.
    struct Columns {
        int urn = -1;
        int title = -1;
        int updatedAt = -1;
        int subtitle = -1;
        int timestamp = -1;
        int propsJSON = -1;
        int searchText = -1;
        static Columns of(const sqlite::Statement& row);
    };

    // Reads "urn", "title", "updatedAt", "subtitle", "timestamp", "propsJSON", "searchText" by name;
    // none when the urn is not a valid URN.
    static Result<std::optional<GraphNode>> from_row(const sqlite::Statement& row);
    // The same with the columns' positions found beforehand.
    static Result<std::optional<GraphNode>> from_row_at(const sqlite::Statement& row, const Columns& at);
};

namespace projection_store {
// The node upsert inside the caller's transaction (every column but urn replaced on conflict).
VoidResult upsert_node(sqlite::Connection& conn, const GraphNode& node);
// The same for many nodes, in order, several rows per statement.
VoidResult upsert_nodes(sqlite::Connection& conn, std::span<const GraphNode* const> nodes);
}  // namespace projection_store

class ProjectionStore {
public:
    static Result<ProjectionStore> open(const std::filesystem::path& container, SuiteApp app);

    ProjectionStore(ProjectionStore&&) noexcept = default;
    ProjectionStore& operator=(ProjectionStore&&) noexcept = default;

    const std::filesystem::path& container() const noexcept { return container_; }
    const std::filesystem::path& database_path() const noexcept { return database_path_; }
    SuiteApp app() const noexcept { return app_; }

    // The locked connection, or StoreUnavailable "projection connection poisoned".
    Result<GuardedConnection::Lock> lock_conn() { return conn_->lock(); }
    Result<GuardedConnection::Lock> lock_connection() { return conn_->lock(); }
    GuardedConnection& guarded_connection() noexcept { return *conn_; }

    // Deletes the node of the URN (none there: success). Takes no lock file.
    VoidResult delete_node(const Urn& urn);

    // The node write without the catalog lock and guard: one immediate transaction, one attempt.
    VoidResult upsert_node_unguarded(const GraphNode& node);

private:
    ProjectionStore() = default;
    std::filesystem::path container_;
    std::filesystem::path database_path_;
    std::unique_ptr<GuardedConnection> conn_;
    SuiteApp app_ = SuiteApp::rure;
};

}  // namespace rerud::graph
