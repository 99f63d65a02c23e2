// Pre-migration snapshots, standalone copies, checkpoints and the reset of all entries.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/migrations.hpp>
#include <rure/storage/restore.hpp>
#include <rure/storage/rows.hpp>

#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void seed(const Store& store) {
    exec(store, "INSERT INTO client (id, name) VALUES ('c1', 'Acme');"
                "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Site');"
                "INSERT INTO time_entry (id, client_id, project_id, start_time) VALUES "
                "('e1', 'c1', 'p1', '2025-01-01 10:00:00.000'), ('e2', 'c1', 'p1', '2025-01-02 10:00:00.000');"
                "INSERT INTO ignored_entry VALUES ('e1', NULL);"
                "INSERT INTO open_ai_review (entry_id) VALUES ('e2');");
}

TEST(SnapshotBackup, WritesPrunesAndNeverOverwrites) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    Store store = open_store(path);
    seed(store);
    fs::create_directories(dir / "backups");
    write_file(dir / "backups/keep-me.txt", "other file");

    auto held = store.lock();
    for (int minute = 0; minute < 4; ++minute) {
        auto snap = db::write_snapshot_backup(*held, path, at(2025, 1, 1, 8, minute));
        ASSERT_TRUE(snap) << snap.error().text();
    }
    EXPECT_EQ(names_in(dir / "backups"),
              (std::vector<std::string>{"keep-me.txt", "rure.pre-20250101T080200Z.sqlite",
                                        "rure.pre-20250101T080300Z.sqlite"}));
    const fs::path newest = dir / "backups/rure.pre-20250101T080300Z.sqlite";
    EXPECT_EQ(sqlite3_cli(newest, "SELECT COUNT(*) FROM time_entry;"), "2\n");
    EXPECT_EQ(sqlite3_cli(newest, "PRAGMA integrity_check;"), "ok\n");

    // Same second again: the existing file is returned untouched and nothing is pruned.
    write_file(newest, "sentinel");
    auto again = db::write_snapshot_backup(*held, path, at(2025, 1, 1, 8, 3));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, newest);
    EXPECT_EQ(read_file(newest), "sentinel");
}

TEST(SnapshotBackup, TheCopyJustWrittenIsKeptWhileTheClockIsBehindTheEarlierCopies) {
    // A machine that starts with its clock years behind (a flat clock battery, before the
    // network time arrives) names the copy it takes before an upgrade earlier than those of
    // the upgrades before it.
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    Store store = open_store(path);
    seed(store);

    auto held = store.lock();
    for (int minute = 0; minute < 2; ++minute) {
        ASSERT_TRUE(db::write_snapshot_backup(*held, path, at(2025, 6, 1, 8, minute)));
    }
    auto snap = db::write_snapshot_backup(*held, path, at(2001, 1, 1, 0, 0));
    ASSERT_TRUE(snap) << snap.error().text();
    ASSERT_TRUE(fs::exists(*snap)) << snap->string() << " was reported written and is gone";
    EXPECT_EQ(sqlite3_cli(*snap, "SELECT COUNT(*) FROM time_entry;"), "2\n");
    EXPECT_EQ(names_in(dir / "backups"),
              (std::vector<std::string>{"rure.pre-20010101T000000Z.sqlite", "rure.pre-20250601T080100Z.sqlite"}));
}

TEST(SnapshotBackup, APathThatIsNotUtf8IsRefused) {
    TempDir dir;
    const fs::path folder = dir / std::string("caf\xe9");
    fs::create_directories(folder);
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    auto held = store->lock();
    auto snap = db::write_snapshot_backup(*held, folder / "rure.sqlite", at(2025, 1, 1));
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error().text(), "I/O error: backup path is not valid UTF-8");
}

TEST(SnapshotBackup, AStoreInANonUtf8FolderStillMigrates) {
    TempDir dir;
    const fs::path path = dir / std::string("d\xfc") / "rure.sqlite";
    fs::create_directories(path.parent_path());
    {
        auto conn = sql::Connection::open(path, kStoreOpenFlags);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch("CREATE TABLE grdb_migrations (identifier TEXT NOT NULL PRIMARY KEY)"));
        ASSERT_TRUE(conn->execute_batch(std::string(migrations::all()[0].sql)));
        ASSERT_TRUE(conn->execute_batch("INSERT INTO grdb_migrations VALUES ('v1_schema')"));
    }
    rerud::base::log::Capture capture;
    auto opened = Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    bool logged = false;
    for (const auto& l : capture.lines()) {
        logged |= l.find("rure-storage: pre-migration backup failed (I/O error: backup path is not valid UTF-8) "
                         "\u2014 migrating anyway") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
}

TEST(SnapshotTo, WritesAStandaloneCopyOverStaleFiles) {
    TempDir dir;
    Store store = open_store(dir / "rure.sqlite");
    seed(store);
    const fs::path target = dir / "copy.sqlite";
    write_file(target, "old copy");
    write_file(target.string() + "-wal", "stale log of an earlier database");
    write_file(target.string() + "-shm", "stale index");
    write_file(target.string() + "-journal", "stale journal");

    auto copied = db::snapshot_to(store, target);
    ASSERT_TRUE(copied) << copied.error().text();
    EXPECT_FALSE(fs::exists(target.string() + "-wal"));
    EXPECT_FALSE(fs::exists(target.string() + "-shm"));
    EXPECT_FALSE(fs::exists(target.string() + "-journal"));
    EXPECT_EQ(sqlite3_cli(target, "PRAGMA journal_mode;"), "delete\n");
    EXPECT_EQ(sqlite3_cli(target, "PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(python_sqlite(target, "print(con.execute('SELECT id FROM time_entry ORDER BY id').fetchall())"),
              "[('e1',), ('e2',)]\n");
}

TEST(SnapshotTo, AStaleTargetThatCannotBeRemovedIsAnIoError) {
    TempDir dir;
    Store store = open_store(dir / "rure.sqlite");
    fs::create_directories(dir / "target.sqlite/inside");
    auto copied = db::snapshot_to(store, dir / "target.sqlite");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error().kind(), StoreError::Kind::Io);
}

TEST(RestoreJournal, SwitchesToRollbackJournal) {
    TempDir dir;
    auto conn = db::open_connection(dir / "restored.sqlite");
    ASSERT_TRUE(conn);
    EXPECT_EQ(*restore::set_delete_journal(**conn), "delete");
    EXPECT_EQ(*restore::set_delete_journal_live(**conn), "delete");
}

// A second process that keeps a read transaction open on the database until told to stop.
class HeldReader {
public:
    HeldReader(const fs::path& db, const fs::path& stop_file) {
        const std::string script =
            "import sqlite3,sys,time,os\n"
            "con = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "con.execute('BEGIN')\n"
            "con.execute('SELECT COUNT(*) FROM time_entry').fetchall()\n"
            "print('ready', flush=True)\n"
            "deadline = time.time() + 60\n"
            "while not os.path.exists(sys.argv[2]) and time.time() < deadline: time.sleep(0.05)\n"
            "con.execute('COMMIT')\n";
        pipe_ = popen(("python3 -c " + quote(script) + " " + quote(db.string()) + " " + quote(stop_file.string()))
                          .c_str(),
                      "r");
        char line[64] = {};
        ready_ = pipe_ && fgets(line, sizeof line, pipe_) && std::string(line) == "ready\n";
    }
    ~HeldReader() {
        if (pipe_) pclose(pipe_);
    }
    bool ready() const { return ready_; }

private:
    FILE* pipe_ = nullptr;
    bool ready_ = false;
};

TEST(Checkpoint, AFullCheckpointFailsWhileAReaderHoldsTheLog) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    Store store = open_store(path);
    seed(store);
    ASSERT_TRUE(store.checkpoint_full());

    const fs::path stop = dir / "stop";
    {
        HeldReader reader(path, stop);
        ASSERT_TRUE(reader.ready());
        exec(store, "UPDATE time_entry SET notes = 'after the reader began';");
        auto full = store.checkpoint_full();
        ASSERT_FALSE(full);
        EXPECT_EQ(full.error().text(), "database error: checkpoint busy");
        ASSERT_NE(full.error().sqlite_error(), nullptr);
        EXPECT_EQ(full.error().sqlite_error()->code, 5);
        EXPECT_TRUE(store.checkpoint_truncate()) << "an incomplete truncating checkpoint is not an error";
        write_file(stop, "");
    }
    EXPECT_TRUE(store.checkpoint_full());
    EXPECT_TRUE(store.checkpoint_truncate());
    EXPECT_EQ(fs::file_size(path.string() + "-wal"), 0u);
}

// A running timer's heartbeat every 30 s, for days, with the store's reads between them: the
// store keeps no snapshot open between its uses, so the log goes back to its start once SQLite's
// automatic copy has passed 1000 pages, and a reader of another process only holds that back
// while it reads. Afterwards the log is reused at its size, and the quit's checkpoint empties it.
TEST(Checkpoint, HeartbeatsKeepTheLogBoundedAndAReaderOnlyWhileItReads) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    const fs::path log = path.string() + "-wal";
    Store store = open_store(path);
    seed(store);
    exec(store, "UPDATE time_entry SET is_running = 1 WHERE id = 'e2';");
    ASSERT_TRUE(store.checkpoint_truncate());
    constexpr std::uintmax_t kFrame = 4096 + 24;
    constexpr std::uintmax_t kBound = 32 + (1000 + 2) * kFrame;
    int beats = 0;
    auto beat_for = [&](int count) {
        for (int i = 0; i < count; ++i, ++beats) {
            const auto now = *at(2025, 1, 2, 10).plus(30 * std::int64_t{beats});
            auto written = store.record_heartbeat("e2", now);
            ASSERT_TRUE(written && *written) << beats;
            if (i % 100 == 0) {
                ASSERT_TRUE(store.scan_running_timers(now));
                ASSERT_TRUE(store.running_entries());
            }
        }
    };

    beat_for(2500);
    EXPECT_LE(fs::file_size(log), kBound);
    // Nothing of the store's holds the log: another connection copies all of it back and empties it.
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA wal_checkpoint(TRUNCATE);"), "0|0|0\n");
    EXPECT_EQ(fs::file_size(log), 0u);

    const fs::path stop = dir / "stop";
    {
        HeldReader reader(path, stop);
        ASSERT_TRUE(reader.ready());
        beat_for(2500);
        EXPECT_GT(fs::file_size(log), 2500 * kFrame);
        write_file(stop, "");
    }
    // The first write after it still goes on the end; the copy after it reaches the log's end.
    beat_for(1);
    const std::uintmax_t held = fs::file_size(log);
    beat_for(2500);
    EXPECT_EQ(fs::file_size(log), held) << "the log grew on after the reader had let go";
    ASSERT_TRUE(store.checkpoint_truncate());
    EXPECT_EQ(fs::file_size(log), 0u);
}

class Reset : public ::testing::Test {
protected:
    TempDir dir_;
    fs::path path_ = dir_ / "rure.sqlite";
};

TEST_F(Reset, SavesACopyThenDeletesEveryEntry) {
    Store store = open_store(path_);
    seed(store);
    std::vector<StoreChange> heard;
    store.subscribe(make_listener([&](const StoreChange& c) { heard.push_back(c); }));

    auto reset = store.delete_all_entries(at(2025, 3, 4, 5, 6, 7));
    ASSERT_TRUE(reset) << reset.error().text();
    EXPECT_EQ(reset->deleted, 2);
    ASSERT_TRUE(reset->safety_copy);
    EXPECT_EQ(*reset->safety_copy, dir_ / "recovery/pre-reset-20250304-050607.sqlite");
    EXPECT_EQ(sqlite3_cli(*reset->safety_copy, "SELECT COUNT(*) FROM time_entry; PRAGMA journal_mode;"),
              "2\ndelete\n");

    EXPECT_EQ(sqlite3_cli(path_, "SELECT (SELECT COUNT(*) FROM time_entry), (SELECT COUNT(*) FROM ignored_entry), "
                                 "(SELECT COUNT(*) FROM open_ai_review), (SELECT COUNT(*) FROM client), "
                                 "(SELECT COUNT(*) FROM project);"),
              "0|0|0|1|1\n");
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].tables, (TableSet{StoreTable::TimeEntry}));
    std::vector<std::string> ids;
    for (const auto& r : heard[0].rows) {
        EXPECT_TRUE(r.deleted);
        EXPECT_EQ(r.table, StoreTable::TimeEntry);
        ids.push_back(r.id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"e1", "e2"}));

    // A second reset in the same second keeps the first copy, which still holds the entries.
    auto again = store.delete_all_entries(at(2025, 3, 4, 5, 6, 7));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(again->deleted, 0);
    ASSERT_TRUE(again->safety_copy);
    EXPECT_EQ(*again->safety_copy, dir_ / "recovery/pre-reset-20250304-050607-2.sqlite");
    EXPECT_EQ(sqlite3_cli(*reset->safety_copy, "SELECT COUNT(*) FROM time_entry;"), "2\n");
    EXPECT_EQ(sqlite3_cli(*again->safety_copy, "SELECT COUNT(*) FROM time_entry;"), "0\n");
}

// Two resets asked for in the same second (two windows, a script beside the app): each keeps
// its own copy, and the one made first still holds the entries.
TEST_F(Reset, TwoResetsAtOnceEachKeepTheirOwnCopy) {
    Store store = open_store(path_);
    seed(store);
    std::future<StoreResult<ResetOutcome>> first, second;
    {
        auto held = store.lock();
        first = std::async(std::launch::async, [&] { return store.delete_all_entries(at(2025, 3, 4, 5, 6, 7)); });
        second = std::async(std::launch::async, [&] { return store.delete_all_entries(at(2025, 3, 4, 5, 6, 7)); });
        // Both resets get as far as the store before either may write.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    ASSERT_TRUE(a->safety_copy && b->safety_copy);
    EXPECT_NE(*a->safety_copy, *b->safety_copy);
    EXPECT_EQ(names_in(dir_ / "recovery"),
              (std::vector<std::string>{"pre-reset-20250304-050607-2.sqlite", "pre-reset-20250304-050607.sqlite"}));
    EXPECT_EQ(a->deleted + b->deleted, 2);
    const auto& full = a->deleted == 2 ? *a->safety_copy : *b->safety_copy;
    EXPECT_EQ(sqlite3_cli(full, "SELECT id FROM time_entry ORDER BY id;"), "e1\ne2\n");
}

// Waits until `name` in the watched folder has been closed after writing `count` times, or
// until `wait` has passed; false then.
bool wait_for_closes(int watch, const std::string& name, int count, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    alignas(inotify_event) char buffer[4096];
    while (count > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && name == event->name) --count;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return true;
}

// Another program of the suite writes an entry while the reset runs: the entry is either in the
// safety copy or still in the store, never deleted without a copy. The writer's transaction is
// held open while the reset starts and committed once the copy is complete (its file closed a
// second time, after its creation), or after a moment when the reset waits for the writer.
TEST_F(Reset, AnEntryWrittenMeanwhileIsInTheCopyOrStaysInTheStore) {
    Store store = open_store(path_);
    seed(store);
    fs::create_directories(dir_ / "recovery");
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, (dir_ / "recovery").c_str(), IN_CLOSE_WRITE), 0);

    auto other = sql::Connection::open(path_, kStoreOpenFlags);
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->execute_batch("BEGIN IMMEDIATE; INSERT INTO time_entry (id, client_id, project_id, start_time) "
                                     "VALUES ('e3', 'c1', 'p1', '2025-01-03 10:00:00.000');"));
    auto reset = std::async(std::launch::async, [&] { return store.delete_all_entries(at(2025, 3, 4, 5, 6, 7)); });
    (void)wait_for_closes(watch, "pre-reset-20250304-050607.sqlite", 2, std::chrono::milliseconds(500));
    ASSERT_TRUE(other->execute_batch("COMMIT"));
    auto done = reset.get();
    ::close(watch);
    ASSERT_TRUE(done) << done.error().text();
    ASSERT_TRUE(done->safety_copy);

    const std::string copied = sqlite3_cli(*done->safety_copy, "SELECT id FROM time_entry ORDER BY id;");
    const std::string left = sqlite3_cli(path_, "SELECT id FROM time_entry ORDER BY id;");
    EXPECT_EQ(copied + left, "e1\ne2\ne3\n") << "in the copy:\n" << copied << "left in the store:\n" << left;
    EXPECT_EQ(done->deleted, left.empty() ? 3 : 2);
}

TEST_F(Reset, AnEmptyStoreIsCopiedAndNobodyIsTold) {
    Store store = open_store(path_);
    int heard = 0;
    store.subscribe(make_listener([&](const StoreChange&) { ++heard; }));
    auto reset = store.delete_all_entries(at(2025, 3, 4));
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->deleted, 0);
    EXPECT_TRUE(reset->safety_copy && fs::exists(*reset->safety_copy));
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(store.change_counter(), 0u);
}

TEST_F(Reset, AFailedSafetyCopyDeletesNothing) {
    Store store = open_store(path_);
    seed(store);
    write_file(dir_ / "recovery", "a file where the folder belongs");
    auto reset = store.delete_all_entries(at(2025, 3, 4));
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(sqlite3_cli(path_, "SELECT COUNT(*) FROM time_entry;"), "2\n");
}

}  // namespace
}  // namespace rure::storage
