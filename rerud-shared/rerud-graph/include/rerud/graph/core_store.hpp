// The writing handle of the suite's core database core.sqlite: event log, edges, action queue
// entry, organizations and engagements. Writes run under the cross-process writer lock
// core.oslock in one immediate transaction, repeated when SQLite reports busy or locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <rerud/graph/error.hpp>
#include <rerud/graph/guarded_connection.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/graph/records.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// Attempts of one write transaction and the pause after a busy or locked attempt.
inline constexpr int kWriteAttempts = 5;
inline constexpr std::chrono::milliseconds kBusyPause{50};

namespace core_store {

// Runs one attempt: "BEGIN IMMEDIATE", the operation, "COMMIT"; "ROLLBACK" when the operation
// or the commit fails (its own failure ignored). The caller holds the connection.
template <class F>
auto run_immediate_transaction(sqlite::Connection& conn, F& op) -> std::invoke_result_t<F&, sqlite::Connection&> {
    if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) return fail(std::move(begun).error());
    // An exception out of the operation must not leave the database write-locked.
    struct RollbackOnThrow {
        sqlite::Connection& conn;
        int exceptions = std::uncaught_exceptions();
        ~RollbackOnThrow() {
            if (std::uncaught_exceptions() > exceptions) (void)conn.execute_batch("ROLLBACK");
        }
    } guard{conn};
    auto result = op(conn);
    if (!result) {
        (void)conn.execute_batch("ROLLBACK");
        return result;
    }
    if (auto committed = conn.execute_batch("COMMIT"); !committed) {
        (void)conn.execute_batch("ROLLBACK");
        return fail(std::move(committed).error());
    }
    return result;
}

// The transaction loop on a guarded connection: at most five attempts, 50 ms apart, while
// BEGIN, a statement or COMMIT fails with SQLITE_BUSY or SQLITE_LOCKED.
template <class F>
auto retrying_transaction(GuardedConnection& guarded, F& op) -> std::invoke_result_t<F&, sqlite::Connection&> {
    using R = std::invoke_result_t<F&, sqlite::Connection&>;
    int attempts = 0;
    for (;;) {
        R result = [&]() -> R {
            auto locked = guarded.lock();
            if (!locked) return fail(std::move(locked).error());
            return run_immediate_transaction(locked.value().get(), op);
        }();
        if (result || !result.error().is_busy_or_locked()) return result;
        if (++attempts >= kWriteAttempts) return result;
        std::this_thread::sleep_for(kBusyPause);
    }
}

// Queues one action_queue row inside the caller's transaction: "pending" when the action has no
// registry row, a NULL app or the app rure; "pending-app" otherwise.
VoidResult insert_queued_action(sqlite::Connection& conn, std::string_view id, std::string_view action_id,
                                std::string_view params_json, std::string_view timestamp_text);
inline VoidResult enqueue(sqlite::Connection& conn, std::string_view id, std::string_view action_id,
                          std::string_view params_json, std::string_view timestamp_text) {
    return insert_queued_action(conn, id, action_id, params_json, timestamp_text);
}

// The edge insert (catalog state of both ends checked first) inside the caller's transaction.
VoidResult insert_edge(sqlite::Connection& conn, const GraphEdge& edge);
// The same for many edges, the catalog state of each URN read once. `refused` gets one slot per
// edge: its refusal (an end deleted suite-wide, or a state that is no state) or none; a
// database failure fails the call.
VoidResult insert_edges(sqlite::Connection& conn, std::span<const GraphEdge> edges,
                        std::vector<std::optional<GraphError>>& refused);
// The edge removal and the read of the edges of one type leaving a URN, inside the caller's
// transaction (rows that do not read as edges are left out, as in every edge list).
VoidResult delete_edge(sqlite::Connection& conn, std::string_view from_text, std::string_view to_text, EdgeType type);
Result<std::vector<GraphEdge>> edges_from(sqlite::Connection& conn, std::string_view from_text, EdgeType type);
// The same for many URNs in few statements: slot i of the result holds the edges leaving
// from_texts[i].
Result<std::vector<std::vector<GraphEdge>>> edges_from_each(sqlite::Connection& conn,
                                                            std::span<const std::string> from_texts, EdgeType type);

// Appends one event inside the caller's transaction; its sequence number.
Result<std::int64_t> insert_event(sqlite::Connection& conn, std::string_view type, std::string_view urn_text,
                                  std::string_view payload_json, SuiteApp app, std::string_view ts_text);
// Appends events in order inside the caller's transaction, all with one payload, app and time.
struct NewEvent {
    std::string_view type;
    std::string urn_text;
};
VoidResult insert_events(sqlite::Connection& conn, std::span<const NewEvent> events, std::string_view payload_json,
                         SuiteApp app, std::string_view ts_text);

// The organization and engagement upserts inside the caller's transaction (deletion refusal,
// archived engagements keep "archived", one "catalog.changed" event each).
VoidResult upsert_organization_tx(sqlite::Connection& conn, const Organization& org);
VoidResult upsert_engagement_tx(sqlite::Connection& conn, const Engagement& engagement);

// The event-log read: minSeq gap check and the rows after `after`, in one deferred transaction.
Result<std::vector<GraphEvent>> read_events(sqlite::Connection& conn, std::int64_t after, std::int64_t limit);

// minSeq text as a signed 64-bit decimal (optional sign); anything else gives 0.
std::int64_t parse_min_seq(const std::optional<std::string>& text) noexcept;

}  // namespace core_store

class CoreStore {
public:
    static Result<CoreStore> open(const std::filesystem::path& container);

    CoreStore(CoreStore&&) noexcept = default;
    CoreStore& operator=(CoreStore&&) noexcept = default;

    const std::filesystem::path& container() const noexcept { return container_; }
    const std::filesystem::path& database_path() const noexcept { return database_path_; }
    const MigrationLock& writer_lock() const noexcept { return lock_; }

    // The locked connection, or StoreUnavailable "core connection poisoned".
    Result<GuardedConnection::Lock> lock_conn() { return conn_->lock(); }
    Result<GuardedConnection::Lock> lock_connection() { return conn_->lock(); }
    GuardedConnection& guarded_connection() noexcept { return *conn_; }

    // Runs `op(connection)` (returning Result<T> or VoidResult) under core.oslock with the given
    // deadline, in a "BEGIN IMMEDIATE" transaction, up to five attempts on busy/locked.
    template <class F>
    auto write_transaction(std::chrono::nanoseconds timeout, F&& op) -> std::invoke_result_t<F&, sqlite::Connection&> {
        return lock_.with_writer(timeout, [&]() { return core_store::retrying_transaction(*conn_, op); });
    }

    // Appends one event; the time is taken before the lock. Does not post the change bus.
    Result<std::int64_t> append_event(std::string_view type, const Urn& urn, std::string_view payload_json, SuiteApp app);
    // Events with seq > after, ascending, at most `limit`; EventGap when after < minSeq.
    Result<std::vector<GraphEvent>> events_since(std::int64_t after, std::int64_t limit);
    // The newest seq of the log, and for each node with an event of this type logged above
    // `after` (and at most that newest seq), the seq of its latest one.
    struct LatestEvents {
        std::int64_t newest = 0;
        std::unordered_map<std::string, std::int64_t> by_urn;
    };
    Result<LatestEvents> latest_events_after(std::int64_t after, std::string_view type);

    // Queues an action; returns the new entry's id.
    Result<std::string> enqueue_action(std::string_view action_id, std::string_view params_json);
    // Queues unless an entry of the action is already pending, pending-app or running.
    Result<std::optional<std::string>> enqueue_action_once(std::string_view action_id, std::string_view params_json);
    Result<std::optional<std::string>> enqueue_action_unless_queued(std::string_view action_id, std::string_view params_json) {
        return enqueue_action_once(action_id, params_json);
    }

    // Catalog upserts; the change bus of the container is posted after a successful commit.
    VoidResult upsert_organization(const Organization& org);
    VoidResult upsert_engagement(const Engagement& engagement);
    // Reactivates an archived catalog entry (same as catalog::restore).
    VoidResult reactivate_entry(const Urn& urn);

    // Edges: insert or replace the properties of the (from, to, type) edge; remove one edge.
    VoidResult add_edge(const GraphEdge& edge);
    VoidResult remove_edge(const Urn& from, const Urn& to, EdgeType type);

private:
    CoreStore() = default;
    std::filesystem::path container_;
    std::filesystem::path database_path_;
    MigrationLock lock_;
    std::unique_ptr<GuardedConnection> conn_;
};

}  // namespace rerud::graph
