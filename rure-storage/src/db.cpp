#include "rure/storage/db.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <sqlite3.h>

#include <rerud/base/log.hpp>
#include <rure/core/ids.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/private_files.hpp>
#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/migrations.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>

#include "file_util.hpp"

namespace rure::storage::db {

using rerud::base::unexpected;
namespace fs = std::filesystem;

namespace {

auto db_log() { return rerud::base::log::get("rure_storage::db"); }

// How long opening waits for another connection's lock before it gives up.
constexpr std::chrono::milliseconds kOpenWait{5000};

bool is_unreadable_code(const StoreError& e) {
    const auto* s = e.sqlite_error();
    if (!s) return false;
    const int primary = s->primary_code();
    return primary == sql::kCorrupt || primary == sql::kNotADatabase;
}

// What the file holds: the migration table, and how many tables of its own.
struct Shape {
    bool has_migrations = false;
    std::int64_t tables = 0;
};

sql::Result<Shape> recognise(sql::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare(
        "SELECT (SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'grdb_migrations'), "
        "(SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND substr(name, 1, 7) <> 'sqlite_')"));
    auto row = RERUD_TRY(stmt.step());
    if (!row) return unexpected(sql::Error{SQLITE_DONE, "Query returned no rows"});
    Shape shape;
    shape.has_migrations = RERUD_TRY(stmt.row().int64(0)) > 0;
    shape.tables = RERUD_TRY(stmt.row().int64(1));
    return shape;
}

sql::Result<std::string> query_text(sql::Connection& conn, std::string_view text) {
    auto stmt = RERUD_TRY(conn.prepare(text));
    auto row = RERUD_TRY(stmt.step());
    if (!row) return unexpected(sql::Error{SQLITE_DONE, "Query returned no rows"});
    return stmt.row().text(0);
}

std::string path_text(const fs::path& p) { return p.string(); }

void set_persist_wal(sql::Connection& conn, bool on) {
    int value = on ? 1 : 0;
    sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_PERSIST_WAL, &value);
}

// The first migration this program does not know, of a store whose schema this SQLite cannot
// read. A later release may keep statements in syntax this SQLite lacks, and every read of such a
// schema then fails as if the file were damaged; a connection of its own that passes over the
// entries it cannot read still finds the migration list. None when the list names none or cannot
// be read that way either.
std::optional<std::string> unknown_migration_of_unparsed_schema(const fs::path& path) {
    auto reader = sql::Connection::open(path, sql::Connection::kReadOnly | sql::Connection::kUri |
                                                  sql::Connection::kNoMutex);
    if (!reader) return std::nullopt;
    if (!reader->set_busy_timeout(static_cast<int>(kOpenWait.count()))) return std::nullopt;
    if (!reader->execute_batch("PRAGMA writable_schema = ON")) return std::nullopt;
    auto applied = migrations::applied(*reader);
    if (!applied) return std::nullopt;
    return migrations::first_unknown_applied(*applied);
}

using Opened = rerud::base::expected<std::unique_ptr<sql::Connection>, OpenFailure>;

// A store that cannot be written as it stands is refused and left exactly as it is: never moved
// aside as unreadable, never begun anew.
Opened fail_unwritable(const sql::WriteObstacle& obstacle) {
    if (obstacle.kind == sql::WriteObstacle::Kind::DanglingLink) {
        return unexpected(OpenFailure{
            false, StoreError(IoError{std::make_error_code(std::errc::no_such_file_or_directory),
                                      fmt::format("store file {} is a link to {}, which does not exist",
                                                  path_text(obstacle.file), path_text(obstacle.target))})});
    }
    return unexpected(OpenFailure{
        false, StoreError(IoError{std::make_error_code(std::errc::permission_denied),
                                  fmt::format("store file {} can only be read, not written", path_text(obstacle.file))})});
}

Opened fail_open(StoreError e) {
    const bool unreadable = is_unreadable_code(e);
    return unexpected(OpenFailure{unreadable, std::move(e)});
}

}  // namespace

// ---------------------------------------------------------------- opening

namespace detail_open {
Opened open_connection_impl(const fs::path& path, bool in_memory) {
    if (!in_memory && sql::log_without_database(path)) {
        return unexpected(OpenFailure{
            true, StoreError::io_text("store file missing or empty beside a write-ahead log holding writes")});
    }
    if (!in_memory) {
        // A link to a store no longer there, or journals another user left beside it.
        if (auto obstacle = sql::write_obstacle(path)) return fail_unwritable(*obstacle);
        // The store holds every entry, client and rate of its user: it is created 0600, and SQLite
        // gives the journals it creates the store's mode. Files an earlier run left readable by
        // others are tightened.
        (void)core::paths::make_private_file(path);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            fs::path companion = path;
            companion += suffix;
            (void)core::paths::tighten(companion);
        }
    }
    auto opened = sql::Connection::open(path, kStoreOpenFlags);
    if (!opened) return fail_open(StoreError(std::move(opened).error()));
    auto conn = std::make_unique<sql::Connection>(std::move(opened).value());
    if (!in_memory && sql::opened_read_only(*conn)) {
        return fail_unwritable(sql::WriteObstacle{sql::WriteObstacle::Kind::ReadOnlyFile, path, {}});
    }
    // While the file is being recognised, closing the connection must not delete a
    // write-ahead log found beside it: when the store turns out unreadable, that log goes
    // aside with it and may hold the user's latest changes.
    set_persist_wal(*conn, true);

    if (auto r = conn->set_busy_timeout(static_cast<int>(kOpenWait.count())); !r) {
        return fail_open(StoreError(std::move(r).error()));
    }
    if (auto r = conn->execute_batch("PRAGMA foreign_keys = ON"); !r) return fail_open(StoreError(std::move(r).error()));

    // The schema is recognised before anything is changed: a foreign database is moved
    // aside exactly as its program left it, not switched to another journal mode first. Both
    // counts come from one statement, so one read transaction: another process creating the
    // same new store meanwhile is seen either not at all or with its first migration whole.
    auto shape = recognise(*conn);
    if (!shape) {
        if (!in_memory && shape.error().primary_code() == sql::kCorrupt) {
            if (auto unknown = unknown_migration_of_unparsed_schema(path)) {
                return unexpected(OpenFailure{false, StoreError::newer_store(*unknown)});
            }
        }
        return fail_open(StoreError(std::move(shape).error()));
    }
    if (!shape->has_migrations && shape->tables > 0) {
        return unexpected(OpenFailure{
            true, StoreError::io_text("store has tables but no grdb_migrations (foreign or incompatible schema)")});
    }

    // A file without tables holds nothing yet. Creating it (the switch to the write-ahead log,
    // then the migrations) writes without syncing the disk: those syncs would run under the
    // locks that every other process opening the store at the same moment waits for, and on a
    // busy disk they take seconds. A crash meanwhile leaves at most an unfinished empty store,
    // which the next open finishes or moves aside.
    const bool creating = !in_memory && !shape->has_migrations && shape->tables == 0;
    if (creating) {
        if (auto r = conn->execute_batch("PRAGMA synchronous = OFF"); !r) {
            return fail_open(StoreError(std::move(r).error()));
        }
    }

    // Several processes may create the same new store at once: the switch waits for the
    // others' migrations like every other statement here waits through the busy timeout.
    auto mode = conn->switch_to_wal(kOpenWait);
    if (!mode) return fail_open(StoreError(std::move(mode).error()));
    if (!in_memory && !core::text::eq_ascii_ignore_case(*mode, "wal")) {
        db_log()->warn("rure-storage: WAL not available ({}) for {}", *mode, path_text(path));
    }
    const auto sync_normally = [&] { return conn->execute_batch("PRAGMA synchronous = NORMAL"); };
    if (!creating) {
        if (auto r = sync_normally(); !r) return fail_open(StoreError(std::move(r).error()));
    }
    // A store that names a migration this program does not know is refused by the migrations
    // themselves, before and under the write lock, and left as it was found.

    // The copy before an upgrade is taken by the process that upgrades, while it holds the write
    // lock, through a reading connection of its own (a copy cannot be written from inside a
    // transaction): what it copies is the older store exactly as it was found.
    auto copy_before_upgrade = [&] {
        auto snap = [&]() -> StoreResult<fs::path> {
            auto reader = sql::Connection::open(path, kStoreOpenFlags);
            if (!reader) return unexpected(StoreError(std::move(reader).error()));
            if (auto r = reader->set_busy_timeout(static_cast<int>(kOpenWait.count())); !r) {
                return unexpected(StoreError(std::move(r).error()));
            }
            return write_snapshot_backup(*reader, path, core::time::UtcDateTime::now());
        }();
        if (snap) {
            db_log()->info("rure-storage: pre-migration backup written to {}", path_text(*snap));
        } else {
            db_log()->error("rure-storage: pre-migration backup failed ({}) \u2014 migrating anyway",
                            snap.error().text());
        }
    };
    if (auto r = migrations::run_pending(*conn, copy_before_upgrade); !r) return fail_open(std::move(r).error());
    if (creating) {
        if (auto r = sync_normally(); !r) return fail_open(StoreError(std::move(r).error()));
    }
    if (auto r = install_change_capture(*conn); !r) return fail_open(StoreError(std::move(r).error()));
    set_persist_wal(*conn, false);
    return conn;
}
}  // namespace detail_open

Opened open_connection(const fs::path& path) { return detail_open::open_connection_impl(path, false); }

sql::Result<std::int64_t> execute_with_params(sql::Connection& conn, std::string_view text,
                                              std::span<const sql::Value> params) {
    return conn.execute(text, params);
}

// ---------------------------------------------------------------- change capture

sql::Result<void> install_change_capture(sql::Connection& conn) {
    RERUD_TRY(conn.execute_batch(
        "CREATE TEMP TABLE rure_capture (enabled INTEGER NOT NULL); INSERT INTO rure_capture VALUES(0);\n"
        "        CREATE TEMP TABLE rure_changed_rows (table_name TEXT NOT NULL, id TEXT NOT NULL COLLATE NOCASE,\n"
        "        deleted INTEGER NOT NULL, PRIMARY KEY(table_name, id));"));
    struct Event {
        const char* name;
        const char* row;
        int deleted;
    };
    static constexpr const char* kTables[] = {"client", "project", "time_entry"};
    static constexpr Event kEvents[] = {{"INSERT", "NEW", 0}, {"UPDATE", "NEW", 0}, {"DELETE", "OLD", 1}};
    for (const char* table : kTables) {
        for (const Event& ev : kEvents) {
            // The journal keeps one row per table and id, the last change winning. The old
            // row is deleted before the new one goes in rather than relying on INSERT OR
            // REPLACE: SQLite lets the conflict policy of the statement that fired a trigger
            // override the trigger's own, so an upsert (ON CONFLICT DO UPDATE) touching a row
            // a second time in one transaction would otherwise fail on the journal's key.
            const std::string trigger = fmt::format(
                "CREATE TEMP TRIGGER rure_capture_{0}_{1}\n"
                "                AFTER {1} ON main.{0} WHEN (SELECT enabled FROM rure_capture) = 1 BEGIN\n"
                "                DELETE FROM rure_changed_rows WHERE table_name = '{0}' AND id = {2}.id;\n"
                "                INSERT INTO rure_changed_rows VALUES ('{0}', {2}.id, {3}); END;",
                table, ev.name, ev.row, ev.deleted);
            RERUD_TRY(conn.execute_batch(trigger));
        }
    }
    return {};
}

sql::Result<std::int64_t> clear_changed_rows(sql::Connection& conn) {
    return conn.execute("DELETE FROM rure_changed_rows");
}

sql::Result<std::optional<ChangedRow>> changed_row_from_row(const sql::Row& row) {
    auto table = RERUD_TRY(row.text(0));
    const auto id_text = row.text_view(1);
    if (!id_text) {
        // A row another program gave an id that is no text (a blob): no listener can name it,
        // and the write that changed it stands.
        db_log()->warn("change journal: row of {} without a text id skipped", table);
        return std::optional<ChangedRow>();
    }
    std::string id(*id_text);
    auto deleted = RERUD_TRY(row.flag(2));
    ChangedRow out;
    if (table == "client") {
        out.table = StoreTable::Client;
    } else if (table == "project") {
        out.table = StoreTable::Project;
    } else if (table == "time_entry") {
        out.table = StoreTable::TimeEntry;
    } else {
        // Only this connection's capture triggers write the journal; a name they never write
        // is not guessed to be an entry.
        db_log()->warn("change journal: row {} of unknown table {} skipped", id, table);
        return std::optional<ChangedRow>();
    }
    out.id = std::move(id);
    out.deleted = deleted;
    return std::optional<ChangedRow>(std::move(out));
}

sql::Result<std::vector<ChangedRow>> read_changed_rows(sql::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare_cached("SELECT table_name, id, deleted FROM rure_changed_rows"));
    std::vector<ChangedRow> out;
    while (RERUD_TRY(stmt.step())) {
        if (auto row = RERUD_TRY(changed_row_from_row(stmt.row()))) out.push_back(std::move(*row));
    }
    return out;
}

// ---------------------------------------------------------------- write transaction

// Every store write passes through the frame below: its statements come from the connection's
// cache rather than being parsed again for each write.
StoreResult<std::int64_t> begin_capture(sql::Connection& conn) {
    RERUD_TRY(conn.execute("BEGIN IMMEDIATE"));
    if (auto r = conn.execute("UPDATE rure_capture SET enabled = 1"); !r) {
        rollback_if_open(conn);
        return unexpected(StoreError(std::move(r).error()));
    }
    return conn.total_changes();
}

StoreResult<std::vector<ChangedRow>> end_capture(sql::Connection& conn) {
    RERUD_TRY(conn.execute("UPDATE rure_capture SET enabled = 0"));
    auto rows = RERUD_TRY(read_changed_rows(conn));
    RERUD_TRY(clear_changed_rows(conn));
    return rows;
}

StoreResult<void> commit(sql::Connection& conn) {
    auto r = conn.execute("COMMIT");
    if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
    if (!r) return unexpected(StoreError(std::move(r).error()));
    return {};
}

void rollback_if_open(sql::Connection& conn) noexcept {
    if (!conn.is_autocommit()) (void)conn.execute_batch("ROLLBACK");
}

// ---------------------------------------------------------------- snapshots

namespace {

// Deletes the hidden copies (and their journals) that killed snapshots left in `folder`.
void remove_partial_snapshots(const fs::path& folder, const std::string& hidden_prefix) noexcept {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        if (file.starts_with(hidden_prefix) && file.find(".partial") != std::string::npos) stale.push_back(it->path());
    }
    for (const auto& p : stale) fs::remove(p, ec);
}

}  // namespace

StoreResult<fs::path> write_snapshot_backup(sql::Connection& conn, const fs::path& store_path, UtcDateTime now) {
    const fs::path folder = store_path.parent_path() / "backups";
    if (std::error_code made = core::paths::make_private_dir(folder)) return unexpected(StoreError::io(made));
    std::error_code ec;

    const std::string stem = store_path.has_filename() ? store_path.stem().string() : store_path.string();
    const std::string prefix = stem + ".pre-";
    const auto date = now.date();
    const auto sod = now.seconds_of_day();
    const std::string name = fmt::format("{}{:04}{:02}{:02}T{:02}{:02}{:02}Z.sqlite", prefix, date.year, date.month,
                                         date.day, sod / 3600, sod / 60 % 60, sod % 60);
    const fs::path target = folder / name;
    if (!core::text::is_valid_utf8(target.native())) {
        return unexpected(StoreError::io_text("backup path is not valid UTF-8"));
    }
    if (fs::exists(target, ec)) return target;

    // The copy is built under a hidden name and renamed into place once complete: a process
    // killed half-way leaves no file under the final name that a start in the same second
    // would take for a finished copy.
    const fs::path partial = folder / ("." + name + ".partial");
    remove_partial_snapshots(folder, "." + prefix);
    // Created 0600 before SQLite writes the copy into it (it takes an empty file).
    if (auto made = file_util::create_private_file(partial)) return unexpected(StoreError::io(made));
    auto vacuum = [&]() -> sql::Result<void> {
        auto stmt = RERUD_TRY(conn.prepare("VACUUM INTO ?1"));
        RERUD_TRY(stmt.bind_all(std::vector<sql::Value>{sql::Value(partial.string())}));
        RERUD_TRY(stmt.step());
        return {};
    }();
    if (!vacuum) {
        fs::remove(partial, ec);
        file_util::remove_companions(partial);
        return unexpected(StoreError(std::move(vacuum).error()));
    }
    file_util::remove_companions(target);
    fs::rename(partial, target, ec);
    if (ec) {
        fs::remove(partial, ec);
        return unexpected(StoreError::io(ec));
    }
    file_util::prune_files(folder, prefix, 2, target);
    return target;
}

namespace {
// The online backup of `source` into the empty file at `target`, through a connection to the
// target that is closed when this returns.
StoreResult<void> copy_connection_into(sql::Connection& source, const fs::path& target) {
    auto opened = sql::Connection::open(target, kStoreOpenFlags);
    if (!opened) return unexpected(StoreError(std::move(opened).error()));
    sql::Connection& dest = *opened;

    sqlite3_backup* backup = sqlite3_backup_init(dest.handle(), "main", source.handle(), "main");
    if (!backup) return unexpected(StoreError(dest.error_from(SQLITE_ERROR)));
    int rc = SQLITE_OK;
    for (;;) {
        rc = sqlite3_backup_step(backup, 256);
        if (rc == SQLITE_OK) continue;
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        break;
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        const int code = sqlite3_extended_errcode(dest.handle());
        return unexpected(StoreError::sqlite(code != SQLITE_OK ? code : rc,
                                             code != SQLITE_OK ? sqlite3_errmsg(dest.handle()) : sqlite3_errstr(rc)));
    }
    auto mode = query_text(dest, "PRAGMA journal_mode = DELETE");
    if (!mode) return unexpected(StoreError(std::move(mode).error()));
    return {};
}
}  // namespace

StoreResult<void> snapshot_connection_to(sql::Connection& source, const fs::path& target) {
    if (auto ec = file_util::create_private_file(target)) return unexpected(StoreError::io(ec));
    // A copy that failed goes with its journal: left empty or half written, it would pass for a
    // safety copy that holds the data.
    auto copied = copy_connection_into(source, target);
    if (!copied) {
        std::error_code ec;
        fs::remove(target, ec);
        file_util::remove_companions(target);
    }
    return copied;
}

namespace {
// A stale file at the target and its companions go before a copy is written there.
StoreResult<void> clear_snapshot_target(const fs::path& target) {
    std::error_code ec;
    if (fs::exists(target, ec)) {
        fs::remove(target, ec);
        if (ec) return unexpected(StoreError::io(ec));
    }
    file_util::remove_companions(target);
    return {};
}
}  // namespace

StoreResult<void> snapshot_to(const Store& store, const fs::path& target) {
    RERUD_TRY(clear_snapshot_target(target));
    auto held = store.lock();
    return snapshot_connection_to(held.connection(), target);
}

StoreResult<void> snapshot_file_to(const fs::path& store_path, const fs::path& target) {
    RERUD_TRY(clear_snapshot_target(target));
    auto reader = sql::Connection::open(store_path, kStoreOpenFlags);
    if (!reader) return unexpected(StoreError(std::move(reader).error()));
    if (auto r = reader->set_busy_timeout(static_cast<int>(kOpenWait.count())); !r) {
        return unexpected(StoreError(std::move(r).error()));
    }
    return snapshot_connection_to(*reader, target);
}

// ---------------------------------------------------------------- relations

StoreResult<EntryWithRelations> with_relations(sql::Connection& conn, TimeEntry entry) {
    EntryWithRelations out;
    if (entry.client_id) out.client = RERUD_TRY(rows::select_client(conn, *entry.client_id));
    if (entry.project_id) out.project = RERUD_TRY(rows::select_project(conn, *entry.project_id));
    out.entry = std::move(entry);
    return out;
}

StoreResult<void> move_project_entries_tx(sql::Connection& conn, std::string_view project_id,
                                          std::string_view client_id, UtcDateTime at) {
    const std::int64_t moved = RERUD_TRY(lift(execute_with_params(
        conn,
        "UPDATE time_entry SET client_id = ?1, updated_at = ?2\n"
        "WHERE project_id = ?3 AND (kg_invoice_ref IS NULL OR kg_invoice_ref = '') AND\n"
        "      (client_id IS NULL OR client_id <> ?1)",
        {sql::Value(client_id), sql::Value(core::time::format_db_timestamp(at)), sql::Value(project_id)})));
    if (moved > 0 && core::is_internal_id(client_id)) {
        RERUD_TRY(lift(execute_with_params(conn,
                                           "UPDATE time_entry SET billable = 0 WHERE project_id = ?1 AND "
                                           "(kg_invoice_ref IS NULL OR kg_invoice_ref = '')",
                                           {sql::Value(project_id)})));
    }
    return {};
}

}  // namespace rure::storage::db

namespace rure::storage::restore {

using rerud::base::unexpected;

namespace {
sql::Result<std::string> journal_mode_row(sql::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare("PRAGMA journal_mode = DELETE"));
    auto row = RERUD_TRY(stmt.step());
    if (!row) return unexpected(sql::Error{SQLITE_DONE, "Query returned no rows"});
    return stmt.row().text(0);
}
}  // namespace

sql::Result<std::string> set_delete_journal(sql::Connection& conn) { return journal_mode_row(conn); }
sql::Result<std::string> set_delete_journal_live(sql::Connection& conn) { return journal_mode_row(conn); }

}  // namespace rure::storage::restore
