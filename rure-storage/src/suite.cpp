// The store's meeting points with the suite container: registering the store as the app's
// catalog source, the suite writer lock around a write, and the suite-deletion guard.
#include <algorithm>
#include <iterator>
#include <set>

#include <sqlite3.h>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/graph/urn.hpp>
#include <rure/core/text.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/store.hpp>

#include "store_inner.hpp"

namespace rure::storage {

using rerud::base::unexpected;
namespace fs = std::filesystem;
namespace graph = rerud::graph;

namespace {

// A graph error inside the store: a database error whose text is the graph error's own.
StoreError wrap(const graph::GraphError& e) {
    int code = sql::kError;
    if (e.kind() == graph::GraphError::Kind::Sqlite && e.sqlite_error().code != 0) code = e.sqlite_error().code;
    return StoreError::sqlite(code, e.to_string());
}

constexpr std::chrono::seconds kWriterLockDeadline{10};

}  // namespace

namespace db {

struct GuardSnapshot {
    using Scope = graph::catalog::GuardStates::Scope;
    graph::catalog::GuardStates::View view;
    // Where the rows before the write are read when the guard needs them: the store file, read
    // beside the write; on a store without a write-ahead log, the references to the guarded
    // entries (every reference with Scope::All) taken before the write.
    std::optional<fs::path> store_file;
    std::optional<graph::catalog::ReferenceSet> before;
};

namespace {

const std::set<std::string>* guarded(const GuardSnapshot& snapshot) {
    return snapshot.view.scope == GuardSnapshot::Scope::All ? nullptr : snapshot.view.urns.get();
}

// The store file, when its last commit can be read beside an open write: a file database in
// write-ahead-log mode. Readers of such a file see the last commit, and a write transaction
// ("BEGIN IMMEDIATE") holds the log's write lock from its start, so nothing can commit between
// the write's first statement and the moment the guard reads.
StoreResult<std::optional<fs::path>> pre_write_file(sql::Connection& conn) {
    const char* file = sqlite3_db_filename(conn.handle(), "main");
    if (!file || !*file) return std::optional<fs::path>();
    auto mode = RERUD_TRY(lift(conn.query_text("PRAGMA main.journal_mode")));
    if (!mode || !core::text::eq_ascii_ignore_case(*mode, "wal")) return std::optional<fs::path>();
    return std::optional<fs::path>(fs::path(file));
}

// The pairs that the rows with these keys made before the write, read through a read-only
// connection of its own to the store file.
StoreResult<graph::catalog::ReferenceSet> references_before(const fs::path& file, const std::set<std::string>& keys) {
    auto reader = RERUD_TRY(lift(sql::Connection::open(file, sql::Connection::kReadOnly | sql::Connection::kNoMutex)));
    RERUD_TRY(lift(reader.set_busy_timeout(5000)));
    auto pairs = graph::catalog::references_with_keys(reader.handle(), graph::SuiteApp::rure, keys);
    if (!pairs) return unexpected(wrap(pairs.error()));
    return std::move(pairs).value();
}

graph::catalog::TouchedRows touched_rows(const std::vector<ChangedRow>& rows) {
    graph::catalog::TouchedRows touched;
    for (const ChangedRow& row : rows) {
        if (row.deleted) continue;
        switch (row.table) {
            case StoreTable::Client: touched.clients.push_back(row.id); break;
            case StoreTable::Project: touched.projects.push_back(row.id); break;
            default: touched.entries.push_back(row.id); break;
        }
    }
    return touched;
}

}  // namespace

StoreResult<std::shared_ptr<GuardSnapshot>> take_guard_snapshot(sql::Connection& conn, const WriteGuard& guard) {
    auto snapshot = std::make_shared<GuardSnapshot>();
    snapshot->view = guard.states.refresh(guard.folder);
    if (snapshot->view.scope == GuardSnapshot::Scope::None) return snapshot;
    snapshot->store_file = RERUD_TRY(pre_write_file(conn));
    if (snapshot->store_file) return snapshot;
    auto refs = snapshot->view.scope == GuardSnapshot::Scope::All
                    ? graph::catalog::referenced_entries(conn.handle(), graph::SuiteApp::rure)
                    : graph::catalog::references_to(conn.handle(), graph::SuiteApp::rure, *snapshot->view.urns);
    if (!refs) return unexpected(wrap(refs.error()));
    snapshot->before = std::move(refs).value();
    return snapshot;
}

StoreResult<void> check_guard(const WriteGuard& guard, const GuardSnapshot& snapshot, sql::Connection& conn,
                              const std::vector<ChangedRow>& rows) {
    // The catalog's states were read when the write began; while the write holds the suite
    // writer lock no retirement can commit, so no other entry can become deleted meanwhile.
    if (snapshot.view.scope == GuardSnapshot::Scope::None) return {};
    auto after = graph::catalog::references_of_rows(conn, graph::SuiteApp::rure, touched_rows(rows), guarded(snapshot));
    if (!after) return unexpected(wrap(after.error()));
    // The usual case: no row the write touched names a guarded entry.
    if (after->empty()) return {};
    graph::catalog::ReferenceSet read_before;
    if (snapshot.store_file) {
        std::set<std::string> keys;
        for (const auto& pair : *after) keys.insert(pair.first);
        read_before = RERUD_TRY(references_before(*snapshot.store_file, keys));
    }
    const graph::catalog::ReferenceSet& before = snapshot.before ? *snapshot.before : read_before;
    graph::catalog::ReferenceSet added;
    std::set_difference(after->begin(), after->end(), before.begin(), before.end(), std::inserter(added, added.end()));
    auto checked = graph::catalog::ensure_added_not_deleted(guard.folder, added);
    if (!checked) return unexpected(wrap(checked.error()));
    return {};
}

}  // namespace db

namespace detail {

StoreResult<void> with_suite_writer_lock(const fs::path& lock_folder, const std::function<void()>& run) {
    if (auto made = graph::RerudContainer::ensure_dir(lock_folder); !made) return unexpected(wrap(made.error()));
    const graph::MigrationLock lock = graph::MigrationLock::writer(lock_folder / "catalog.oslock");
    auto held = lock.with_writer(kWriterLockDeadline, [&]() -> graph::VoidResult {
        run();
        return {};
    });
    if (!held) return unexpected(wrap(held.error()));
    return {};
}

}  // namespace detail

StoreResult<void> Store::attach_suite_container(const fs::path& folder) {
    if (const auto& file = path()) {
        auto registered = graph::catalog::register_source(folder, graph::SuiteApp::rure, *file);
        if (!registered) return unexpected(wrap(registered.error()));
    }
    std::unique_lock lock(inner_->container_mutex);
    inner_->suite_container = folder;
    return {};
}

}  // namespace rure::storage
