// Opening rure.sqlite: fresh stores, migrations, foreign and unreadable files, newer stores.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/db.hpp>
#include <rure/storage/migrations.hpp>
#include <rure/storage/rows.hpp>

#include "backup/store_fixture.hpp"
#include "earlier_stores.hpp"
#include "file_size_limit.hpp"
#include "open_race.hpp"
#include "ordinary_user.hpp"
#include "scoped_umask.hpp"
#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;
using ::rerud::support::testing::FileSizeLimit;

const std::vector<std::string> kAllIds = {"v1_schema", "v2_ignored_entries", "v3_saved_filters", "v4_day_review",
                                          "v5_activity_title"};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

// True when `text` has the shape of `pattern`, where '#' stands for one ASCII digit.
bool shaped_like(const std::string& text, const std::string& pattern) {
    if (text.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pattern[i] == '#' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != pattern[i]) return false;
    }
    return true;
}

int count_containing(const std::vector<std::string>& log, const std::string& needle) {
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

TEST(StoreOpen, FreshStoreIsCreatedMigratedAndReadableByOutsideTools) {
    TempDir dir;
    const fs::path path = dir / "deep/er/rure.sqlite";
    rerud::base::log::Capture capture;
    auto opened = Store::open(path, berlin());
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->moved_to);
    EXPECT_EQ(opened->store.path(), path);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(fs::exists(dir / "deep/er/backups")) << "a brand-new store gets no snapshot";

    // One info line per migration, in order.
    std::vector<std::string> applied;
    for (const auto& l : capture.lines()) {
        const auto at = l.find("rure-storage: applied migration ");
        if (at != std::string::npos) applied.push_back(l.substr(at + 32));
    }
    EXPECT_EQ(applied, kAllIds);

    // The sqlite3 shell sees the migrations in order, WAL journaling and a sound file.
    EXPECT_EQ(lines(sqlite3_cli(path, "SELECT identifier FROM grdb_migrations ORDER BY rowid;")), kAllIds);
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok\n");
    // Python's sqlite3 module sees the same schema: window_title is the fifth and last column.
    EXPECT_EQ(python_sqlite(path, "print([r[1] for r in con.execute('PRAGMA table_info(activity_sample)')])"),
              "['id', 'app_bundle_id', 'app_name', 'timestamp', 'window_title']\n");
    EXPECT_EQ(python_sqlite(path,
                            "print(sorted(r[0] for r in con.execute(\"SELECT name FROM sqlite_master WHERE "
                            "type='table' AND name NOT LIKE 'sqlite_%'\")))"),
              "['activity_sample', 'client', 'dismissed_proposal', 'grdb_migrations', 'ignored_entry', "
              "'open_ai_review', 'project', 'saved_filter', 'time_entry', 'webhook_config', 'webhook_delivery']\n");
    EXPECT_EQ(python_sqlite(path,
                            "print(sorted(r[0] for r in con.execute(\"SELECT name FROM sqlite_master WHERE "
                            "type='index' AND sql IS NOT NULL\")))"),
              "['activity_sample_by_timestamp', 'project_on_client_id', 'time_entry_by_is_running', "
              "'time_entry_by_start_time', 'time_entry_on_client_id', 'time_entry_on_project_id', "
              "'webhook_delivery_by_status_next_retry', 'webhook_delivery_on_webhook_id']\n");
    // Capture objects are temporary: nothing of them reaches the file.
    EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'rure_%';"), "0\n");
    // Creating the store skipped the disk syncs; the writes after it sync as every store's do
    // (NORMAL).
    EXPECT_EQ(*rows::query_i64(*opened->store.lock(), "PRAGMA synchronous", {}), 1);
}

TEST(StoreOpen, ColumnDeclarationsAreExact) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    open_store(path);
    // (table, column, declared type, notnull, default, pk)
    EXPECT_EQ(sqlite3_cli(path, "SELECT name||'|'||type||'|'||\"notnull\"||'|'||ifnull(dflt_value,'-')||'|'||pk "
                                "FROM pragma_table_info('time_entry');"),
              "id|TEXT|1|-|1\nclient_id|TEXT|0|-|0\nproject_id|TEXT|0|-|0\nentry_description|TEXT|0|-|0\n"
              "notes|TEXT|0|-|0\nstart_time|DATETIME|0|-|0\nend_time|DATETIME|0|-|0\nduration|INTEGER|1|0|0\n"
              "is_running|BOOLEAN|1|0|0\nis_manual|BOOLEAN|1|0|0\nbillable|BOOLEAN|1|1|0\n"
              "kg_invoice_ref|TEXT|0|-|0\nfrozen_earnings|DOUBLE|0|-|0\nlast_heartbeat|DATETIME|0|-|0\n"
              "created_at|DATETIME|0|-|0\nupdated_at|DATETIME|0|-|0\n");
    EXPECT_EQ(sqlite3_cli(path, "SELECT name||'|'||type||'|'||\"notnull\"||'|'||ifnull(dflt_value,'-')||'|'||pk "
                                "FROM pragma_table_info('saved_filter');"),
              "id|TEXT|1|-|1\nname|TEXT|1|-|0\nchip|TEXT|1|'all'|0\nquery|TEXT|1|''|0\nclient_id|TEXT|0|-|0\n"
              "period|TEXT|1|'thisMonth'|0\ncreated_at|DATETIME|0|-|0\nupdated_at|DATETIME|0|-|0\n");
    EXPECT_EQ(sqlite3_cli(path, "SELECT name||'|'||pk FROM pragma_table_info('dismissed_proposal');"),
              "day|1\nkey|2\ndismissed_at|0\n");
    // Foreign keys cascade from clients and projects to entries, from entries to their marks.
    EXPECT_EQ(sqlite3_cli(path, "SELECT \"table\"||'.'||\"from\"||'>'||on_delete FROM pragma_foreign_key_list("
                                "'time_entry') ORDER BY \"from\";"),
              "client.client_id>CASCADE\nproject.project_id>CASCADE\n");
    EXPECT_EQ(sqlite3_cli(path, "SELECT \"table\"||'>'||on_delete FROM pragma_foreign_key_list('open_ai_review');"),
              "time_entry>CASCADE\n");
    // Case-insensitive ids where the schema says so, exact ids for webhooks.
    EXPECT_EQ(sqlite3_cli(path, "SELECT sql LIKE '%\"id\" TEXT PRIMARY KEY NOT NULL COLLATE NOCASE%' FROM sqlite_master "
                                "WHERE name IN ('client','project','time_entry','saved_filter') ORDER BY name;"),
              "1\n1\n1\n1\n");
    EXPECT_EQ(sqlite3_cli(path, "SELECT sql LIKE '%NOCASE%' FROM sqlite_master WHERE name IN "
                                "('webhook_config','webhook_delivery') ORDER BY name;"),
              "0\n0\n");
}

TEST(StoreOpen, ReopeningACurrentStoreRunsNothing) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    open_store(path);
    rerud::base::log::Capture capture;
    auto again = Store::open(path, nullptr);
    ASSERT_TRUE(again);
    EXPECT_EQ(count_containing(capture.lines(), "applied migration"), 0);
    EXPECT_FALSE(fs::exists(dir / "backups"));
    // Capture is installed on the reopened connection.
    auto held = again->store.lock();
    EXPECT_TRUE(held->execute_batch("SELECT enabled FROM rure_capture"));
    EXPECT_EQ(*rows::query_i64(*held, "PRAGMA synchronous", {}), 1);
}

TEST(StoreOpen, AStoreLackingTheLastMigrationIsSnapshottedThenUpgraded) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    make_partial_store(path, 4);
    {
        auto conn = sql::Connection::open(path, kStoreOpenFlags);
        ASSERT_TRUE(conn->execute_batch(
            "INSERT INTO activity_sample (app_bundle_id, app_name, timestamp) VALUES ('a', 'A', "
            "'2025-01-01 10:00:00.000')"));
    }
    rerud::base::log::Capture capture;
    auto opened = Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    const auto log = capture.lines();
    EXPECT_EQ(count_containing(log, "rure-storage: pre-migration backup written to "), 1);
    EXPECT_EQ(count_containing(log, "applied migration v5_activity_title"), 1);
    EXPECT_EQ(count_containing(log, "applied migration"), 1);

    // The snapshot holds the store as it was: four migrations, no window_title yet.
    std::vector<fs::path> snaps;
    for (const auto& e : fs::directory_iterator(dir / "backups")) snaps.push_back(e.path());
    ASSERT_EQ(snaps.size(), 1u);
    EXPECT_TRUE(shaped_like(snaps[0].filename().string(), "rure.pre-########T######Z.sqlite"))
        << snaps[0].filename();
    EXPECT_EQ(sqlite3_cli(snaps[0], "SELECT COUNT(*) FROM grdb_migrations;"), "4\n");
    EXPECT_EQ(sqlite3_cli(snaps[0], "PRAGMA integrity_check;"), "ok\n");

    // The old sample reads back without a window title.
    auto held = opened->store.lock();
    auto stmt = held->prepare("SELECT id, app_bundle_id, app_name, timestamp, window_title FROM activity_sample");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(*stmt->step());
    auto sample = rows::activity_sample_from_row(stmt->row());
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->app_name, "A");
    EXPECT_FALSE(sample->window_title);
    EXPECT_EQ(sample->timestamp, at(2025, 1, 1, 10));
}

// A store of each earlier version, filled as that version left it, opens with every row and every
// column as a store of today holding the same rows has them: in the file, and through the reads
// the program shows them with.
TEST(StoreOpen, AStoreOfEachEarlierVersionKeepsEveryRowAndColumnThroughTheUpgrade) {
    const auto same = [](const auto& older, const auto& current, const char* what) {
        ASSERT_TRUE(older) << what << ": " << older.error().text();
        ASSERT_TRUE(current) << what;
        EXPECT_TRUE(*older == *current) << what;
    };
    for (std::size_t version = 1; version < migrations::all().size(); ++version) {
        SCOPED_TRACE(::testing::Message() << "store of version " << version);
        TempDir dir;
        make_earlier_store(dir / "older.sqlite", version);
        make_earlier_store(dir / "current.sqlite", version, migrations::all().size());
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        const Store older = open_store(dir / "older.sqlite");
        const Store current = open_store(dir / "current.sqlite");
        EXPECT_EQ(backup::testing::dump(older), backup::testing::dump(current));

        auto clients = older.list_clients();
        ASSERT_TRUE(clients);
        EXPECT_EQ(clients->size(), 2u);
        same(clients, current.list_clients(), "clients");
        same(older.list_projects(), current.list_projects(), "projects");
        auto entries = older.list_entries();
        ASSERT_TRUE(entries);
        ASSERT_EQ(entries->size(), 3u);
        same(entries, current.list_entries(), "entries");
        const auto old_form = older.get_entry("e-2");
        ASSERT_TRUE(old_form && *old_form);
        EXPECT_EQ((*old_form)->start_time, at(2024, 3, 1, 9));
        EXPECT_EQ((*old_form)->end_time, at(2024, 3, 1, 9, 45));
        auto running = older.running_entries();
        ASSERT_TRUE(running);
        ASSERT_EQ(running->size(), 1u);
        EXPECT_EQ(running->front().id, "e-3");
        EXPECT_EQ(running->front().last_heartbeat, at(2024, 3, 1, 11, 20));
        same(older.list_webhooks(), current.list_webhooks(), "webhooks");
        auto deliveries = older.list_webhook_deliveries("w-1", 10);
        ASSERT_TRUE(deliveries);
        EXPECT_EQ(deliveries->size(), 2u);
        same(deliveries, current.list_webhook_deliveries("w-1", 10), "deliveries");
        auto samples = older.list_activity_between(at(2024, 3, 1), at(2024, 3, 2));
        ASSERT_TRUE(samples);
        EXPECT_EQ(samples->size(), 2u);
        same(samples, current.list_activity_between(at(2024, 3, 1), at(2024, 3, 2)), "activity");
        same(older.ignored_entry_ids(), current.ignored_entry_ids(), "ignored entries");
        same(older.list_saved_filters(), current.list_saved_filters(), "saved filters");
        same(older.dismissed_proposal_keys("2024-03-01"), current.dismissed_proposal_keys("2024-03-01"),
             "dismissed proposals");
        auto reviews = older.open_ai_reviews_for_day(at(2024, 3, 1), at(2024, 3, 2));
        auto current_reviews = current.open_ai_reviews_for_day(at(2024, 3, 1), at(2024, 3, 2));
        ASSERT_TRUE(reviews && current_reviews);
        ASSERT_EQ(reviews->size(), current_reviews->size());
        for (std::size_t i = 0; i < reviews->size(); ++i) {
            EXPECT_TRUE((*reviews)[i].review == (*current_reviews)[i].review);
            EXPECT_TRUE((*reviews)[i].entry == (*current_reviews)[i].entry);
        }
        if (version >= 2) {
            EXPECT_EQ(older.ignored_entry_ids().value_or(std::set<std::string>{}).size(), 1u);
        }
        if (version >= 4) {
            EXPECT_EQ(reviews->size(), 1u);
        }
    }
}

TEST(StoreOpen, MissingMigrationsAreAppliedInListOrderEvenWhenALaterOneIsRecorded) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    make_partial_store(path, 2);
    {
        auto conn = sql::Connection::open(path, kStoreOpenFlags);
        // v4 recorded (and its tables made), v3 missing.
        ASSERT_TRUE(conn->execute_batch(std::string(migrations::all()[3].sql)));
        ASSERT_TRUE(conn->execute_batch("INSERT INTO grdb_migrations VALUES ('v4_day_review')"));
    }
    rerud::base::log::Capture capture;
    ASSERT_TRUE(Store::open(path, nullptr));
    EXPECT_EQ(count_containing(capture.lines(), "applied migration v3_saved_filters"), 1);
    EXPECT_EQ(count_containing(capture.lines(), "applied migration v5_activity_title"), 1);
    EXPECT_EQ(count_containing(capture.lines(), "applied migration v4_day_review"), 0);
}

TEST(StoreOpen, AStoreFromANewerProgramIsRefusedAndLeftUntouched) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    open_store(path);
    ASSERT_EQ(sqlite3_cli(path, "INSERT INTO grdb_migrations VALUES ('v6_future'); PRAGMA wal_checkpoint(TRUNCATE);"),
              "0|0|0\n");
    const std::string before = read_file(path);

    auto opened = Store::open(path, nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::NewerStore);
    EXPECT_EQ(opened.error().text(),
              "the data store was written by a newer Rure (migration v6_future) \u2014 update Rure to open it");
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(read_file(path), before);
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "backups"));
}

// A newer program upgrading the store while this one opens it: this one has read the older list
// of migrations and waits for the lock to upgrade it, and when it gets the lock the store is the
// newer program's. What it finds under the lock decides: it refuses the store and writes nothing.
TEST(StoreOpen, AStoreANewerProgramUpgradesWhileThisOneOpensItIsRefused) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    make_earlier_store(path, 4);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_EQ(sqlite3_cli(path, "PRAGMA journal_mode = WAL;"), "wal\n");
    auto newer = sql::Connection::open(path, kStoreOpenFlags);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(newer->set_busy_timeout(5000));
    ASSERT_TRUE(newer->execute_batch("BEGIN IMMEDIATE"));
    ASSERT_TRUE(newer->execute_batch(std::string(migrations::all()[4].sql) +
                                     "INSERT INTO grdb_migrations VALUES ('v5_activity_title');"
                                     "ALTER TABLE client ADD COLUMN region TEXT;"
                                     "INSERT INTO grdb_migrations VALUES ('v6_future');"));
    std::optional<StoreResult<OpenedStore>> opened;
    std::thread opening([&] { opened.emplace(Store::open(path, nullptr)); });
    // Time for the open to read the list it finds and to start waiting for the lock; an open
    // that comes later finds the newer store outright, which ends the same way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(newer->execute_batch("COMMIT"));
    opening.join();

    ASSERT_TRUE(opened);
    ASSERT_FALSE(*opened);
    EXPECT_EQ((*opened).error(), StoreError::newer_store("v6_future"));
    EXPECT_EQ(sqlite3_cli(path, "SELECT identifier FROM grdb_migrations ORDER BY rowid;"),
              "v1_schema\nv2_ignored_entries\nv3_saved_filters\nv4_day_review\nv5_activity_title\nv6_future\n");
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos);
    }
}

TEST(StoreOpen, ANewerStoreWhoseSchemaThisSqliteCannotReadIsRefusedNotMovedAside) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    {
        Store store = open_store(path);
        exec(store, "INSERT INTO client (id, name, hourly_rate, is_active) VALUES ('c1', 'Kept', 50, 1);"
                    "CREATE VIEW client_ids AS SELECT group_concat(id) FROM client;");
    }
    // A later release records its migration and keeps a view in syntax this SQLite lacks.
    ASSERT_EQ(sqlite3_cli(path, "INSERT INTO grdb_migrations VALUES ('v6_future');"
                                "PRAGMA writable_schema = ON;"
                                "UPDATE sqlite_master SET sql = 'CREATE VIEW client_ids AS "
                                "SELECT string_agg(id, '','' ORDER BY id) FROM client' WHERE name = 'client_ids';"
                                "PRAGMA writable_schema = OFF;"
                                "PRAGMA wal_checkpoint(TRUNCATE);"),
              "0|0|0\n");
    {
        // The file really reads as damaged to this SQLite.
        auto raw = sql::Connection::open(path, sql::Connection::kReadOnly);
        ASSERT_TRUE(raw);
        auto read = raw->execute_batch("SELECT COUNT(*) FROM sqlite_master");
        ASSERT_FALSE(read);
        ASSERT_EQ(read.error().primary_code(), sql::kCorrupt) << read.error().message;
    }
    const std::string before = read_file(path);

    auto opened = Store::open(path, nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::NewerStore) << opened.error().text();
    EXPECT_EQ(opened.error().text(),
              "the data store was written by a newer Rure (migration v6_future) \u2014 update Rure to open it");
    EXPECT_EQ(read_file(path), before);
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    }
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA writable_schema = ON; SELECT name FROM client;"), "Kept\n");
}

// Running the pending migrations refuses a store that names a migration this program does not
// know, however many of its own the store holds, and leaves it as it was.
TEST(StoreOpen, PendingMigrationsAreNotRunOnANewerStore) {
    struct Case {
        const char* name;
        std::size_t migrated;
    };
    for (const Case& c : {Case{"all of ours and one more", 5}, Case{"some of ours and one more", 3}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path path = dir / "rure.sqlite";
        make_partial_store(path, c.migrated);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        auto conn = sql::Connection::open(path, kStoreOpenFlags);
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->execute_batch("INSERT INTO grdb_migrations VALUES ('v6_future')"));
        bool copied = false;
        auto ran = migrations::run_pending(*conn, [&] { copied = true; });
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), StoreError::newer_store("v6_future"));
        EXPECT_FALSE(copied);
        EXPECT_EQ(*rows::query_i64(*conn, "SELECT COUNT(*) FROM grdb_migrations", {}),
                  static_cast<std::int64_t>(c.migrated) + 1);
    }
}

TEST(StoreOpen, AnIdentifierInOtherLetterCaseIsUnknown) {
    EXPECT_TRUE(migrations::first_unknown_applied({"v1_schema", "V2_IGNORED_ENTRIES"}) == "V2_IGNORED_ENTRIES");
    EXPECT_TRUE(migrations::has_pending({"v1_schema", "V2_IGNORED_ENTRIES", "v3_saved_filters", "v4_day_review",
                                         "v5_activity_title"}));
    std::vector<std::string> all_plus = kAllIds;
    all_plus.push_back("v9_extra");
    EXPECT_FALSE(migrations::has_pending(all_plus));
    EXPECT_EQ(migrations::first_unknown_applied(all_plus), "v9_extra");
    EXPECT_EQ(migrations::first_unknown_applied(kAllIds), std::nullopt);
}

// A store of this program holding some clients, closed, then damaged by `damage`.
void damaged_real_store(const fs::path& path, const std::function<void(std::string&)>& damage) {
    {
        Store store = open_store(path);
        std::string sql = "BEGIN;";
        for (int i = 0; i < 200; ++i) {
            sql += "INSERT INTO client (id, name, hourly_rate, is_active) VALUES ('c" + std::to_string(i) + "', 'Client " +
                   std::string(200, 'n') + std::to_string(i) + "', 50, 1);";
        }
        exec(store, sql + "COMMIT;");
    }
    std::string bytes = read_file(path);
    damage(bytes);
    write_file(path, bytes);
}

struct UnreadableCase {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool with_companions;
};

class StoreOpenUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(StoreOpenUnreadable, IsMovedAsideAndAFreshStoreStarts) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    GetParam().make(path);
    if (GetParam().with_companions) {
        write_file(fs::path(path.string() + "-wal"), "old wal");
        write_file(fs::path(path.string() + "-shm"), "old shm");
    }
    const std::string original = read_file(path);
    rerud::base::log::Capture capture;
    auto opened = Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->moved_to);
    const std::string moved = opened->moved_to->string();
    const std::string name = opened->moved_to->filename().string();
    ASSERT_TRUE(shaped_like(name, "rure.sqlite.corrupt-########-######")) << name;
    EXPECT_EQ(opened->moved_to->parent_path(), dir.path());
    const std::string stamp = name.substr(name.size() - 15);
    EXPECT_EQ(read_file(*opened->moved_to), original);
    if (GetParam().with_companions) {
        // The log goes aside unchanged under the same stamp. The shared-memory index is only
        // a cache that SQLite rebuilds and may drop when it closes the file.
        EXPECT_EQ(read_file(path.string() + ".corrupt-" + stamp + "-wal"), "old wal");
    }
    const auto log = capture.lines();
    EXPECT_EQ(count_containing(log, "rure-storage: store unreadable ("), 1);
    EXPECT_EQ(count_containing(log, "rure-storage recovery: unreadable store moved to " + moved + "; fresh store active"),
              1);
    // The fresh store is complete and usable.
    EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
    EXPECT_EQ(sqlite3_cli(path, "PRAGMA integrity_check;"), "ok\n");
    auto entries = opened->store.list_entries();
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, StoreOpenUnreadable,
    ::testing::Values(
        UnreadableCase{"RandomBytes",
                       [](const fs::path& p) {
                           std::string junk;
                           std::mt19937 rng(7);
                           for (int i = 0; i < 8192; ++i) junk += static_cast<char>(rng() & 0xff);
                           write_file(p, junk);
                       },
                       true},
        UnreadableCase{"TextFile", [](const fs::path& p) { write_file(p, "these are my notes, not a database\n"); },
                       true},
        UnreadableCase{"ForeignSchema",
                       [](const fs::path& p) {
                           sqlite3_cli(p, "CREATE TABLE invoices (id INTEGER PRIMARY KEY, total REAL);"
                                          "INSERT INTO invoices VALUES (1, 9.5);");
                       },
                       false},
        // What a crash or a full disk leaves behind.
        UnreadableCase{"RealStoreCutShort",
                       [](const fs::path& p) { damaged_real_store(p, [](std::string& b) { b.resize(b.size() / 2); }); },
                       false},
        UnreadableCase{"RealStoreCutInsideItsHeader",
                       [](const fs::path& p) { damaged_real_store(p, [](std::string& b) { b.resize(50); }); }, false},
        UnreadableCase{"RealStoreWithAGarbagePage",
                       [](const fs::path& p) {
                           damaged_real_store(p, [](std::string& b) { std::fill(b.begin() + 4096, b.begin() + 8192, 'Z'); });
                       },
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// The name a store moved aside at `when` gets, as opening gives it (local time of the system).
std::string corrupt_stamp(core::time::UtcDateTime when) {
    const auto local = core::calc::calendar::to_local(core::calc::calendar::LocalCalendar::system(), when);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", local.date.year, local.date.month, local.date.day,
                       local.hour(), local.minute(), local.second());
}

// A store moved aside earlier in the same second (another start that found the same file
// unreadable a moment before) already holds the name this move would pick. That copy is the
// only one left of what it held, so the move takes a name of its own beside it. Earlier
// copies are laid out under every name of the coming half minute, so the open meets one: whole
// sets, or only the write-ahead log kept of a store whose file was missing.
TEST(StoreOpen, MovingAStoreAsideNeverReplacesOneMovedAsideBefore) {
    const std::vector<std::vector<const char*>> kept_before = {{"", "-wal", "-shm"}, {"-wal"}};
    for (const auto& suffixes : kept_before) {
        SCOPED_TRACE(fmt::format("kept before: {} file(s)", suffixes.size()));
        TempDir dir;
        const fs::path path = dir / "rure.sqlite";
        std::vector<fs::path> earlier;
        const auto now = core::time::UtcDateTime::now();
        for (int s = -1; s <= 30; ++s) {
            const std::string stamp = corrupt_stamp(*now.plus(s));
            for (const char* suffix : suffixes) {
                earlier.push_back(path.string() + ".corrupt-" + stamp + suffix);
                write_file(earlier.back(), "moved aside before: " + earlier.back().filename().string());
            }
        }
        write_file(path, "these are my notes, not a database\n");
        write_file(path.string() + "-wal", "old wal");
        write_file(path.string() + "-shm", "old shm");

        auto opened = Store::open(path, nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        for (const fs::path& p : earlier) {
            EXPECT_EQ(read_file(p), "moved aside before: " + p.filename().string()) << p;
        }
        ASSERT_TRUE(opened->moved_to);
        EXPECT_EQ(std::count(earlier.begin(), earlier.end(), *opened->moved_to), 0) << opened->moved_to->string();
        EXPECT_EQ(read_file(*opened->moved_to), "these are my notes, not a database\n");
        EXPECT_EQ(read_file(opened->moved_to->string() + "-wal"), "old wal");
        EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
    }
}

// The write-ahead log holds every write since the store's last checkpoint, on a young store
// nearly all of it. A log found beside a store file that is missing or empty (lost in a crash,
// or not copied along) is kept aside with it, never dropped for a fresh store.
struct LoneLogCase {
    const char* name;
    bool empty_store_file;  // otherwise there is none
};

class StoreOpenLoneLog : public ::testing::TestWithParam<LoneLogCase> {};

TEST_P(StoreOpenLoneLog, IsMovedAsideWithItsWritesAndAFreshStoreStarts) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    const fs::path wal = path.string() + "-wal";
    const fs::path saved_main = dir / "saved-main.sqlite";
    std::string log_bytes;
    {
        Store store = open_store(path);
        std::string sql = "BEGIN;";
        for (int i = 0; i < 200; ++i) {
            sql += fmt::format("INSERT INTO client (id, name) VALUES ('c{0}', 'Client {0}');", i);
        }
        exec(store, sql + "COMMIT;");
        // The files as a crash at this moment leaves them.
        fs::copy_file(path, saved_main);
        log_bytes = read_file(wal);
    }
    ASSERT_GT(log_bytes.size(), 4096u);
    fs::remove(path);
    fs::remove(path.string() + "-shm");
    if (GetParam().empty_store_file) write_file(path, "");
    write_file(wal, log_bytes);

    auto opened = Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->moved_to) << "the log was dropped for a fresh store";
    const std::string name = opened->moved_to->filename().string();
    const fs::path moved_log = GetParam().empty_store_file ? fs::path(opened->moved_to->string() + "-wal")
                                                           : *opened->moved_to;
    EXPECT_TRUE(shaped_like(name, GetParam().empty_store_file ? "rure.sqlite.corrupt-########-######"
                                                              : "rure.sqlite.corrupt-########-######-wal"))
        << name;
    ASSERT_TRUE(fs::exists(moved_log));
    EXPECT_EQ(read_file(moved_log), log_bytes);
    // Beside the store file it belongs to, the kept log gives back every write.
    const fs::path recovered = dir / "recovered.sqlite";
    fs::copy_file(saved_main, recovered);
    fs::copy_file(moved_log, recovered.string() + "-wal");
    EXPECT_EQ(sqlite3_cli(recovered, "SELECT COUNT(*) FROM client;"), "200\n");

    EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
    auto clients = opened->store.lock()->query_int("SELECT COUNT(*) FROM client");
    ASSERT_TRUE(clients);
    EXPECT_EQ(**clients, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, StoreOpenLoneLog,
                         ::testing::Values(LoneLogCase{"MissingStoreFile", false}, LoneLogCase{"EmptyStoreFile", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StoreOpen, AForeignSchemaIsReportedAsSuch) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    sqlite3_cli(path, "CREATE TABLE invoices (id INTEGER PRIMARY KEY);");
    auto failed = db::open_connection(path);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().unreadable);
    EXPECT_EQ(failed.error().error.text(),
              "I/O error: store has tables but no grdb_migrations (foreign or incompatible schema)");
}

TEST(StoreOpen, AFileWithOnlyInternalTablesCountsAsEmpty) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    // ANALYZE creates sqlite_stat1, an internal table.
    sqlite3_cli(path, "CREATE TABLE t (x); ANALYZE; DROP TABLE t;");
    ASSERT_EQ(sqlite3_cli(path, "SELECT name FROM sqlite_master WHERE type='table';"), "sqlite_stat1\n");
    auto opened = Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_FALSE(opened->moved_to);
    EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
}

TEST(StoreOpen, AParentThatCannotBeCreatedIsAnIoError) {
    TempDir dir;
    write_file(dir / "blocker", "a file where a folder should be");
    auto opened = Store::open(dir / "blocker/sub/rure.sqlite", nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(opened.error().text().rfind("I/O error: ", 0), 0u);
}

// The unreadable store is moved aside, then the fresh one cannot be written (a full disk). The
// next start finds no unreadable file to say where the old one went, so the failure says it;
// and that start begins its store beside the kept file, never over it.
TEST(StoreOpen, AFreshStoreThatCannotBeBegunNamesWhereTheUnreadableOneWasKept) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    const std::string notes = "these are my notes, not a database\n";
    write_file(path, notes);
    auto opened = [&] {
        const FileSizeLimit full(0);
        return Store::open(path, nullptr);
    }();
    ASSERT_FALSE(opened) << "a fresh store was begun on a full disk";
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename().string().find(".corrupt-") != std::string::npos) kept.push_back(e.path());
    }
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept[0]), notes);
    EXPECT_NE(opened.error().text().find(kept[0].string()), std::string::npos)
        << "the failure does not say where the store went: " << opened.error().text();

    auto next = Store::open(path, nullptr);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(read_file(kept[0]), notes);
    EXPECT_NE(next->moved_to, std::optional<fs::path>(kept[0]));
}

// A table in the way makes a migration fail: migration 3 in its only statement, migration 4
// after its first table is made, once migration 3 went through in the same open. The ones before
// the failing one stay, nothing of it does, and once the table is out of the way the next start
// finishes the store instead of tripping over a half-made migration for good.
TEST(StoreOpen, AFailingMigrationLeavesNothingOfItselfBehind) {
    const struct {
        const char* in_the_way;
        const char* recorded;
    } cases[] = {
        {"saved_filter", "v1_schema\nv2_ignored_entries\n"},
        {"open_ai_review", "v1_schema\nv2_ignored_entries\nv3_saved_filters\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in_the_way);
        TempDir dir;
        const fs::path path = dir / "rure.sqlite";
        make_partial_store(path, 2);
        {
            auto conn = sql::Connection::open(path, kStoreOpenFlags);
            ASSERT_TRUE(conn->execute_batch(fmt::format("CREATE TABLE \"{}\" (x)", c.in_the_way)));
        }
        auto opened = Store::open(path, nullptr);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind(), StoreError::Kind::Sqlite);
        EXPECT_EQ(sqlite3_cli(path, "SELECT identifier FROM grdb_migrations ORDER BY rowid;"), c.recorded);
        EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'dismissed_proposal';"), "0\n");

        sqlite3_cli(path, fmt::format("DROP TABLE \"{}\";", c.in_the_way));
        auto next = Store::open(path, nullptr);
        ASSERT_TRUE(next) << next.error().text();
        EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
    }
}

// Another program holds an older store locked past the wait: opening fails as busy and leaves
// the store in its place untouched, and the next start, once the lock is gone, upgrades it. A
// store in use is never taken for an unreadable one and moved aside.
TEST(StoreOpen, AStoreHeldLockedPastTheWaitIsReportedBusyAndLeftInPlace) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    make_partial_store(path, 4);
    const std::string before = read_file(path);
    {
        auto holder = sql::Connection::open(path, kStoreOpenFlags);
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE"));
        auto opened = Store::open(path, nullptr);
        ASSERT_FALSE(opened) << "opened beside an exclusive lock";
        ASSERT_NE(opened.error().sqlite_error(), nullptr) << opened.error().text();
        EXPECT_EQ(opened.error().sqlite_error()->primary_code(), sql::kBusy) << opened.error().text();
        ASSERT_TRUE(holder->execute_batch("COMMIT"));
    }
    EXPECT_EQ(read_file(path), before);
    for (const auto& e : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(e.path().filename().string().find(".corrupt-"), std::string::npos) << e.path();
    }
    auto next = Store::open(path, nullptr);
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_FALSE(next->moved_to);
    EXPECT_EQ(sqlite3_cli(path, "SELECT COUNT(*) FROM grdb_migrations;"), "5\n");
}

// A store that is a link opens what the link names; a link to a file no longer there (a drive
// not mounted, a folder moved away) fails naming both, and no empty store is begun at its end.
TEST(StoreOpen, AStoreLinkedToAMissingFileIsRefusedAndNoneIsBegunAtItsEnd) {
    const struct {
        const char* name;
        bool target_made;
    } cases[] = {
        {"a link to a store", true},
        {"a link to a missing file", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::create_directories(dir / "elsewhere");
        const fs::path target = dir / "elsewhere" / "rure.sqlite";
        if (c.target_made) {
            ASSERT_TRUE(Store::open(target, nullptr));
        }
        const fs::path path = dir / "rure.sqlite";
        fs::create_symlink(target, path);
        auto opened = Store::open(path, nullptr);
        if (c.target_made) {
            ASSERT_TRUE(opened) << opened.error().text();
            EXPECT_FALSE(opened->moved_to);
            continue;
        }
        ASSERT_FALSE(opened) << "a store was begun at the end of a dangling link";
        EXPECT_EQ(opened.error().text(), "I/O error: store file " + path.string() + " is a link to " +
                                             target.string() + ", which does not exist");
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
        EXPECT_TRUE(fs::is_symlink(path));
    }
}

// A store file its user may not write (its mode, another owner, a read-only disk), or a journal
// beside it another user left (a start as root), would make SQLite read the store alone: the
// start would look sound and every change fail. Its opening fails instead, naming the file, and
// the files are left as they were, without journals made beside them and never moved aside.
TEST(StoreOpen, AStoreFileThatCannotBeWrittenIsRefusedAndLeftAsItIs) {
    TempDir made;
    auto live = Store::open(made / "rure.sqlite", nullptr);
    ASSERT_TRUE(live) << live.error().text();
    for (const char* read_only : {"rure.sqlite", "rure.sqlite-wal", "rure.sqlite-shm"}) {
        SCOPED_TRACE(read_only);
        TempDir dir;
        // The files of a store that is open, as a process that ended without closing it left them.
        for (const char* name : {"rure.sqlite", "rure.sqlite-wal", "rure.sqlite-shm"}) {
            ASSERT_TRUE(fs::exists(made / name)) << name;
            fs::copy_file(made / name, dir / name);
        }
        fs::permissions(dir / read_only, fs::perms::owner_read);
        const fs::path path = dir / "rure.sqlite";
        const auto files = [&] { return ::rerud::support::testing::folder_files(dir.path()); };
        const auto before = files();
        ::rerud::support::testing::as_ordinary_user(dir.path(), [&] {
            auto opened = Store::open(path, nullptr);
            ASSERT_FALSE(opened) << "opened a store that cannot be written";
            EXPECT_EQ(opened.error().kind(), StoreError::Kind::Io);
            EXPECT_EQ(opened.error().text(),
                      "I/O error: store file " + (dir / read_only).string() + " can only be read, not written");
            EXPECT_EQ(files(), before);
        });
    }
}

// Under the usual umask (022, set for the test) the store, its journals and the copy taken
// before an upgrade are the user's alone; a store an earlier run left readable by others is
// tightened at its next open.
class StoreModes : public ::testing::Test {
protected:
    static unsigned mode(const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    }

private:
    const rerud::support::testing::ScopedUmask usual_umask_{022};
};

TEST_F(StoreModes, TheStoreItsJournalsAndItsCopiesAreTheUsersAlone) {
    const auto with = [](fs::path p, const char* suffix) { return p += suffix; };

    TempDir fresh;
    {
        auto opened = Store::open(fresh / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        for (const char* suffix : {"", "-wal", "-shm"}) {
            EXPECT_EQ(mode(with(fresh / "rure.sqlite", suffix)), 0600u) << suffix;
        }
    }

    TempDir older;
    const fs::path path = older / "rure.sqlite";
    make_partial_store(path, 4);
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    auto opened = Store::open(path, nullptr);
    ASSERT_TRUE(opened) << opened.error().text();
    EXPECT_EQ(mode(path), 0600u);
    EXPECT_EQ(mode(with(path, "-wal")), 0600u);
    EXPECT_EQ(mode(older / "backups"), 0700u);
    std::vector<fs::path> copies;
    for (const auto& e : fs::directory_iterator(older / "backups")) copies.push_back(e.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(mode(copies[0]), 0600u);

    // Journals left readable by others beside the store in use are tightened when it is opened
    // again; the copy a reset keeps of every entry is the user's alone as well.
    for (const char* suffix : {"-wal", "-shm"}) {
        ASSERT_EQ(::chmod(with(path, suffix).c_str(), 0644), 0) << suffix;
    }
    auto again = Store::open(path, nullptr);
    ASSERT_TRUE(again) << again.error().text();
    for (const char* suffix : {"-wal", "-shm"}) {
        EXPECT_EQ(mode(with(path, suffix)), 0600u) << suffix;
    }
    auto reset = again->store.delete_all_entries(at(2025, 3, 4));
    ASSERT_TRUE(reset) << reset.error().text();
    ASSERT_TRUE(reset->safety_copy);
    EXPECT_EQ(mode(older / "recovery"), 0700u);
    EXPECT_EQ(mode(*reset->safety_copy), 0600u);
}

// Twelve processes open one store that does not exist yet at the same moment and write into
// it: every open succeeds, nothing is taken for a foreign file and moved aside, every
// committed write is in the store, and no process copies the half-created store as if it were
// an older one being upgraded. A few trials here; bench/open_race_bench.cpp runs 300.
TEST(StoreOpen, ProcessesOpeningOneNewStoreAtOnceKeepEveryCommittedWrite) {
    constexpr int kProcesses = 12;
    constexpr int kWrites = 3;
    for (int trial = 0; trial < 3; ++trial) {
        TempDir dir;
        const open_race::Trial t = open_race::run_trial(dir.path(), kProcesses, kWrites);
        EXPECT_EQ(t.failed_opens, 0) << t.first_error;
        EXPECT_EQ(t.moved_aside, 0);
        EXPECT_EQ(t.corrupt_files, 0);
        EXPECT_EQ(t.premigration_copies, 0);
        EXPECT_EQ(t.committed, kProcesses * kWrites);
        EXPECT_EQ(t.found, t.committed);
    }
}

// The same with an unreadable file in the store's place: one process moves it aside, and every
// other one, though it found the same file unreadable, opens the fresh store the first one
// started instead of moving that aside too (with the writes already made in it) or failing on
// a file that is gone. The unreadable file is kept, once, under its moved-aside name. (A
// process may still, rarely, fail its open while the first one begins the fresh store; it says
// so, and nothing committed is lost, which is what is held here.)
TEST(StoreOpen, ProcessesFindingOneUnreadableStoreAtOnceMoveItAsideOnceAndShareTheFreshOne) {
    constexpr int kProcesses = 12;
    constexpr int kWrites = 3;
    const std::string notes = "these are my notes, not a database\n";
    for (int trial = 0; trial < 3; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        TempDir dir;
        const open_race::Trial t = open_race::run_trial(dir.path(), kProcesses, kWrites, notes);
        EXPECT_LE(t.failed_opens, 1) << t.first_error;
        EXPECT_EQ(t.moved_aside, 1);
        EXPECT_EQ(t.committed, (kProcesses - t.failed_opens) * kWrites);
        EXPECT_EQ(t.found, t.committed);
        int kept = 0;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            if (e.path().filename().string().find(".corrupt-") != std::string::npos && read_file(e.path()) == notes) {
                ++kept;
            }
        }
        EXPECT_EQ(kept, 1);
    }
}

// The app opens its store more than once in one process. Opening it again must leave the
// connections already open with their locks: otherwise another process (here the sqlite3 shell)
// takes itself for the last one at its end, checkpoints and removes the write-ahead log under
// them, and their later commits never reach the file that others read.
TEST(StoreOpen, OpeningTheStoreAgainInTheSameProcessKeepsEveryCommitVisibleToOthers) {
    TempDir dir;
    const fs::path path = dir / "rure.sqlite";
    auto first = Store::open(path, nullptr);
    ASSERT_TRUE(first) << first.error().text();
    auto second = Store::open(path, nullptr);
    ASSERT_TRUE(second) << second.error().text();
    const Store* stores[] = {&first->store, &second->store};
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Store& writer = *stores[round % 2];
        {
            auto held = writer.lock();
            ASSERT_TRUE(held->execute_batch("INSERT INTO saved_filter (id, name) VALUES ('f', 'x')"));
        }
        EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM saved_filter;"), "1\n");
        {
            auto held = writer.lock();
            ASSERT_TRUE(held->execute_batch("DELETE FROM saved_filter"));
        }
        EXPECT_EQ(sqlite3_cli(path, "SELECT count(*) FROM saved_filter;"), "0\n");
    }
}

TEST(ExecuteWithParams, CountsParametersBeforeExecuting) {
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    auto held = store->lock();
    const std::string insert = "INSERT INTO saved_filter (id, name) VALUES (?1, ?2)";
    auto too_few = db::execute_with_params(*held, insert, {sql::Value("a")});
    ASSERT_FALSE(too_few);
    EXPECT_EQ(too_few.error().message, "Wrong number of parameters passed to query. Got 1, needed 2");
    auto too_many = db::execute_with_params(*held, insert, {sql::Value("a"), sql::Value("b"), sql::Value("c")});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "Wrong number of parameters passed to query. Got 3, needed 2");
    EXPECT_EQ(*rows::query_i64(*held, "SELECT COUNT(*) FROM saved_filter", {}), 0);
    auto ok = db::execute_with_params(*held, insert, {sql::Value("a"), sql::Value("b")});
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 1);
    auto returns_row = db::execute_with_params(*held, "SELECT 1", {});
    EXPECT_FALSE(returns_row);
}

TEST(StoreOpen, ForeignKeysAreEnforced) {
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    auto held = store->lock();
    auto orphan = held->execute_batch("INSERT INTO time_entry (id, project_id) VALUES ('e1', 'nope')");
    ASSERT_FALSE(orphan);
    EXPECT_NE(orphan.error().message.find("FOREIGN KEY"), std::string::npos);
    ASSERT_TRUE(held->execute_batch("INSERT INTO client (id) VALUES ('c'); INSERT INTO project (id, client_id) VALUES "
                                    "('p', 'c'); INSERT INTO time_entry (id, client_id, project_id) VALUES ('e', 'c', "
                                    "'p'); INSERT INTO ignored_entry VALUES ('e', NULL);"
                                    "DELETE FROM client WHERE id = 'C';"));
    EXPECT_EQ(*rows::query_i64(*held, "SELECT (SELECT COUNT(*) FROM project) + (SELECT COUNT(*) FROM time_entry) + "
                                      "(SELECT COUNT(*) FROM ignored_entry)",
                               {}),
              0);
}

}  // namespace
}  // namespace rure::storage
