// The shared SQLite layer on a private in-memory database: checked reads, parameter counts,
// statements that return rows where none are wanted, and the statement cache; on a real file,
// the switch to write-ahead logging while another connection writes.
#include <rerud/sqlite/sqlite.hpp>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace rerud::sqlite {
namespace {

Connection memory_with_rows() {
    auto conn = Connection::open_memory();
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->execute_batch("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT);"
                                    "INSERT INTO t VALUES (1, 'one', 1.5, NULL), (2, 'two', 3, 'x');"));
    return std::move(*conn);
}

TEST(Sqlite, CheckedReadsNameTheColumnAndItsStorageClass) {
    Connection conn = memory_with_rows();
    auto stmt = conn.prepare("SELECT id, name, score, note FROM t WHERE id = 1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->step().value_or(false));
    const Row row = stmt->row();
    EXPECT_EQ(row.int64(0).value_or(0), 1);
    EXPECT_EQ(row.real(0).value_or(0), 1.0);  // an integer reads as a float
    EXPECT_EQ(row.optional_text(3).value_or("?"), std::nullopt);
    EXPECT_EQ(row.text(2).error(), (Error{kMismatch, "Invalid column type Real at index: 2, name: score"}));
    EXPECT_EQ(row.int64(9).error(), (Error{kRange, "Invalid column index: 9"}));
    EXPECT_EQ(stmt->required_text("name").value_or(""), "one");
    EXPECT_EQ(stmt->required_int64("name").error().message, "Invalid column type for column name: expected integer");
    EXPECT_EQ(stmt->optional_text("nope").error().message, "Invalid column name: nope");
}

// The library's process-wide allocation counts stay off: every allocation of every connection
// would otherwise take their one mutex.
TEST(Sqlite, ConnectionsAllocateWithoutProcessWideCounts) {
    Connection conn = memory_with_rows();
    ASSERT_TRUE(conn.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
                                   "INSERT INTO t (name) SELECT printf('row %d', i) FROM n"));
    EXPECT_EQ(conn.query_int("SELECT count(*) FROM t").value_or(std::nullopt), 1002);
    EXPECT_EQ(sqlite3_memory_used(), 0);
    EXPECT_EQ(sqlite3_memory_highwater(0), 0);
}

TEST(Sqlite, ParameterCountsMustAgree) {
    Connection conn = memory_with_rows();
    const char* insert = "INSERT INTO t (id, name) VALUES (?1, ?2)";
    struct Case {
        Result<std::int64_t> result;
        const char* message;
    };
    const Case cases[] = {
        {conn.execute(insert, {Value(3)}), "Wrong number of parameters passed to query. Got 1, needed 2"},
        {conn.execute(insert, 4, "four", 5), "Wrong number of parameters passed to query. Got 3, needed 2"},
        {conn.execute("SELECT 1"), "Execute returned results - did you mean to call query?"},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result);
        EXPECT_EQ(c.result.error().message, c.message);
    }
    EXPECT_EQ(conn.execute(insert, 5, "five").value_or(0), 1);
    EXPECT_EQ(conn.execute(insert, {Value(6), Value(std::optional<std::string>())}).value_or(0), 1);
    EXPECT_EQ(conn.query_int("SELECT COUNT(*) FROM t").value_or(std::nullopt), 4);
}

TEST(Sqlite, CachedStatementsComeBackResetAndOutliveAMove) {
    Connection conn = memory_with_rows();
    const char* select = "SELECT name FROM t WHERE id = ?1";
    sqlite3_stmt* first = nullptr;
    {
        auto stmt = conn.prepare_cached(select);
        ASSERT_TRUE(stmt && stmt->bind_all(2));
        ASSERT_TRUE(stmt->step().value_or(false));
        first = stmt->handle();
    }
    Connection moved = std::move(conn);
    auto again = moved.prepare_cached(select);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), first);
    EXPECT_EQ(again->column_count(), 1);
    ASSERT_TRUE(again->bind_all(1));
    ASSERT_TRUE(again->step().value_or(false));
    EXPECT_EQ(again->column_text(0), "one");
    // A statement still out when its connection closes is finalized on its own.
    moved.close();
}

// Two statements of one text out at once: both go back, one stays waiting, and the other is
// finalized exactly once (a second finalize would be a double free under the sanitizers).
TEST(Sqlite, SameTextOutTwiceKeepsOneCachedStatement) {
    Connection conn = memory_with_rows();
    const char* select = "SELECT name FROM t WHERE id = ?1";
    sqlite3_stmt* kept = nullptr;
    {
        auto a = conn.prepare_cached(select);
        auto b = conn.prepare_cached(select);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a->handle(), b->handle());
        kept = b->handle();  // released first, so it is the one that stays
    }
    auto again = conn.prepare_cached(select);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->handle(), kept);
    auto other = conn.prepare_cached(select);
    ASSERT_TRUE(other);
    EXPECT_NE(other->handle(), kept);
}

// Transaction control through cached statements: a COMMIT that fails (a deferred foreign key
// still broken) leaves the transaction open for a rollback, and the same cached statements
// begin and commit the next transaction.
TEST(Sqlite, CachedTransactionStatementsSurviveAFailedCommit) {
    Connection conn = memory_with_rows();
    ASSERT_TRUE(conn.execute_batch("PRAGMA foreign_keys = ON;"
                                   "CREATE TABLE child (id INTEGER PRIMARY KEY, t_id INTEGER"
                                   " REFERENCES t(id) DEFERRABLE INITIALLY DEFERRED);"));
    ASSERT_TRUE(conn.execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(conn.execute("INSERT INTO child VALUES (1, 99)"));
    auto failed = conn.execute("COMMIT");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "FOREIGN KEY constraint failed");
    EXPECT_FALSE(conn.is_autocommit());
    ASSERT_TRUE(conn.execute_batch("ROLLBACK"));
    ASSERT_TRUE(conn.execute("BEGIN IMMEDIATE"));
    ASSERT_TRUE(conn.execute("INSERT INTO child VALUES (2, 1)"));
    ASSERT_TRUE(conn.execute("COMMIT"));
    EXPECT_TRUE(conn.is_autocommit());
    EXPECT_EQ(conn.query_int("SELECT id FROM child").value_or(std::nullopt), 2);
}

// A rollback-journal file whose write lock another connection holds. SQLite's own switch does
// not wait for it (it upgrades a read lock, which skips the busy handler); switch_to_wal does,
// until its wait is over.
TEST(Sqlite, SwitchingToWalWaitsForAnotherWriter) {
    using namespace std::chrono_literals;
    std::string tmpl = (std::filesystem::temp_directory_path() / "rerud-sqlite-wal-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;
        bool released_while_waiting;
    };
    const Case cases[] = {
        {"released", 5000ms, true},
        {"held", 100ms, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / (std::string(c.name) + ".sqlite");
        auto writer = Connection::open(path, Connection::kReadWrite | Connection::kCreate);
        // Like every writer of the program, it waits for readers: its COMMIT needs the file to
        // itself, and the switch below holds a read lock for a moment at each of its tries.
        ASSERT_TRUE(writer && writer->set_busy_timeout(5000));
        ASSERT_TRUE(writer->execute_batch("CREATE TABLE t (x); BEGIN IMMEDIATE; INSERT INTO t VALUES (1);"));
        auto conn = Connection::open(path, Connection::kReadWrite);
        ASSERT_TRUE(conn && conn->set_busy_timeout(5000));

        const auto before = std::chrono::steady_clock::now();
        auto plain = conn->execute_batch("PRAGMA journal_mode = WAL");
        ASSERT_FALSE(plain);
        EXPECT_EQ(plain.error().primary_code(), kBusy);
        EXPECT_LT(std::chrono::steady_clock::now() - before, 2500ms);  // did not sit out the busy timeout

        std::thread release;
        if (c.released_while_waiting) {
            release = std::thread([&] {
                std::this_thread::sleep_for(150ms);
                EXPECT_TRUE(writer->execute_batch("COMMIT"));
            });
        }
        auto mode = conn->switch_to_wal(c.wait);
        if (release.joinable()) release.join();
        if (c.released_while_waiting) {
            ASSERT_TRUE(mode) << mode.error().message;
            EXPECT_EQ(*mode, "wal");
            EXPECT_EQ(conn->query_int("SELECT COUNT(*) FROM t").value_or(std::nullopt), 1);
        } else {
            ASSERT_FALSE(mode);
            EXPECT_EQ(mode.error().primary_code(), kBusy);
            EXPECT_TRUE(writer->execute_batch("COMMIT"));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Connections begun beside another read its snapshot, or there are none: a commit between the
// first read of the snapshots and the last (here while the connections beside are opened, one
// of them begun already) leaves them out, and `conn` alone reads on.
TEST(Sqlite, ConnectionsBesideReadOneSnapshotOrNone) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "rerud-sqlite-beside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const std::filesystem::path dir = tmpl;
    struct Case {
        const char* name;
        std::size_t count;
        int write_at_open;  // the open of a connection beside (from 1) that a commit precedes; 0: none
    };
    const Case cases[] = {
        {"one, no commit", 1, 0},
        {"one, a commit before it is opened", 1, 1},
        {"two, no commit", 2, 0},
        {"two, a commit once the first is begun", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path path = dir / (std::string(c.name) + ".sqlite");
        auto writer = Connection::open(path, Connection::kReadWrite | Connection::kCreate);
        ASSERT_TRUE(writer && writer->set_busy_timeout(5000) && writer->switch_to_wal(std::chrono::seconds(5)));
        ASSERT_TRUE(writer->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
        auto conn = Connection::open(path, Connection::kReadOnly);
        ASSERT_TRUE(conn && conn->query_int("SELECT count(*) FROM t"));
        int opened = 0;
        auto beside = begin_with_beside(*conn, c.count, [&]() -> std::optional<Connection> {
            if (++opened == c.write_at_open) {
                EXPECT_TRUE(writer->execute_batch("INSERT INTO t VALUES (2);"));
            }
            auto other = Connection::open(path, Connection::kReadOnly);
            if (!other) return std::nullopt;
            return std::move(*other);
        });
        ASSERT_TRUE(beside);
        if (c.write_at_open == 0) {
            EXPECT_EQ(beside->size(), c.count);
        }
        EXPECT_TRUE(beside->empty() || beside->size() == c.count);
        const auto rows = conn->query_int("SELECT count(*) FROM t").value_or(std::nullopt);
        EXPECT_EQ(rows, c.write_at_open == 0 ? 1 : 2);
        for (Connection& other : *beside) {
            EXPECT_EQ(other.query_int("SELECT count(*) FROM t").value_or(std::nullopt), rows);
        }
        EXPECT_TRUE(conn->execute_batch("COMMIT"));
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace rerud::sqlite
