// A stretch of many small write transactions on one writer connection, such as the first
// uplift of a large store. Each transaction stays small, so that the writer locks are held
// briefly; but SQLite by default copies the write-ahead log back into the database inside the
// commit that takes it past 1000 pages, and syncs both files there. For tables whose indexes
// take rows at random places nearly every commit reaches that mark: the same index pages are
// copied back again and again, and the copy and its syncs lengthen the writer lock's hold.
//
// Within the stretch a commit only notes the log's size; the owner copies the log back
// between two transactions (`copy_back_if_due`, no writer lock held) once it has grown past
// `kBulkCopyBackPages` (by default), so that a page changed by many transactions is copied
// once per copy.
// The page cache is larger meanwhile, and statement journals stay in memory. The end puts
// the settings back and copies the log back. Commits stay as durable as before: the log
// holds each of them either way, and a process that ends in the middle leaves a log that the
// next open of the database replays.
#pragma once

#include <cstdint>
#include <optional>

#include <rerud/graph/guarded_connection.hpp>

struct sqlite3;

namespace rerud::graph {

inline constexpr int kBulkCopyBackPages = 16384;  // 64 MiB of 4 KiB pages
inline constexpr std::int64_t kBulkCacheKibibytes = 65536;

class BulkWrites {
public:
    // Settings that cannot be read or changed leave the connection as it was. The connection
    // must outlive this. A log four times `copy_back_pages` long is copied back inside the
    // commit, as SQLite would, even when the owner did not ask, so that it stays bounded.
    explicit BulkWrites(GuardedConnection& connection, int copy_back_pages = kBulkCopyBackPages);
    ~BulkWrites();
    BulkWrites(const BulkWrites&) = delete;
    BulkWrites& operator=(const BulkWrites&) = delete;

    // Copies the log back when it has grown past the copy-back size since the last copy.
    void copy_back_if_due();

private:
    static int on_commit(void* self, sqlite3* db, const char* database, int pages);
    void copy_back(sqlite::Connection& conn);

    GuardedConnection& connection_;
    int copy_back_pages_;
    std::optional<std::int64_t> checkpoint_pages_;  // the connection's own setting
    std::optional<std::int64_t> cache_size_;
    std::optional<std::int64_t> temp_store_;
    int log_pages_ = 0;  // as the last commit left the log; written under the connection's lock
};

}  // namespace rerud::graph
