// Change capture inside the write transaction and change notification to listeners.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <rure/storage/db.hpp>
#include <rure/storage/rows.hpp>

#include "store_test_support.hpp"

namespace rure::storage {
namespace {

using namespace testing;

std::vector<ChangedRow> sorted(std::vector<ChangedRow> rows) {
    std::sort(rows.begin(), rows.end(), [](const ChangedRow& a, const ChangedRow& b) {
        return std::tie(a.table, a.id) < std::tie(b.table, b.id);
    });
    return rows;
}

class Capture : public StoreFolderTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(StoreFolderTest::SetUp());
        exec(*store_, "INSERT INTO client (id, name) VALUES ('c1', 'Acme');"
                      "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'Site'), ('p2', 'c1', 'App');");
    }

    StoreResult<WriteOutcome<int>> write(const std::string& sql) {
        return store_->write_tx<int>("test", std::nullopt, std::nullopt,
                                     [&](sql::Connection& conn) -> StoreResult<int> {
                                         RERUD_TRY(lift(conn.execute_batch(sql)));
                                         return 1;
                                     });
    }

    std::int64_t journal_size() {
        auto held = store_->lock();
        return *rows::query_i64(*held, "SELECT COUNT(*) FROM rure_changed_rows", {});
    }
    std::int64_t capture_enabled() {
        auto held = store_->lock();
        return *rows::query_i64(*held, "SELECT enabled FROM rure_capture", {});
    }

};

TEST_F(Capture, InsertThenUpdateGivesOneLiveRow) {
    auto out = write("INSERT INTO time_entry (id, client_id, project_id) VALUES ('e1', 'c1', 'p1');"
                     "UPDATE time_entry SET notes = 'x' WHERE id = 'e1';");
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(out->changed);
    EXPECT_EQ(out->rows, (std::vector<ChangedRow>{{StoreTable::TimeEntry, "e1", false}}));
    EXPECT_EQ(journal_size(), 0);
    EXPECT_EQ(capture_enabled(), 0);
}

TEST_F(Capture, InsertThenDeleteGivesOneDeletedRow) {
    auto out = write("INSERT INTO time_entry (id, client_id, project_id) VALUES ('e1', 'c1', 'p1');"
                     "DELETE FROM time_entry WHERE id = 'e1';");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->rows, (std::vector<ChangedRow>{{StoreTable::TimeEntry, "e1", true}}));
}

TEST_F(Capture, CascadedDeletesAreCaptured) {
    exec(*store_, "INSERT INTO time_entry (id, client_id, project_id) VALUES ('e1', 'c1', 'p1'), ('e2', 'c1', 'p2');");
    auto out = write("DELETE FROM client WHERE id = 'c1';");
    ASSERT_TRUE(out);
    EXPECT_EQ(sorted(out->rows), (std::vector<ChangedRow>{{StoreTable::Client, "c1", true},
                                                          {StoreTable::Project, "p1", true},
                                                          {StoreTable::Project, "p2", true},
                                                          {StoreTable::TimeEntry, "e1", true},
                                                          {StoreTable::TimeEntry, "e2", true}}));
}

TEST_F(Capture, IdsDifferingOnlyInCaseShareOneJournalRow) {
    exec(*store_, "INSERT INTO time_entry (id, client_id, project_id) VALUES ('AbC', 'c1', 'p1');");
    auto out = write("UPDATE time_entry SET notes = 'a' WHERE id = 'abc';"
                     "INSERT INTO time_entry (id, client_id, project_id) VALUES ('abc', 'c1', 'p1') "
                     "ON CONFLICT(id) DO UPDATE SET notes = 'b';");
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->rows.size(), 1u);
    EXPECT_EQ(out->rows[0].table, StoreTable::TimeEntry);
    EXPECT_FALSE(out->rows[0].deleted);
}

TEST_F(Capture, AnUpsertTouchingAJournalledRowAgainSucceeds) {
    auto out = store_->write_tx<int>("test", std::nullopt, std::nullopt, [](sql::Connection& conn) -> StoreResult<int> {
        TimeEntry e;
        e.id = "e1";
        e.client_id = "c1";
        e.project_id = "p1";
        RERUD_TRY(rows::upsert_entry(conn, e));
        e.notes = "second";
        RERUD_TRY(rows::upsert_entry(conn, e));
        e.id = "E1";
        e.notes = "third";
        RERUD_TRY(rows::upsert_entry(conn, e));
        return 1;
    });
    ASSERT_TRUE(out) << out.error().text();
    ASSERT_EQ(out->rows.size(), 1u);
    EXPECT_FALSE(out->rows[0].deleted);
    EXPECT_EQ(sqlite3_cli(dir_ / "rure.sqlite", "SELECT id, notes FROM time_entry;"), "e1|third\n");
}

TEST_F(Capture, WritesOutsideTheFrameAndFailedWritesLeaveNoJournal) {
    exec(*store_, "UPDATE project SET name = 'outside';");
    EXPECT_EQ(journal_size(), 0);

    auto failed = store_->write_tx<int>("test", std::nullopt, std::nullopt, [](sql::Connection& conn) -> StoreResult<int> {
        RERUD_TRY(lift(conn.execute_batch("UPDATE project SET name = 'inside'")));
        return rerud::base::unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Time entry not found");
    EXPECT_EQ(journal_size(), 0);
    EXPECT_EQ(capture_enabled(), 0);
    EXPECT_EQ(sqlite3_cli(dir_ / "rure.sqlite", "SELECT DISTINCT name FROM project;"), "outside\n");

    // The next write starts clean.
    auto next = write("UPDATE client SET name = 'Acme 2';");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rows, (std::vector<ChangedRow>{{StoreTable::Client, "c1", false}}));
}

TEST_F(Capture, AFailingStatementRollsBackEverything) {
    auto out = write("INSERT INTO time_entry (id, client_id, project_id) VALUES ('e1', 'c1', 'p1');"
                     "INSERT INTO time_entry (id, client_id, project_id) VALUES ('e2', 'c1', 'missing');");
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind(), StoreError::Kind::Sqlite);
    EXPECT_EQ(out.error().text().rfind("database error: ", 0), 0u);
    auto held = store_->lock();
    EXPECT_EQ(*rows::query_i64(*held, "SELECT COUNT(*) FROM time_entry", {}), 0);
    EXPECT_TRUE(held->is_autocommit());
}

TEST_F(Capture, UncapturedTablesAndNoOpsReportNoRows) {
    auto samples = write("INSERT INTO activity_sample (app_name) VALUES ('x');");
    ASSERT_TRUE(samples);
    EXPECT_TRUE(samples->changed);
    EXPECT_TRUE(samples->rows.empty());

    auto nothing = write("DELETE FROM time_entry WHERE id = 'missing';");
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(nothing->changed);
    EXPECT_TRUE(nothing->rows.empty());
}

TEST(ChangeRows, JournalRowMapping) {
    rerud::base::log::Capture capture;
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    auto held = store->lock();
    ASSERT_TRUE(held->execute_batch("INSERT INTO rure_changed_rows VALUES ('client', 'a', 0), ('project', 'b', 7), "
                                    "('time_entry', 'c', 1), ('other', 'd', 0)"));
    auto rows = db::read_changed_rows(*held);
    ASSERT_TRUE(rows);
    EXPECT_EQ(sorted(*rows), (std::vector<ChangedRow>{{StoreTable::Client, "a", false},
                                                      {StoreTable::Project, "b", true},
                                                      {StoreTable::TimeEntry, "c", true}}));
    // A table the capture triggers never name is skipped, not taken for an entry.
    EXPECT_THAT(capture.lines(), ::testing::Contains("warning rure_storage::db: change journal: row d of unknown table "
                                                     "other skipped"));
    EXPECT_EQ(*db::clear_changed_rows(*held), 4);
    ASSERT_TRUE(held->execute_batch("INSERT INTO rure_changed_rows VALUES ('client', 'a', 'yes')"));
    EXPECT_FALSE(db::read_changed_rows(*held));
}

TEST(ChangeNotification, ListenersRunInRegistrationOrderAndEmptySetsReachNoOne) {
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    std::vector<std::string> calls;
    const StoreChange change{{{StoreTable::TimeEntry, "e1", false}}, {StoreTable::TimeEntry}};

    store->notify_change(change);
    EXPECT_EQ(store->change_counter(), 1u) << "counted even without listeners";

    EXPECT_EQ(store->subscribe(make_listener([&](const StoreChange& c) {
        calls.push_back("first:" + c.rows.at(0).id);
    })),
              1u);
    EXPECT_EQ(store->subscribe(make_listener([&](const StoreChange&) { calls.push_back("second"); })), 2u);
    store->notify_change(change);
    EXPECT_EQ(calls, (std::vector<std::string>{"first:e1", "second"}));
    EXPECT_EQ(store->change_counter(), 2u);

    store->notify_change(StoreChange{{{StoreTable::TimeEntry, "e1", false}}, {}});
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(store->change_counter(), 2u);
}

TEST(ChangeNotification, AListenerAddedDuringANotificationWaitsForTheNext) {
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    int late_calls = 0;
    bool added = false;
    store->subscribe(make_listener([&](const StoreChange&) {
        if (!added) {
            added = true;
            store->subscribe(make_listener([&](const StoreChange&) { ++late_calls; }));
        }
    }));
    const StoreChange change{{}, {StoreTable::Client}};
    store->notify_change(change);
    EXPECT_EQ(late_calls, 0);
    store->notify_change(change);
    EXPECT_EQ(late_calls, 1);
}

TEST(ChangeNotification, ListenersMayWriteAndReadTheStore) {
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    int depth = 0;
    store->subscribe(make_listener([&](const StoreChange&) {
        if (depth++ > 0) return;
        auto entries = store->list_entries();
        ASSERT_TRUE(entries);
        auto reset = store->delete_all_entries(at(2025, 1, 1));
        ASSERT_TRUE(reset);
    }));
    store->notify_change(StoreChange{{}, {StoreTable::TimeEntry}});
    EXPECT_EQ(depth, 1) << "a reset that deletes nothing notifies nobody";
}

TEST(ChangeNotification, NotifiesFromManyThreads) {
    auto store = Store::open_in_memory(nullptr);
    ASSERT_TRUE(store);
    std::atomic<int> calls{0};
    store->subscribe(make_listener([&](const StoreChange&) { calls.fetch_add(1); }));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) store->notify_change(StoreChange{{}, {StoreTable::Project}});
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 200);
    EXPECT_EQ(store->change_counter(), 200u);
}

TEST(TableSet, SortsAndDropsRepeats) {
    EXPECT_EQ(db::table_set({StoreTable::TimeEntry, StoreTable::Client, StoreTable::TimeEntry}),
              (TableSet{StoreTable::Client, StoreTable::TimeEntry}));
    const StoreTable fixed[] = {StoreTable::WebhookDelivery, StoreTable::WebhookConfig};
    EXPECT_EQ(db::table_set_from_array(fixed), (TableSet{StoreTable::WebhookConfig, StoreTable::WebhookDelivery}));
    EXPECT_TRUE(db::table_set({}).empty());
}

}  // namespace
}  // namespace rure::storage
