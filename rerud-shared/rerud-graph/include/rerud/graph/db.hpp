// Graph databases: the writer open (create, pragmas, migrations), the read-only open that
// waits for a writer's ".migrating" marker, the migration runner and the row time readers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/graph/error.hpp>
#include <rerud/sqlite/sqlite.hpp>
#include <rerud/graph/time.hpp>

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
// marker is present. None when the file is missing or cannot be opened.
std::optional<sqlite::Connection> open_reader(const std::filesystem::path& path);

// The same as open_reader with the failure as a GraphError (a missing file is an Io error).
Result<sqlite::Connection> open_read_only(const std::filesystem::path& path);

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
