// Connection-level operations of the store: opening and migrating a file, executing one
// statement, change capture, the write transaction, snapshots and the relation steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <rure/core/calc/calendar.hpp>
#include <rure/storage/change.hpp>
#include <rure/storage/error.hpp>
#include <rure/storage/records.hpp>
#include <rure/storage/sqlite.hpp>

namespace date {
class time_zone;
}

namespace rerud::graph::catalog {
class GuardStates;
}

namespace rure::storage {
class Store;
template <class T>
struct WriteOutcome;
}  // namespace rure::storage

namespace rure::storage::db {

// Why db::open_connection failed, and whether the file may be moved aside as unusable.
struct OpenFailure {
    bool unreadable = false;
    StoreError error;
};

// Opens `path` with the store's settings (busy timeout 5000 ms, foreign keys, WAL,
// synchronous NORMAL), refuses a foreign or newer schema, snapshots an existing store
// before it migrates, applies the pending migrations and installs change capture.
rerud::base::expected<std::unique_ptr<sql::Connection>, OpenFailure> open_connection(
    const std::filesystem::path& path);

// Prepares afresh, checks the parameter count, binds value k to ?k, executes once (a
// statement that returns a row fails) and returns the number of changed rows.
sql::Result<std::int64_t> execute_with_params(sql::Connection& conn, std::string_view sql,
                                              std::span<const sql::Value> params);
inline sql::Result<std::int64_t> execute_with_params(sql::Connection& conn, std::string_view sql,
                                                     std::initializer_list<sql::Value> params) {
    return execute_with_params(conn, sql, std::span<const sql::Value>(params.begin(), params.size()));
}

// Creates the capture switch, the change journal and the nine capture triggers (TEMP objects
// of this connection).
sql::Result<void> install_change_capture(sql::Connection& conn);
// "DELETE FROM rure_changed_rows"; the number of rows deleted.
sql::Result<std::int64_t> clear_changed_rows(sql::Connection& conn);
// Maps one row of "SELECT table_name, id, deleted FROM rure_changed_rows"; a table other than
// "client", "project" and "time_entry" gives nothing (logged as a warning).
sql::Result<std::optional<ChangedRow>> changed_row_from_row(const sql::Row& row);
// Every journal row, in the order the query yields them.
sql::Result<std::vector<ChangedRow>> read_changed_rows(sql::Connection& conn);

// The pre-migration snapshot: "backups/<stem>.pre-<UTC %Y%m%dT%H%M%SZ>.sqlite" beside the
// store, written with VACUUM INTO; the two newest of that prefix are kept.
StoreResult<std::filesystem::path> write_snapshot_backup(sql::Connection& conn,
                                                         const std::filesystem::path& store_path, UtcDateTime now);
// A standalone copy of the store's current content (online backup, journal mode DELETE).
// Stale "-wal", "-shm" and "-journal" files of the target are removed first.
StoreResult<void> snapshot_to(const Store& store, const std::filesystem::path& target);
// The same copy from a connection the caller already holds locked.
StoreResult<void> snapshot_connection_to(sql::Connection& source, const std::filesystem::path& target);
// The same copy of the store file's last committed content, read through a connection of its
// own: it can be taken while the caller's connection holds a write transaction open (a copy
// cannot be written from inside one), and then holds exactly what that transaction started from.
StoreResult<void> snapshot_file_to(const std::filesystem::path& store_path, const std::filesystem::path& target);

// ---- write transaction

// The suite-deletion guard of one write: the suite container whose catalog it checks against,
// and the catalog states the store keeps between writes (used under the connection's lock).
struct WriteGuard {
    const std::filesystem::path& folder;
    rerud::graph::catalog::GuardStates& states;
};
// What the guard took before the write's statements.
struct GuardSnapshot;
// Brings the kept catalog states up to date. Without catalog entries deleted suite-wide (or
// without a core store) no write can be refused and nothing more is done. Otherwise, on a
// store without a write-ahead log (in memory) the references to the deleted entries are taken
// now; a store with one is read as it was before the write only if the write touched a row
// that names such an entry (see check_guard).
StoreResult<std::shared_ptr<GuardSnapshot>> take_guard_snapshot(sql::Connection& conn, const WriteGuard& guard);
// The check after the write's statements: the references that the captured rows (and the rows
// whose references run through them) make now to guarded entries, less those the same rows
// made before the write, must not name an entry deleted suite-wide. A core store that is there
// but cannot be read has every such reference compared, and a write adding one is refused.
StoreResult<void> check_guard(const WriteGuard& guard, const GuardSnapshot& snapshot, sql::Connection& conn,
                              const std::vector<ChangedRow>& rows);

// Steps of the transaction that do not depend on the body's type.
StoreResult<std::int64_t> begin_capture(sql::Connection& conn);  // BEGIN IMMEDIATE, capture on; change count
StoreResult<std::vector<ChangedRow>> end_capture(sql::Connection& conn);  // capture off, journal read and cleared
StoreResult<void> commit(sql::Connection& conn);  // COMMIT; ROLLBACK when still in a transaction
void rollback_if_open(sql::Connection& conn) noexcept;

template <class T>
StoreResult<WriteOutcome<T>> run_write_transaction_steps(sql::Connection& conn, const WriteGuard* guard,
                                                         const std::function<StoreResult<T>(sql::Connection&)>& body);

// One write transaction with change capture on a connection the caller holds locked; with a
// guard, the suite-deletion guard runs around the body.
template <class T>
StoreResult<WriteOutcome<T>> run_write_transaction(sql::Connection& conn, const WriteGuard* guard,
                                                   const std::function<StoreResult<T>(sql::Connection&)>& body) {
    using rerud::base::unexpected;
    // Nothing may leave this frame by exception with the connection inside a transaction:
    // whatever throws (the body, the guard, the capture steps) rolls back, which also turns
    // capture off and empties the journal, and comes back as an error value.
    try {
        return run_write_transaction_steps<T>(conn, guard, body);
    } catch (const std::exception& e) {
        rollback_if_open(conn);
        return unexpected(StoreError::sqlite(sql::kError, std::string("write transaction failed: ") + e.what()));
    } catch (...) {
        rollback_if_open(conn);
        return unexpected(StoreError::sqlite(sql::kError, "write transaction failed: unknown exception"));
    }
}

template <class T>
StoreResult<WriteOutcome<T>> run_write_transaction_steps(sql::Connection& conn, const WriteGuard* guard,
                                                         const std::function<StoreResult<T>(sql::Connection&)>& body) {
    using rerud::base::unexpected;
    auto before = begin_capture(conn);
    if (!before) return unexpected(std::move(before).error());
    auto fail = [&](StoreError e) -> StoreResult<WriteOutcome<T>> {
        rollback_if_open(conn);
        return unexpected(std::move(e));
    };
    std::shared_ptr<GuardSnapshot> snapshot;
    if (guard) {
        auto taken = take_guard_snapshot(conn, *guard);
        if (!taken) return fail(std::move(taken).error());
        snapshot = std::move(taken).value();
    }
    auto value = body(conn);
    if (!value) return fail(std::move(value).error());
    const std::int64_t after = conn.total_changes();
    // The journal is read before the guard, which checks the rows it names; the guard only
    // reads, so the rows and the change count are those the body left.
    auto rows = end_capture(conn);
    if (!rows) return fail(std::move(rows).error());
    if (guard) {
        auto checked = check_guard(*guard, *snapshot, conn, *rows);
        if (!checked) return fail(std::move(checked).error());
    }
    snapshot.reset();
    auto committed = commit(conn);
    if (!committed) return unexpected(std::move(committed).error());
    return WriteOutcome<T>{std::move(value).value(), std::move(rows).value(), after != *before};
}

// ---- entry steps inside a transaction

// The entry with its client and project (absent when the id is absent or names no row).
StoreResult<EntryWithRelations> with_relations(sql::Connection& conn, TimeEntry entry);

// The entries of a project that moved to another client go along: each one not invoiced and not
// yet on that client (ids compared ignoring case) takes it and the time `at` as its update time,
// and under the internal client stops being billable. Invoiced entries stay with the client they
// were billed for.
StoreResult<void> move_project_entries_tx(sql::Connection& conn, std::string_view project_id,
                                          std::string_view client_id, UtcDateTime at);

// Creates a new entry for an existing client and project ("Client or project not found"
// otherwise). Running (no end) entries get a heartbeat; billable falls back to the
// project's default and is never set for the internal client.
StoreResult<EntryWithRelations> insert_new_entry_tx(sql::Connection& conn, std::string_view client_id,
                                                    std::string_view project_id, std::string description,
                                                    UtcDateTime start, std::optional<UtcDateTime> end,
                                                    std::int32_t duration, bool is_manual,
                                                    std::optional<std::string> notes, std::optional<bool> billable,
                                                    UtcDateTime now);

struct FinishedEntry {
    TimeEntry entry;
    std::vector<WebhookTrigger> triggers;  // one: time_entry_updated
};
// Finishes an edited entry: with start and end, the end rolls past the start on the local
// calendar, the duration is the local minutes between them and the entry stops running.
StoreResult<FinishedEntry> finish_entry_tx(sql::Connection& conn, TimeEntry entry,
                                           const core::calc::calendar::LocalCalendar& calendar, UtcDateTime now);

}  // namespace rure::storage::db
