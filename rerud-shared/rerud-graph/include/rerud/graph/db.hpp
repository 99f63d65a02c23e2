// Graph databases: the writer open (create, pragmas, migrations), the read-only open that
// waits for a writer's ".migrating" marker, the migration runner, the row time readers, and a
// kept connection that tells whether a file changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rerud/graph/error.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/time.hpp>

struct stat;  // <sys/stat.h>

namespace rerud::graph::db {

struct Migration {
    std::string_view identifier;
    std::string_view sql;
};

// "core-v1", "core-v2", "core-v3" for core.sqlite.
const std::vector<Migration>& core_migrations();
// "proj-v1" for every projection database.
const std::vector<Migration>& projection_migrations();

// Opens (creating when missing) a read-write connection with WAL, foreign keys on, synchronous
// NORMAL, busy timeout 5000 ms, and the schema brought up to date. A new file is created 0600.
Result<sqlite::Connection> open_writer(const std::filesystem::path& path, const std::vector<Migration>& migrations);

// Opens an existing database read-only, after waiting up to 5 s while a fresh ".migrating"
// marker is present. None when the file is missing or cannot be opened, and on a thread whose
// reads their caller stopped (rerud::graph::read_stop), which also ends the marker's wait.
std::optional<sqlite::Connection> open_reader(const std::filesystem::path& path);

// The same as open_reader with the failure as a GraphError (a missing file is an Io error, a
// stopped read the Sqlite error SQLITE_INTERRUPT).
Result<sqlite::Connection> open_read_only(const std::filesystem::path& path);

// Whether an existing database file may be opened for reading: a pipe there would hold the open
// until some writer comes, and a folder or a device is no database. Anything but a regular file
// (or a link to one) is an Io error naming the path, as a missing file is.
VoidResult readable_database_file(const std::filesystem::path& path);

// A database file as the file system shows it: device, inode, size, and the modification and
// change times. A copy or a rename over the file, or any write into it, gives another stamp.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;

    // The stamp of the file at `path`; none when it cannot be looked at.
    static std::optional<FileStamp> of(const std::filesystem::path& path);
    // The stamp of what stat() gave for a file.
    static FileStamp of(const struct ::stat& st);
    // Whether both are of one file (device and inode), whatever happened to it.
    bool same_file(const FileStamp& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileStamp&) const = default;
};

// A read-only connection kept open to a database file, which tells whether the file has changed
// since it was marked: a commit by any connection, in this process or another, changes the
// connection's PRAGMA data_version, and anything else that writes or replaces the file changes
// its stamp. Equal marks of one kept connection mean the file holds what it held at the first
// of them; marks of two connections say nothing of each other (each counts its versions from
// its own start). Not thread-safe: one thread uses it at a time.
class KeptVersion {
public:
    struct Mark {
        FileStamp file;
        std::int64_t data_version = 0;
        bool operator==(const Mark&) const = default;
    };

    // Keeps `conn`, opened on `path` right after `before` (its stamp) was taken.
    KeptVersion(std::filesystem::path path, FileStamp before, sqlite::Connection conn)
        : path_(std::move(path)), opened_(before), conn_(std::move(conn)) {}
    // Opens `path` as open_read_only does, stamped first: a file replaced between the two is
    // met as another file by the first mark.
    static Result<KeptVersion> open(const std::filesystem::path& path);

    // The file as it is now; none when `path` names another file than the one opened (the
    // connection then reads the old one, and the caller opens anew) or it cannot be told.
    std::optional<Mark> mark();
    // The same with the stamp of `path` the caller has just taken.
    std::optional<Mark> mark(const FileStamp& now);
    sqlite::Connection& connection() noexcept { return conn_; }

private:
    std::filesystem::path path_;
    FileStamp opened_;
    sqlite::Connection conn_;
};

// How much of a database a connection that reads whole tables maps into memory (the suite
// searcher's projections, a repair's stored nodes): its pages are read without being copied
// out of the file into the connection's cache first.
inline constexpr std::int64_t kScanMmapBytes = 268435456;
// Sets how much of its database the connection maps into memory (PRAGMA mmap_size).
VoidResult set_mmap_size(sqlite::Connection& conn, std::int64_t bytes);

// A second read-only connection to the database at `path`, memory-mapped up to `mmap_bytes`,
// whose read transaction holds the same snapshot as the one then begun on `conn` (a connection
// to the same file); none when that cannot be made sure of. `conn`'s read transaction is begun
// either way (the error is that of its BEGIN). Each of the two then reads on a thread of its own.
Result<std::optional<sqlite::Connection>> begin_with_beside(sqlite::Connection& conn, const std::filesystem::path& path,
                                                            std::int64_t mmap_bytes);
// `count` such connections, all holding that snapshot; none when that cannot be made sure of
// for every one.
Result<std::vector<sqlite::Connection>> begin_with_beside(sqlite::Connection& conn, std::size_t count,
                                                          const std::filesystem::path& path, std::int64_t mmap_bytes);

// Applies pending migrations in order, each in its own immediate transaction; takes a copy into
// "backups" first when the database had been migrated before.
VoidResult run_migrations(sqlite::Connection& conn, const std::filesystem::path& path,
                          const std::vector<Migration>& migrations);

Result<std::set<std::string>> applied_migrations(sqlite::Connection& conn);

// The marker path of a database: path + ".migrating".
std::filesystem::path marker_path(const std::filesystem::path& database);

// Reads a time value of any SQLite type: INTEGER Unix seconds, REAL Unix seconds with fraction,
// TEXT in the lenient forms; NULL and BLOB give none.
std::optional<GraphTime> parse_time(const sqlite::Statement& stmt, int column);
// A required time column: fails with "column {} is not a date" (GraphError::Sqlite).
Result<GraphTime> row_time(const sqlite::Statement& stmt, std::string_view column);
// The same at a column index found by name beforehand (-1: missing).
Result<GraphTime> row_time_at(const sqlite::Statement& stmt, int index, std::string_view column);
// An optional time column: none for NULL or unreadable values.
std::optional<GraphTime> row_time_opt(const sqlite::Statement& stmt, std::string_view column);

// The FTS5 prefix query for a typed search text (same as suite_search::fts_query).
std::optional<std::string> fts_match_query(std::string_view text);

}  // namespace rerud::graph::db
