#include <rerud/graph/bulk_writes.hpp>

#include <sqlite3.h>

#include <string>

#include <rerud/base/log.hpp>

namespace rerud::graph {

namespace {

auto bulk_log() { return ::rerud::base::log::get("rerud_graph::db"); }

}  // namespace

BulkWrites::BulkWrites(GuardedConnection& connection, int copy_back_pages)
    : connection_(connection), copy_back_pages_(copy_back_pages) {
    auto locked = connection_.lock();
    if (!locked) return;
    sqlite::Connection& conn = locked->get();
    auto pages = conn.query_int("PRAGMA wal_autocheckpoint");
    auto cache = conn.query_int("PRAGMA cache_size");
    auto temp = conn.query_int("PRAGMA temp_store");
    if (!pages || !*pages || !cache || !*cache) return;
    checkpoint_pages_ = **pages;
    // Replaces the automatic copy of each commit.
    sqlite3_wal_hook(conn.handle(), &BulkWrites::on_commit, this);
    // A negative cache size counts KiB.
    if (conn.execute_batch("PRAGMA cache_size = -" + std::to_string(kBulkCacheKibibytes))) cache_size_ = **cache;
    // A statement of many rows that may fail half-way keeps the first image of every page it
    // changes in a statement journal, so that a failure takes back its rows alone. Beyond 64
    // KiB SQLite moves that journal into a temporary file: a statement of 64 rows into a table
    // with several indexes takes a few hundred pages at random places, and that file then took
    // more writes than the log itself. In memory it is only copied.
    if (temp && *temp && conn.execute_batch("PRAGMA temp_store = MEMORY")) temp_store_ = **temp;
}

BulkWrites::~BulkWrites() {
    if (!checkpoint_pages_) return;
    auto locked = connection_.lock();
    if (!locked) return;
    sqlite::Connection& conn = locked->get();
    // Puts SQLite's own commit hook back.
    sqlite3_wal_autocheckpoint(conn.handle(), static_cast<int>(*checkpoint_pages_));
    if (cache_size_) {
        if (auto restored = conn.execute_batch("PRAGMA cache_size = " + std::to_string(*cache_size_)); !restored) {
            bulk_log()->warn("rerud graph: restoring the page cache size failed: {}", restored.error().message);
        }
    }
    if (temp_store_) {
        if (auto restored = conn.execute_batch("PRAGMA temp_store = " + std::to_string(*temp_store_)); !restored) {
            bulk_log()->warn("rerud graph: restoring the temporary store failed: {}", restored.error().message);
        }
    }
    // What the stretch left in the log goes back now rather than inside the next writer's hold
    // of the lock.
    if (log_pages_ > 0) copy_back(conn);
}

void BulkWrites::copy_back_if_due() {
    if (!checkpoint_pages_) return;
    auto locked = connection_.lock();
    if (!locked) return;
    if (log_pages_ >= copy_back_pages_) copy_back(locked->get());
}

void BulkWrites::copy_back(sqlite::Connection& conn) {
    // A passive copy waits for no one; it stops where a reader still needs the log.
    const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        bulk_log()->warn("rerud graph: copying the write-ahead log back failed: {}", sqlite3_errstr(rc));
    }
    log_pages_ = 0;
}

int BulkWrites::on_commit(void* self, sqlite3* db, const char* database, int pages) {
    auto& bulk = *static_cast<BulkWrites*>(self);
    bulk.log_pages_ = pages;
    if (pages >= 4 * bulk.copy_back_pages_) {
        (void)sqlite3_wal_checkpoint_v2(db, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        bulk.log_pages_ = 0;
    }
    return SQLITE_OK;
}

}  // namespace rerud::graph
