#include <rerud/graph/db.hpp>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include <rerud/base/log.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/fts_query.hpp>
#include <rerud/graph/migration_lock.hpp>
#include <rerud/graph/read_stop.hpp>

namespace rerud::graph::db {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCoreV1 = R"SQL(
CREATE TABLE contacts (
    id TEXT PRIMARY KEY,
    displayName TEXT NOT NULL,
    emails TEXT NOT NULL DEFAULT '[]',
    phones TEXT NOT NULL DEFAULT '[]',
    orgId TEXT,
    notes TEXT,
    mergedRefs TEXT NOT NULL DEFAULT '[]',
    createdAt DATETIME NOT NULL,
    updatedAt DATETIME NOT NULL
);
CREATE TABLE organizations (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    domain TEXT,
    vatId TEXT,
    address TEXT,
    createdAt DATETIME NOT NULL,
    updatedAt DATETIME NOT NULL
);
CREATE TABLE engagements (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    orgId TEXT,
    contactId TEXT,
    status TEXT NOT NULL DEFAULT 'active',
    defaultHourlyRate DOUBLE,
    currencyCode TEXT,
    createdAt DATETIME NOT NULL,
    updatedAt DATETIME NOT NULL
);
CREATE TABLE edges (
    id TEXT PRIMARY KEY,
    fromUrn TEXT NOT NULL,
    toUrn TEXT NOT NULL,
    type TEXT NOT NULL,
    propsJSON TEXT,
    createdBy TEXT NOT NULL,
    createdAt DATETIME NOT NULL,
    UNIQUE(fromUrn, toUrn, type)
);
CREATE INDEX idx_edges_from ON edges(fromUrn);
CREATE INDEX idx_edges_to ON edges(toUrn);
CREATE TABLE event_log (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    type TEXT NOT NULL,
    urn TEXT NOT NULL,
    payloadJSON TEXT NOT NULL DEFAULT '{}',
    app TEXT NOT NULL,
    ts DATETIME NOT NULL
);
CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
INSERT INTO meta (key, value) VALUES ('minSeq', '0');
CREATE TABLE action_registry (
    actionId TEXT PRIMARY KEY,
    app TEXT NOT NULL,
    title TEXT NOT NULL,
    paramSchemaJSON TEXT NOT NULL,
    dispatchJSON TEXT NOT NULL,
    updatedAt DATETIME NOT NULL
);
)SQL";

constexpr std::string_view kCoreV2 = "ALTER TABLE organizations ADD COLUMN color TEXT;";

constexpr std::string_view kCoreV3 = R"SQL(
CREATE TABLE action_queue (
    id TEXT PRIMARY KEY,
    actionId TEXT NOT NULL,
    paramsJSON TEXT NOT NULL DEFAULT '{}',
    state TEXT NOT NULL DEFAULT 'pending',
    resultJSON TEXT,
    errorText TEXT,
    createdAt DATETIME NOT NULL,
    updatedAt DATETIME NOT NULL
);
CREATE INDEX idx_action_queue_state ON action_queue(state);
)SQL";

constexpr std::string_view kProjV1 = R"SQL(
CREATE TABLE nodes (
    rowid INTEGER PRIMARY KEY,
    urn TEXT NOT NULL UNIQUE,
    type TEXT NOT NULL,
    app TEXT NOT NULL,
    title TEXT NOT NULL,
    subtitle TEXT,
    timestamp DATETIME,
    propsJSON TEXT NOT NULL DEFAULT '{}',
    searchText TEXT NOT NULL DEFAULT '',
    updatedAt DATETIME NOT NULL
);
CREATE VIRTUAL TABLE nodes_fts USING fts5(searchText, content='nodes', content_rowid='rowid');
CREATE TRIGGER nodes_ai AFTER INSERT ON nodes BEGIN
    INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
CREATE TRIGGER nodes_ad AFTER DELETE ON nodes BEGIN
    INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
END;
CREATE TRIGGER nodes_au AFTER UPDATE ON nodes BEGIN
    INSERT INTO nodes_fts(nodes_fts, rowid, searchText) VALUES ('delete', old.rowid, old.searchText);
    INSERT INTO nodes_fts(rowid, searchText) VALUES (new.rowid, new.searchText);
END;
)SQL";

auto logger() { return rerud::base::log::get("rerud_graph::db"); }

// Writes the marker (decimal process id) with mode 0600; failures are ignored.
void write_marker(const fs::path& marker) {
    int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    std::string pid = std::to_string(::getpid());
    (void)!::write(fd, pid.data(), pid.size());
    ::close(fd);
}

void remove_marker(const fs::path& marker) { ::unlink(marker.c_str()); }

// Group and other bits off for the database's WAL and shared-memory companions.
void tighten_companions(const fs::path& database) {
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path companion(database.native() + suffix);
        struct stat st {};
        if (::lstat(companion.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0) {
            ::chmod(companion.c_str(), st.st_mode & 07700);
        }
    }
}

// A database that cannot be written as it stands: refused, and nothing begun in its place.
GraphError unwritable(const sqlite::WriteObstacle& obstacle) {
    if (obstacle.kind == sqlite::WriteObstacle::Kind::DanglingLink) {
        return GraphError::io_message(
            std::make_error_code(std::errc::no_such_file_or_directory),
            fmt::format(fmt::runtime(texts::kDanglingDatabaseLink), obstacle.file.string(), obstacle.target.string()));
    }
    return GraphError::io_message(std::make_error_code(std::errc::permission_denied),
                                  fmt::format(fmt::runtime(texts::kReadOnlyDatabase), obstacle.file.string()));
}

std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// The copy of a migrated database taken before further migrations run.
void pre_migration_copy(sqlite::Connection& conn, const fs::path& path) {
    auto report = [&](const GraphError& e) {
        logger()->error("rerud store: no copy before the migration: {} path={}", e.to_string(), path.string());
    };
    fs::path folder = path.parent_path() / std::string(container_files::kBackups);
    if (auto made = container_io::create_private_dirs(folder); !made) {
        report(made.error());
        return;
    }
    std::string stem = path.filename().stem().string();
    fs::path copy = folder / (stem + ".pre-" + utc_stamp() + ".sqlite");
    // The copy holds the user's data: create it private before SQLite fills it. Creating it is
    // also the claim on its name: a name already taken (an earlier attempt in the same second,
    // or another writer migrating right now) means no copy here, and the file is never touched.
    int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) return;
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
    }
    auto vacuum = [&]() -> VoidResult {
        auto stmt = RERUD_TRY(conn.prepare("VACUUM INTO ?1"));
        RERUD_TRY(stmt.bind(1, copy.string()));
        return stmt.run();
    }();
    if (!vacuum) {
        ::unlink(copy.c_str());
        report(vacuum.error());
        return;
    }
    std::error_code ec;
    std::vector<fs::path> copies;
    std::string prefix = stem + ".pre-";
    fs::directory_iterator it(folder, ec);
    if (ec) {
        report(GraphError::io(ec));
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0 && it->path().filename() != copy.filename()) {
            copies.push_back(it->path());
        }
    }
    // The copy just taken stays with the newest of the others, wherever its name sorts: a clock
    // set back names it before the copies of earlier upgrades.
    std::sort(copies.begin(), copies.end());
    if (copies.size() > 1) {
        for (std::size_t i = 0; i + 1 < copies.size(); ++i) ::unlink(copies[i].c_str());
    }
}

}  // namespace

const std::vector<Migration>& core_migrations() {
    static const std::vector<Migration> list = {{"core-v1", kCoreV1}, {"core-v2", kCoreV2}, {"core-v3", kCoreV3}};
    return list;
}

const std::vector<Migration>& projection_migrations() {
    static const std::vector<Migration> list = {{"proj-v1", kProjV1}};
    return list;
}

fs::path marker_path(const fs::path& database) {
    return fs::path(database.native() + std::string(container_files::kMarkerSuffix));
}

Result<std::set<std::string>> applied_migrations(sqlite::Connection& conn) {
    auto stmt = RERUD_TRY(conn.prepare("SELECT identifier FROM grdb_migrations"));
    std::set<std::string> out;
    for (;;) {
        bool row = RERUD_TRY(stmt.step());
        if (!row) break;
        if (auto id = stmt.column_text(0)) out.insert(*id);
    }
    return out;
}

VoidResult run_migrations(sqlite::Connection& conn, const fs::path& path, const std::vector<Migration>& migrations) {
    RERUD_TRY(conn.execute_batch("CREATE TABLE IF NOT EXISTS grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
    auto applied = RERUD_TRY(applied_migrations(conn));
    std::vector<const Migration*> pending;
    for (const auto& m : migrations) {
        if (!applied.count(std::string(m.identifier))) pending.push_back(&m);
    }
    if (pending.empty()) return {};
    if (!applied.empty()) pre_migration_copy(conn, path);

    fs::path marker = marker_path(path);
    write_marker(marker);

    VoidResult outcome;
    for (const Migration* m : pending) {
        if (auto begun = conn.execute_batch("BEGIN IMMEDIATE"); !begun) {
            outcome = begun;
            break;
        }
        auto step = [&]() -> VoidResult {
            auto already = RERUD_TRY(conn.query_int("SELECT EXISTS(SELECT 1 FROM grdb_migrations WHERE identifier = ?1)",
                                                    std::string(m->identifier)));
            if (!already || *already == 0) {
                RERUD_TRY(conn.execute_batch(m->sql));
                RERUD_TRY(conn.execute("INSERT INTO grdb_migrations (identifier) VALUES (?1)", std::string(m->identifier)));
            }
            return conn.execute_batch("COMMIT");
        }();
        if (!step) {
            (void)conn.execute_batch("ROLLBACK");
            outcome = step;
            break;
        }
    }
    remove_marker(marker);

    if (auto after = applied_migrations(conn)) {
        bool unknown = std::any_of(after.value().begin(), after.value().end(), [&](const std::string& id) {
            return std::none_of(migrations.begin(), migrations.end(), [&](const Migration& m) { return m.identifier == id; });
        });
        if (unknown) {
            logger()->info("rerud store was migrated by a newer app version (forward-only) path={}", path.string());
        }
    }
    return outcome;
}

Result<sqlite::Connection> open_writer(const fs::path& path, const std::vector<Migration>& migrations) {
    fs::path parent = path.parent_path();
    if (!parent.empty()) RERUD_TRY(container_io::create_private_dirs(parent));
    if (sqlite::log_without_database(path)) {
        return fail(GraphError::store_unavailable(fmt::format("{}: {}", texts::kLogWithoutDatabase, path.string())));
    }

    // A link to a database no longer there, or journals another user left beside it.
    if (auto obstacle = sqlite::write_obstacle(path)) return fail(unwritable(*obstacle));

    fs::path marker = marker_path(path);
    bool wrote_marker = false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        write_marker(marker);
        wrote_marker = true;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
            ::close(fd);
        }
    }

    auto opened = [&]() -> Result<sqlite::Connection> {
        auto conn = RERUD_TRY(sqlite::Connection::open(
            path, sqlite::Connection::kReadWrite | sqlite::Connection::kCreate | sqlite::Connection::kUri |
                      sqlite::Connection::kNoMutex));
        if (sqlite::opened_read_only(conn)) {
            return fail(unwritable(sqlite::WriteObstacle{sqlite::WriteObstacle::Kind::ReadOnlyFile, path, {}}));
        }
        RERUD_TRY(conn.set_busy_timeout(5000));
        // Another process creating the same new file holds its write lock meanwhile; the
        // switch waits for it as long as the busy timeout would.
        RERUD_TRY(conn.switch_to_wal(std::chrono::milliseconds(5000)));
        RERUD_TRY(conn.execute_batch("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"));
        RERUD_TRY(run_migrations(conn, path, migrations));
        tighten_companions(path);
        return conn;
    }();
    if (wrote_marker) remove_marker(marker);
    return opened;
}

std::optional<sqlite::Connection> open_reader(const fs::path& path) {
    auto conn = open_read_only(path);
    if (!conn) return std::nullopt;
    return std::move(conn).value();
}

VoidResult readable_database_file(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(GraphError::io_errno(errno));
    if (!S_ISREG(st.st_mode)) {
        return fail(GraphError::io_message(std::make_error_code(std::errc::invalid_argument),
                                           fmt::format(fmt::runtime(texts::kNotADatabaseFile), path.string())));
    }
    return {};
}

Result<sqlite::Connection> open_read_only(const fs::path& path) {
    RERUD_TRY(readable_database_file(path));
    const std::stop_token stop = read_stop::current();
    (void)MigrationLock::reader_of(path).wait_for_marker(kMarkerWait, stop);
    // A read its caller ended opens nothing more: a connection opened now could outlive the
    // file's writers and leave its write-ahead log beside it.
    if (stop.stop_requested()) return fail(GraphError::sqlite(SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT)));
    auto conn = RERUD_TRY(sqlite::Connection::open(
        path, sqlite::Connection::kReadOnly | sqlite::Connection::kUri | sqlite::Connection::kNoMutex));
    RERUD_TRY(conn.set_busy_timeout(5000));
    return conn;
}

std::optional<FileStamp> FileStamp::of(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return of(st);
}

FileStamp FileStamp::of(const struct ::stat& st) {
    const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

Result<KeptVersion> KeptVersion::open(const fs::path& path) {
    const auto before = FileStamp::of(path);
    if (!before) return fail(GraphError::io_errno(errno));
    auto conn = RERUD_TRY(open_read_only(path));
    return KeptVersion(path, *before, std::move(conn));
}

std::optional<KeptVersion::Mark> KeptVersion::mark() {
    const auto file = FileStamp::of(path_);
    if (!file) return std::nullopt;
    return mark(*file);
}

std::optional<KeptVersion::Mark> KeptVersion::mark(const FileStamp& now) {
    if (!now.same_file(opened_)) return std::nullopt;
    auto version = conn_.query_int("PRAGMA data_version");
    if (!version || !*version) return std::nullopt;
    return Mark{now, **version};
}

VoidResult set_mmap_size(sqlite::Connection& conn, std::int64_t bytes) {
    return conn.execute_batch("PRAGMA mmap_size = " + std::to_string(bytes));
}

namespace {

// Opens the read-only connections `begin_with_beside` holds beside another.
auto beside_opener(const fs::path& path, std::int64_t mmap_bytes) {
    return [&path, mmap_bytes]() -> std::optional<sqlite::Connection> {
        auto opened = open_read_only(path);
        if (!opened) return std::nullopt;
        (void)set_mmap_size(*opened, mmap_bytes);
        return std::move(opened).value();
    };
}

}  // namespace

Result<std::optional<sqlite::Connection>> begin_with_beside(sqlite::Connection& conn, const fs::path& path,
                                                            std::int64_t mmap_bytes) {
    auto beside = RERUD_TRY(sqlite::begin_with_beside(conn, beside_opener(path, mmap_bytes)));
    return beside;
}

Result<std::vector<sqlite::Connection>> begin_with_beside(sqlite::Connection& conn, std::size_t count,
                                                          const fs::path& path, std::int64_t mmap_bytes) {
    auto beside = RERUD_TRY(sqlite::begin_with_beside(conn, count, beside_opener(path, mmap_bytes)));
    return beside;
}

std::optional<GraphTime> parse_time(const sqlite::Statement& stmt, int column) {
    switch (stmt.column_type(column)) {
        case sqlite::ColumnType::Integer:
            return time_from_unix_seconds(stmt.column_int64(column));
        case sqlite::ColumnType::Float:
            return time_from_unix_seconds(stmt.column_double(column));
        case sqlite::ColumnType::Text:
            return parse_time_text(stmt.column_text_view(column));
        default:
            return std::nullopt;
    }
}

Result<GraphTime> row_time(const sqlite::Statement& stmt, std::string_view column) {
    return row_time_at(stmt, stmt.column_index(column), column);
}

Result<GraphTime> row_time_at(const sqlite::Statement& stmt, int index, std::string_view column) {
    if (index < 0) return fail(GraphError::sqlite(SQLITE_RANGE, fmt::format("Invalid column name: {}", column)));
    auto t = parse_time(stmt, index);
    if (!t) return fail(GraphError::sqlite(SQLITE_MISMATCH, fmt::format("column {} is not a date", column)));
    return *t;
}

std::optional<GraphTime> row_time_opt(const sqlite::Statement& stmt, std::string_view column) {
    int index = stmt.column_index(column);
    if (index < 0) return std::nullopt;
    return parse_time(stmt, index);
}

std::optional<std::string> fts_match_query(std::string_view text) { return suite_search::fts_query(text); }

}  // namespace rerud::graph::db
