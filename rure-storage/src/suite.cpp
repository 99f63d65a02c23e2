// The store's meeting points with the suite container: registering the store as the app's
// catalog source, the suite writer lock around a write, and the suite-deletion guard.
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
    bool nothing_deleted = false;  // no reference can be refused: the check passes
    graph::catalog::ReferenceSet references;
};

namespace {

// True when the suite's catalog holds no deleted entry and every stored state is valid, so
// the guard could refuse no write at all. A missing core store counts as such (the guard
// passes every write then); anything that cannot be read answers false, and the full guard
// runs with its own failure rules.
bool nothing_deleted_suite_wide(const fs::path& guard_folder) {
    const fs::path core = guard_folder / "core.sqlite";
    std::error_code ec;
    const auto status = fs::status(core, ec);
    if (ec || !fs::exists(status)) return true;
    if (!fs::is_regular_file(status)) return true;
    auto conn = graph::catalog::open_core_read_only(core);
    if (!conn) return false;
    auto stmt = conn->prepare("SELECT value FROM meta WHERE substr(key,1,14)='catalog.state.'");
    if (!stmt) return false;
    for (;;) {
        auto more = stmt->step();
        if (!more) return false;
        if (!*more) return true;
        if (stmt->column_is_null(0)) continue;
        const auto value = stmt->column_text(0);
        if (!value || *value != "archived") return false;  // deleted, or a state the guard would refuse to read
    }
}

}  // namespace

StoreResult<std::shared_ptr<GuardSnapshot>> take_guard_snapshot(sql::Connection& conn, const fs::path& guard_folder) {
    if (nothing_deleted_suite_wide(guard_folder)) {
        auto snapshot = std::make_shared<GuardSnapshot>();
        snapshot->nothing_deleted = true;
        return snapshot;
    }
    auto refs = graph::catalog::referenced_entries(conn.handle(), graph::SuiteApp::rure);
    if (!refs) return unexpected(wrap(refs.error()));
    return std::make_shared<GuardSnapshot>(GuardSnapshot{false, std::move(refs).value()});
}

StoreResult<void> check_guard(const fs::path& guard_folder, const GuardSnapshot& before, sql::Connection& conn) {
    // Nothing was deleted suite-wide when the write began; while the write holds the suite
    // writer lock no retirement can commit, so no new reference can name a deleted entry.
    if (before.nothing_deleted) return {};
    auto checked = graph::catalog::ensure_not_deleted(guard_folder, before.references, conn.handle(),
                                                      graph::SuiteApp::rure);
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
