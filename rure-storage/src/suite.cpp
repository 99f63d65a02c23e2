// The store's meeting points with the suite container: registering the store as the app's
// catalog source, the suite writer lock around a write, and the suite-deletion guard.
#include <algorithm>
#include <iterator>
#include <set>

#include <rerud/graph/catalog.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/graph/urn.hpp>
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
    enum class Scope {
        None,     // nothing deleted suite-wide, no core store: the guard can refuse no write
        Guarded,  // only references to the guarded entries are compared
        All,      // the core store's states cannot be read: every reference is compared
    };
    Scope scope = Scope::None;
    std::set<std::string> urns;  // Guarded: the catalog entries deleted suite-wide or unreadable
    graph::catalog::ReferenceSet references;
};

namespace {

// Which references the write must be checked for, read from the suite's catalog. A missing
// core store lets everything pass; one that is there but is no readable file, or whose
// states cannot be read, has the full guard run with its own failure rules (a write that
// adds a reference is refused).
GuardSnapshot guard_scope(const fs::path& guard_folder) {
    GuardSnapshot snapshot;
    const fs::path core = graph::RerudContainer::core_path(guard_folder);
    switch (graph::catalog::core_presence(core)) {
        case graph::catalog::CorePresence::Absent: return snapshot;
        case graph::catalog::CorePresence::Unreadable: snapshot.scope = GuardSnapshot::Scope::All; return snapshot;
        case graph::catalog::CorePresence::Present: break;
    }
    auto conn = graph::catalog::open_core_read_only(core);
    auto urns = conn ? graph::catalog::guarded_urns(*conn) : graph::Result<std::set<std::string>>(graph::fail(conn.error()));
    if (!urns) {
        snapshot.scope = GuardSnapshot::Scope::All;
    } else if (!urns->empty()) {
        snapshot.scope = GuardSnapshot::Scope::Guarded;
        snapshot.urns = std::move(urns).value();
    }
    return snapshot;
}

graph::Result<graph::catalog::ReferenceSet> references(const GuardSnapshot& scope, sql::Connection& conn) {
    if (scope.scope == GuardSnapshot::Scope::All) return graph::catalog::referenced_entries(conn.handle(), graph::SuiteApp::rure);
    return graph::catalog::references_to(conn.handle(), graph::SuiteApp::rure, scope.urns);
}

}  // namespace

StoreResult<std::shared_ptr<GuardSnapshot>> take_guard_snapshot(sql::Connection& conn, const fs::path& guard_folder) {
    auto snapshot = std::make_shared<GuardSnapshot>(guard_scope(guard_folder));
    if (snapshot->scope == GuardSnapshot::Scope::None) return snapshot;
    auto refs = references(*snapshot, conn);
    if (!refs) return unexpected(wrap(refs.error()));
    snapshot->references = std::move(refs).value();
    return snapshot;
}

StoreResult<void> check_guard(const fs::path& guard_folder, const GuardSnapshot& before, sql::Connection& conn) {
    // The catalog's states were read when the write began; while the write holds the suite
    // writer lock no retirement can commit, so no other entry can become deleted meanwhile.
    if (before.scope == GuardSnapshot::Scope::None) return {};
    auto after = references(before, conn);
    if (!after) return unexpected(wrap(after.error()));
    graph::catalog::ReferenceSet added;
    std::set_difference(after->begin(), after->end(), before.references.begin(), before.references.end(),
                        std::inserter(added, added.end()));
    auto checked = graph::catalog::ensure_added_not_deleted(guard_folder, added);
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
