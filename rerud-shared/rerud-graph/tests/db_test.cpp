// Graph databases: writer and reader opens, schema, migrations and pre-migration copies.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include <rerud/base/log.hpp>
#include <rerud/graph/catalog.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/db.hpp>

#include "ordinary_user.hpp"
#include "test_support.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
namespace fs = std::filesystem;

std::vector<std::string> backups_of(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder / "backups", ec); !ec && it != fs::directory_iterator(); ++it) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A core database that has only core-v1 and core-v2 applied, filled by the given batch.
void create_core_at_v2(const fs::path& path, const std::string& fill) {
    std::vector<db::Migration> first_two(db::core_migrations().begin(), db::core_migrations().begin() + 2);
    auto conn = db::open_writer(path, first_two);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn.value().execute_batch(fill));
}

bool has_line(const std::vector<std::string>& lines, const std::string& needle) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; });
}

TEST(GraphDb, NewCoreDatabaseSchemaAndFiles) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    {
        auto conn = db::open_writer(path, db::core_migrations());
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto applied = db::applied_migrations(conn.value());
        ASSERT_TRUE(applied);
        EXPECT_EQ(applied.value(), (std::set<std::string>{"core-v1", "core-v2", "core-v3"}));
        EXPECT_EQ(conn.value().query_text("SELECT value FROM meta WHERE key='minSeq'").value(), std::optional<std::string>("0"));
        ASSERT_TRUE(conn.value().execute("INSERT INTO meta(key,value) VALUES ('probe','1')"));
        EXPECT_EQ(conn.value().query_int("PRAGMA synchronous").value(), 1);  // NORMAL: durable at each checkpoint
    }
    EXPECT_EQ(mode_of(path), 0600u);
    for (const char* suffix : {"-wal", "-shm"}) {
        fs::path companion(path.string() + suffix);
        if (fs::exists(companion)) {
            EXPECT_EQ(mode_of(companion), 0600u) << suffix;
        }
    }
    EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
    EXPECT_TRUE(backups_of(tmp.path()).empty());

    // What another program sees with the sqlite3 tool.
    EXPECT_EQ(sqlite_cli(path, "SELECT identifier FROM grdb_migrations ORDER BY rowid;"), "core-v1\ncore-v2\ncore-v3\n");
    EXPECT_EQ(sqlite_cli(path, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(sqlite_cli(path, "PRAGMA foreign_key_check;"), "");
    EXPECT_EQ(sqlite_cli(path, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite_cli(path,
                         "SELECT type || ' ' || name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;"),
              "index idx_action_queue_state\nindex idx_edges_from\nindex idx_edges_to\n"
              "table action_queue\ntable action_registry\ntable contacts\ntable edges\ntable engagements\n"
              "table event_log\ntable grdb_migrations\ntable meta\ntable organizations\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(name, ',') FROM pragma_table_info('organizations');"),
              "id,name,domain,vatId,address,createdAt,updatedAt,color\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || ifnull(dflt_value,''), ',') "
                               "FROM pragma_table_info('action_queue');"),
              "id:TEXT:0:,actionId:TEXT:1:,paramsJSON:TEXT:1:'{}',state:TEXT:1:'pending',resultJSON:TEXT:0:,"
              "errorText:TEXT:0:,createdAt:DATETIME:1:,updatedAt:DATETIME:1:\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(name, ',') FROM pragma_table_info('event_log');"),
              "seq,type,urn,payloadJSON,app,ts\n");
}

TEST(GraphDb, ProjectionSchemaKeepsTheIndexInStep) {
    TempDir tmp;
    const fs::path path = tmp.path() / "rure.projection.sqlite";
    auto conn = db::open_writer(path, db::projection_migrations());
    ASSERT_TRUE(conn);
    auto& c = conn.value();
    ASSERT_TRUE(c.execute_batch("INSERT INTO nodes (urn, type, app, title, searchText, updatedAt) "
                       "VALUES ('rerud:rure/timeentry/1','timeentry','rure','T','alpha beta','2025-01-01 00:00:00.000')"));
    EXPECT_EQ(c.query_int("SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"alp\"*'").value(), 1);
    ASSERT_TRUE(c.execute_batch("UPDATE nodes SET searchText='gamma' WHERE rowid=1"));
    EXPECT_EQ(c.query_int("SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH '\"alp\"*'").value(), 0);
    EXPECT_EQ(c.query_int("SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH 'gamma'").value(), 1);
    ASSERT_TRUE(c.execute_batch("DELETE FROM nodes"));
    EXPECT_EQ(c.query_int("SELECT count(*) FROM nodes_fts WHERE nodes_fts MATCH 'gamma'").value(), 0);
    EXPECT_EQ(sqlite_cli(path, "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name;"), "nodes_ad\nnodes_ai\nnodes_au\n");
    EXPECT_EQ(sqlite_cli(path, "PRAGMA integrity_check;"), "ok\n");
}

TEST(GraphDb, MigratedDatabaseGetsOneCopyBeforeNewMigrations) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    create_core_at_v2(path, "INSERT INTO organizations (id,name,createdAt,updatedAt,color) VALUES ('o','Org','x','x','red')");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(backups_of(tmp.path()).empty());
    // Three older copies of the same stem and one of another stem.
    fs::create_directories(tmp.path() / "backups");
    for (const char* name : {"core.pre-20000101T000000Z.sqlite", "core.pre-20000102T000000Z.sqlite",
                             "core.pre-20000103T000000Z.sqlite", "rure.projection.pre-20000101T000000Z.sqlite"}) {
        write_text(tmp.path() / "backups" / name, "");
    }
    const auto utc_now = [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
        return std::string(text);
    };
    std::string before;
    std::string after;
    {
        // The copy is named by UTC whatever the local zone: here one 5:45 ahead, without daylight saving.
        ScopedEnv tz("TZ", "XYZ-5:45");
        ::tzset();
        before = utc_now();
        auto conn = db::open_writer(path, db::core_migrations());
        after = utc_now();
        EXPECT_TRUE(conn);
        if (conn) {
            EXPECT_TRUE(db::applied_migrations(conn.value()).value().count("core-v3"));
        }
    }
    ::tzset();
    EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
    auto names = backups_of(tmp.path());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "core.pre-20000103T000000Z.sqlite");
    EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(core\.pre-\d{8}T\d{6}Z\.sqlite)"))) << names[1];
    EXPECT_NE(names[1], "core.pre-20000103T000000Z.sqlite");
    EXPECT_GE(names[1].substr(9, 16), before);
    EXPECT_LE(names[1].substr(9, 16), after);
    EXPECT_EQ(names[2], "rure.projection.pre-20000101T000000Z.sqlite");
    const fs::path copy = tmp.path() / "backups" / names[1];
    EXPECT_EQ(mode_of(copy), 0600u);
    EXPECT_EQ(sqlite_cli(copy, "SELECT name || ' ' || color FROM organizations;"), "Org red\n");
    EXPECT_EQ(sqlite_cli(copy, "SELECT count(*) FROM grdb_migrations;"), "2\n");
}

// What earlier versions wrote, one batch for each core migration: a row in every table, every
// column set (core-v2 gave organizations their colour).
const std::vector<std::string> kCoreRowsOfEarlierVersions = {
    "INSERT INTO contacts VALUES ('ct-1', 'Ada Lovelace', '[\"ada@example.org\"]', '[\"+44 1\"]', 'org-1', 'met at a fair',"
    " '[\"rerud:riri/contact/9\"]', '2024-01-01T08:00:00Z', '2024-01-02T08:00:00Z');"
    "INSERT INTO organizations (id, name, domain, vatId, address, createdAt, updatedAt) VALUES ('org-1', 'Acme',"
    " 'acme.example', 'DE123', 'Main St 1', '2024-01-01T08:00:00Z', '2024-01-01T09:00:00Z');"
    "INSERT INTO engagements VALUES ('eng-1', 'Relaunch', 'org-1', 'ct-1', 'paused', 120.5, 'EUR',"
    " '2024-01-03T08:00:00Z', '2024-01-04T08:00:00Z');"
    "INSERT INTO edges VALUES ('ed-1', 'rerud:rure/project/p-1', 'rerud:core/engagement/eng-1', 'billsTo', '{\"w\":1}',"
    " 'rure', '2024-01-05T08:00:00Z');"
    "INSERT INTO event_log (type, urn, payloadJSON, app, ts) VALUES ('upsert', 'rerud:core/organization/org-1',"
    " '{\"name\":\"Acme\"}', 'rure', '2024-01-01T08:00:00Z');"
    "UPDATE meta SET value = '1' WHERE key = 'minSeq';"
    "INSERT INTO action_registry VALUES ('rure.startTimer', 'rure', 'Start timer', '{}', '{\"kind\":\"deeplink\"}',"
    " '2024-01-07T08:00:00Z');",
    "UPDATE organizations SET color = '#00aa00' WHERE id = 'org-1';",
};

// A core database of each earlier version, filled as that version left it, holds after the
// upgrade every row and column a database of today holding the same rows does.
TEST(GraphDb, ACoreDatabaseOfEachEarlierVersionKeepsEveryRowThroughTheUpgrade) {
    const auto filled = [](const fs::path& path, std::size_t migrated, std::size_t version) {
        std::vector<db::Migration> list(db::core_migrations().begin(), db::core_migrations().begin() + migrated);
        auto conn = db::open_writer(path, list);
        ASSERT_TRUE(conn) << conn.error().to_string();
        for (std::size_t i = 0; i < version; ++i) ASSERT_TRUE(conn.value().execute_batch(kCoreRowsOfEarlierVersions[i]));
    };
    for (std::size_t version = 1; version < db::core_migrations().size(); ++version) {
        SCOPED_TRACE(::testing::Message() << "core database of version " << version);
        TempDir tmp;
        const fs::path older = tmp.path() / "older" / "core.sqlite";
        const fs::path current = tmp.path() / "current" / "core.sqlite";
        filled(older, version, version);
        filled(current, db::core_migrations().size(), version);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        ASSERT_TRUE(db::open_writer(older, db::core_migrations()));
        const std::string dumped = sqlite_cli(older, ".dump");
        EXPECT_NE(dumped.find("Ada Lovelace"), std::string::npos) << dumped;
        EXPECT_EQ(dumped, sqlite_cli(current, ".dump"));
    }
}

// Readers wait while a database that exists already is migrated, as they do while one is made:
// the marker, holding the writer's process id, stands until the last migration is in.
TEST(GraphDb, TheMarkerStandsWhileAnExistingDatabaseIsMigrated) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    const fs::path marker = path.string() + ".migrating";
    create_core_at_v2(path, "SELECT 1");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_FALSE(fs::exists(marker));
    // Another connection holds the write lock, so the migration waits inside its transaction.
    auto blocker = sqlite::Connection::open(path, sqlite::Connection::kReadWrite | sqlite::Connection::kNoMutex);
    ASSERT_TRUE(blocker);
    ASSERT_TRUE(blocker->execute_batch("BEGIN IMMEDIATE"));
    std::atomic<bool> migrated{false};
    std::thread writer([&] { migrated = db::open_writer(path, db::core_migrations()).has_value(); });
    const bool seen = wait_for_file(marker);
    const std::string holder = read_text(marker);
    EXPECT_TRUE(blocker->execute_batch("COMMIT"));
    writer.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(holder, std::to_string(::getpid()));
    EXPECT_TRUE(migrated.load());
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM grdb_migrations;"), "3\n");
}

TEST(GraphDb, TheCopyJustTakenIsKeptWhileTheClockIsBehindTheEarlierCopies) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    create_core_at_v2(path, "INSERT INTO organizations (id,name,createdAt,updatedAt,color) VALUES ('o','Org','x','x','red')");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Copies of earlier upgrades named by a clock that has since been set back years (or that
    // ran years ahead then): the copy taken now sorts before them.
    fs::create_directories(tmp.path() / "backups");
    for (const char* name : {"core.pre-20990101T000000Z.sqlite", "core.pre-20990102T000000Z.sqlite"}) {
        write_text(tmp.path() / "backups" / name, "");
    }
    ASSERT_TRUE(db::open_writer(path, db::core_migrations()));
    auto names = backups_of(tmp.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0].substr(0, 13), "core.pre-2099") << "the copy taken before the upgrade is gone";
    EXPECT_EQ(names[1], "core.pre-20990102T000000Z.sqlite");
    EXPECT_EQ(sqlite_cli(tmp.path() / "backups" / names[0], "SELECT name FROM organizations;"), "Org\n");
}

// The write-ahead log holds every write since the last checkpoint, on a young database nearly
// all of it. Found beside a database file that is missing or empty (lost in a crash, or not
// copied along), it is left as it is and the database is not made afresh over it.
TEST(GraphDb, AWriterRefusesALogHoldingWritesBesideAMissingOrEmptyFile) {
    for (const bool empty_file : {false, true}) {
        SCOPED_TRACE(empty_file ? "empty database file" : "no database file");
        TempDir tmp;
        const fs::path path = tmp.path() / "core.sqlite";
        const fs::path wal = path.string() + "-wal";
        std::string log_bytes;
        {
            auto conn = db::open_writer(path, db::core_migrations());
            ASSERT_TRUE(conn);
            ASSERT_TRUE(conn.value().execute_batch(
                "INSERT INTO organizations (id,name,createdAt,updatedAt) VALUES ('o1','Org','x','x')"));
            log_bytes = read_text(wal);  // the files as a crash at this moment leaves them
        }
        ASSERT_GT(log_bytes.size(), 4096u);
        fs::remove(path);
        fs::remove(path.string() + "-shm");
        if (empty_file) write_text(path, "");
        write_text(wal, log_bytes);

        auto conn = db::open_writer(path, db::core_migrations());
        ASSERT_FALSE(conn) << "a fresh database was made over the log";
        EXPECT_EQ(conn.error().kind(), GraphError::Kind::StoreUnavailable);
        EXPECT_NE(conn.error().to_string().find(path.string()), std::string::npos) << conn.error().to_string();
        EXPECT_EQ(read_text(wal), log_bytes);
        EXPECT_EQ(fs::exists(path), empty_file);
    }
}

// A graph database file its user may not write (its mode, another owner, a read-only disk), or a
// journal beside it another user left (a start as root), would make SQLite read the graph alone:
// the open would look sound and every write of the suite then fail. The writer open fails
// instead, naming the file, and leaves the files as they were.
TEST(GraphDb, AWriterRefusesADatabaseItCannotWriteAndLeavesItAsItIs) {
    TempDir made;
    auto live = db::open_writer(made.path() / "core.sqlite", db::core_migrations());
    ASSERT_TRUE(live) << live.error().to_string();
    for (const char* read_only : {"core.sqlite", "core.sqlite-wal", "core.sqlite-shm"}) {
        SCOPED_TRACE(read_only);
        TempDir dir;
        // The files of a database that is open, as a process that ended without closing it left them.
        for (const char* name : {"core.sqlite", "core.sqlite-wal", "core.sqlite-shm"}) {
            ASSERT_TRUE(fs::exists(made.path() / name)) << name;
            fs::copy_file(made.path() / name, dir.path() / name);
        }
        fs::permissions(dir.path() / read_only, fs::perms::owner_read);
        const auto files = [&] { return ::rerud::support::testing::folder_files(dir.path()); };
        const auto before = files();
        ::rerud::support::testing::as_ordinary_user(dir.path(), [&] {
            auto conn = db::open_writer(dir.path() / "core.sqlite", db::core_migrations());
            ASSERT_FALSE(conn) << "opened a database that cannot be written";
            EXPECT_EQ(conn.error().kind(), GraphError::Kind::Io);
            EXPECT_EQ(conn.error().to_string(),
                      "I/O error: database file " + (dir.path() / read_only).string() + " can only be read, not written");
            EXPECT_EQ(files(), before);
        });
    }
}

// A database file that is a link to a file no longer there (on a drive not mounted, in a folder
// moved away) is not begun anew at the link's end: the user's graph is elsewhere.
TEST(GraphDb, AWriterRefusesALinkToADatabaseNoLongerThere) {
    TempDir tmp;
    fs::create_directories(tmp.path() / "elsewhere");
    const fs::path target = tmp.path() / "elsewhere" / "core.sqlite";
    const fs::path path = tmp.path() / "core.sqlite";
    fs::create_symlink(target, path);

    auto conn = db::open_writer(path, db::core_migrations());
    ASSERT_FALSE(conn) << "a graph was begun at the end of a dangling link";
    EXPECT_EQ(conn.error().kind(), GraphError::Kind::Io);
    EXPECT_EQ(conn.error().to_string(),
              "I/O error: database file " + path.string() + " is a link to " + target.string() + ", which does not exist");
    EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_FALSE(fs::exists(db::marker_path(path)));

    // Once the link leads to a database again, it is used through the link.
    ASSERT_TRUE(db::open_writer(target, db::core_migrations()));
    EXPECT_TRUE(db::open_writer(path, db::core_migrations()));
}

TEST(GraphDb, FailingMigrationKeepsEarlierOnesAndRemovesTheMarker) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    std::vector<db::Migration> list = {db::core_migrations()[0], {"core-broken", "CREATE TABLE x (a); SELECT no_such_function();"}};
    auto conn = db::open_writer(path, list);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), GraphError::Kind::Sqlite);
    EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(identifier) FROM grdb_migrations;"), "core-v1\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM sqlite_master WHERE name='x';"), "0\n");
    // A retry in the same second finds its copy's name taken and takes no second copy.
    auto again = db::open_writer(path, list);
    ASSERT_FALSE(again);
    EXPECT_LE(backups_of(tmp.path()).size(), 2u);
}

TEST(GraphDb, UnknownIdentifiersOnlyNotice) {
    TempDir tmp;
    const fs::path path = tmp.path() / "rure.projection.sqlite";
    {
        auto conn = db::open_writer(path, db::projection_migrations());
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn.value().execute_batch("INSERT INTO grdb_migrations VALUES ('proj-v9')"));
    }
    rerud::base::log::Capture capture;
    ASSERT_TRUE(db::open_writer(path, db::projection_migrations()));
    EXPECT_FALSE(has_line(capture.lines(), "forward-only"));  // nothing pending: no notice
    std::vector<db::Migration> longer = db::projection_migrations();
    longer.push_back({"proj-v2", "CREATE TABLE extra (a);"});
    ASSERT_TRUE(db::open_writer(path, longer));
    EXPECT_TRUE(has_line(capture.lines(), "rerud store was migrated by a newer app version (forward-only)"));
}

// A database a newer suite app has moved on (a migration this version does not know, a table
// and a column of its own, an index it dropped, its own user_version) opens as it stands:
// nothing is migrated back, dropped or rewritten, and no copy is taken, as nothing is pending.
TEST(GraphDb, ADatabaseANewerVersionLeftOpensAsItStands) {
    const struct {
        const char* file;
        const std::vector<db::Migration>& list;
        const char* newer;
        const char* kept;
        const char* expected;
    } cases[] = {
        {"core.sqlite", db::core_migrations(),
         "INSERT INTO grdb_migrations VALUES ('core-v9'); CREATE TABLE budgets (id TEXT, cents INTEGER);"
         "INSERT INTO budgets VALUES ('b1', 500); ALTER TABLE engagements ADD COLUMN budgetId TEXT NOT NULL DEFAULT '';"
         "INSERT INTO engagements (id, title, budgetId, createdAt, updatedAt) VALUES ('g1', 'Docs', 'b1', 'x', 'x');"
         "DROP INDEX idx_edges_from; PRAGMA user_version = 9;",
         "SELECT group_concat(identifier) FROM (SELECT identifier FROM grdb_migrations ORDER BY identifier);"
         "SELECT cents FROM budgets; SELECT budgetId FROM engagements; PRAGMA user_version;"
         "SELECT count(*) FROM sqlite_master WHERE name = 'idx_edges_from';",
         "core-v1,core-v2,core-v3,core-v9\n500\nb1\n9\n0\n"},
        {"rure.projection.sqlite", db::projection_migrations(),
         "INSERT INTO grdb_migrations VALUES ('proj-v9'); ALTER TABLE nodes ADD COLUMN kind TEXT;"
         "INSERT INTO nodes (urn, type, app, title, updatedAt, kind) VALUES ('rerud:rure/timeentry/1', 'timeentry', "
         "'rure', 'T', 'x', 'b1'); PRAGMA user_version = 9;",
         "SELECT group_concat(identifier) FROM (SELECT identifier FROM grdb_migrations ORDER BY identifier);"
         "SELECT kind FROM nodes; PRAGMA user_version;", "proj-v1,proj-v9\nb1\n9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir tmp;
        const fs::path path = tmp.path() / c.file;
        ASSERT_TRUE(db::open_writer(path, c.list));
        sqlite_cli(path, c.newer);
        ASSERT_EQ(sqlite_cli(path, c.kept), c.expected);
        auto conn = db::open_writer(path, c.list);
        ASSERT_TRUE(conn) << conn.error().to_string();
        conn.value().close();
        EXPECT_EQ(sqlite_cli(path, c.kept), c.expected);
        EXPECT_TRUE(backups_of(tmp.path()).empty());
        EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
        EXPECT_TRUE(db::open_reader(path));
    }
}

// A migration held up by another process's write past the busy timeout fails with that, leaves
// the database at its version with the other process's write, and the next open completes it.
TEST(GraphDb, AMigrationAnotherWriterHoldsUpFailsAndTheNextOpenCompletesIt) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    create_core_at_v2(path, "INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o1', 'Acme', 'x', 'x');");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto other = sqlite::Connection::open(path, sqlite::Connection::kReadWrite);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other.value().execute_batch(
        "BEGIN IMMEDIATE; INSERT INTO organizations (id, name, createdAt, updatedAt) VALUES ('o2', 'Other', 'x', 'x');"));
    auto held = db::open_writer(path, db::core_migrations());
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error().kind(), GraphError::Kind::Sqlite);
    EXPECT_NE(held.error().to_string().find("locked"), std::string::npos) << held.error().to_string();
    EXPECT_FALSE(fs::exists(path.string() + ".migrating"));
    ASSERT_TRUE(other.value().execute_batch("COMMIT"));
    other.value().close();
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(identifier) FROM grdb_migrations;"), "core-v1,core-v2\n");

    auto again = db::open_writer(path, db::core_migrations());
    ASSERT_TRUE(again) << again.error().to_string();
    again.value().close();
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(identifier) FROM grdb_migrations;"), "core-v1,core-v2,core-v3\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT group_concat(id) FROM (SELECT id FROM organizations ORDER BY id);"), "o1,o2\n");
    // Each attempt took its copy of the database as the other process's write left it at the time.
    for (const auto& name : backups_of(tmp.path())) {
        EXPECT_EQ(sqlite_cli(tmp.path() / "backups" / name, "SELECT count(*) FROM grdb_migrations;"), "2\n") << name;
    }
}

TEST(GraphDb, ReaderOpensOnlyExistingFilesAndWaitsForFreshMarkers) {
    TempDir tmp;
    const fs::path missing = tmp.path() / "zar.projection.sqlite";
    EXPECT_FALSE(db::open_reader(missing));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(db::open_read_only(missing));

    const fs::path path = tmp.path() / "riri.projection.sqlite";
    ASSERT_TRUE(db::open_writer(path, db::projection_migrations()));
    write_text(path.string() + ".migrating", "1");
    // Timed from before the remover exists: the marker goes 300 ms after this instant at the
    // earliest, however late either thread gets to run.
    const auto start = std::chrono::steady_clock::now();
    std::thread remover([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fs::remove(path.string() + ".migrating");
    });
    auto reader = db::open_reader(path);
    auto waited = std::chrono::steady_clock::now() - start;
    remover.join();
    ASSERT_TRUE(reader);
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_EQ(reader->query_int("SELECT count(*) FROM nodes").value(), 0);
    EXPECT_EQ(reader->query_int("PRAGMA busy_timeout").value(), 5000);
    EXPECT_FALSE(reader->execute_batch("INSERT INTO nodes (urn,type,app,title,updatedAt) VALUES ('u','t','rure','x','y')"));
}

// What stands at a database's path where a file is expected: a pipe would hold a reader's open
// forever (waiting for a writer that never comes), a folder would open and fail later. Both
// answer "unavailable" at once, as a missing file does; a link to a database is read through.
TEST(GraphDb, AReaderOpensOnlyARegularFileOrALinkToOne) {
    TempDir tmp;
    const fs::path real = tmp.path() / "elsewhere.sqlite";
    ASSERT_TRUE(db::open_writer(real, db::projection_migrations()));
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, false},
        {"a link to a pipe",
         [&](const fs::path& p) {
             ASSERT_EQ(::mkfifo((tmp.path() / "pipe").c_str(), 0600), 0);
             fs::create_symlink(tmp.path() / "pipe", p);
         },
         false},
        {"a link to a database", [&](const fs::path& p) { fs::create_symlink(real, p); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = tmp.path() / "rure.projection.sqlite";
        fs::remove_all(path);
        fs::remove_all(tmp.path() / "pipe");
        c.make(path);
        auto conn = db::open_read_only(path);
        ASSERT_EQ(bool(conn), c.opens);
        EXPECT_EQ(bool(db::open_reader(path)), c.opens);
        EXPECT_EQ(bool(catalog::open_core_read_only(path)), c.opens);  // the catalog's reads
        if (c.opens) {
            EXPECT_EQ(conn.value().query_int("SELECT count(*) FROM nodes").value(), 0);
        } else {
            EXPECT_EQ(conn.error().to_string(), "I/O error: database file " + path.string() + " is not a regular file");
        }
    }
}

TEST(GraphDb, TwoWritersMigrateTogetherOnce) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            if (db::open_writer(path, db::core_migrations())) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM grdb_migrations;"), "3\n");
    EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM meta WHERE key='minSeq';"), "1\n");
}

// Writers that migrate the same database in the same second race for one copy name: the copy
// that is left must be whole, and no writer may remove the one another has made.
TEST(GraphDb, WritersMigratingTogetherLeaveAWholeCopy) {
    TempDir tmp;
    const fs::path path = tmp.path() / "core.sqlite";
    // Enough rows that a copy takes a while to write.
    create_core_at_v2(path,
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 4000) "
                      "INSERT INTO organizations (id,name,createdAt,updatedAt) SELECT 'o'||i, printf('%0200d', i), 'x', 'x' FROM n");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    std::vector<std::thread> threads;
    std::atomic<int> ready{0};
    std::atomic<int> ok{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            if (db::open_writer(path, db::core_migrations())) ++ok;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 4);
    auto names = backups_of(tmp.path());
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        const fs::path copy = tmp.path() / "backups" / name;
        EXPECT_EQ(sqlite_cli(copy, "PRAGMA integrity_check;"), "ok\n") << name;
        EXPECT_EQ(sqlite_cli(copy, "SELECT count(*) FROM organizations;"), "4000\n") << name;
    }
}

// A kept connection marks the file the same until something changes what it holds: a commit
// by another connection or process, or a write or replacement of the file by anything else.
// Reads change nothing. A mark that cannot be taken (the path names another file now, or none)
// counts as a change.
TEST(GraphDb, AKeptVersionMarksTheFileTheSameUntilItsContentMayHaveChanged) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, sqlite::Connection& writer)> change;
        bool same;
    };
    const auto insert = [](sqlite::Connection& conn, const std::string& urn) {
        ASSERT_TRUE(conn.execute_batch("INSERT INTO nodes (urn, type, app, title, updatedAt) VALUES ('" + urn +
                                       "', 'timeentry', 'rure', 'x', '2025-03-03T09:00:00Z')"));
    };
    const Case cases[] = {
        {"nothing", [](const fs::path&, sqlite::Connection&) {}, true},
        {"a read on another connection",
         [](const fs::path& path, sqlite::Connection&) {
             auto reader = db::open_read_only(path);
             ASSERT_TRUE(reader);
             ASSERT_TRUE(reader->execute_batch("BEGIN"));
             ASSERT_TRUE(reader->query_int("SELECT count(*) FROM nodes"));
             ASSERT_TRUE(reader->execute_batch("COMMIT"));
         },
         true},
        {"a read by another process",
         [](const fs::path& path, sqlite::Connection&) { EXPECT_EQ(sqlite_cli(path, "SELECT count(*) FROM nodes;"), "1\n"); },
         true},
        {"a commit on another connection", [&](const fs::path&, sqlite::Connection& writer) { insert(writer, "u2"); },
         false},
        {"a commit by another process",
         [](const fs::path& path, sqlite::Connection&) {
             EXPECT_EQ(sqlite_cli(path, "UPDATE nodes SET title='y';"), "");
         },
         false},
        {"a copy renamed over the file",
         [](const fs::path& path, sqlite::Connection& writer) {
             const fs::path copy = path.string() + ".copy";
             ASSERT_TRUE(writer.execute_batch("VACUUM INTO '" + copy.string() + "'"));
             fs::rename(copy, path);
         },
         false},
        {"the file's own bytes written over it",
         [](const fs::path& path, sqlite::Connection&) {
             std::ifstream in(path, std::ios::binary);
             const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             in.close();
             write_text(path, bytes);
         },
         false},
        {"the file removed", [](const fs::path& path, sqlite::Connection&) { fs::remove(path); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const fs::path path = tmp.path() / "rure.projection.sqlite";
        auto writer = db::open_writer(path, db::projection_migrations());
        ASSERT_TRUE(writer);
        insert(*writer, "u1");
        // Everything in the file itself: a write over it is then one SQLite cannot see.
        ASSERT_TRUE(writer->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"));
        auto kept = db::KeptVersion::open(path);
        ASSERT_TRUE(kept);
        const auto before = kept->mark();
        ASSERT_TRUE(before);
        EXPECT_EQ(kept->mark(), before);  // marking reads nothing that changes the next mark
        c.change(path, *writer);
        const auto after = kept->mark();
        EXPECT_EQ(after == before, c.same);
        if (c.same) {
            EXPECT_EQ(kept->mark(), before);
        }
    }
}

}  // namespace
}  // namespace rerud::graph
