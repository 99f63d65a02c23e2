// Many small transactions on a writer connection: the write-ahead log goes back into the
// database file between transactions when the owner asks, not inside a commit, and the end
// of the stretch leaves the connection as it found it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <rerud/graph/bulk_writes.hpp>
#include <rerud/graph/core_store.hpp>

#include "test_support.hpp"

namespace rerud::graph {
namespace {

using namespace rerud::graph::testing;
namespace fs = std::filesystem;

class BulkWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = CoreStore::open(dir.path() / "rerud");
        ASSERT_TRUE(opened) << opened.error().to_string();
        store.emplace(std::move(opened).value());
    }

    // One transaction of `rows` events, each with a payload of about one page.
    void write_events(int rows) {
        auto locked = store->lock_conn();
        ASSERT_TRUE(locked);
        const std::string sql =
            "BEGIN IMMEDIATE; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(rows) +
            ") INSERT INTO event_log (type, urn, payloadJSON, app, ts) "
            "SELECT 'timeentry.created', 'urn:rure:timeentry:' || i, printf('\"%.*c\"', 3900, 'x'), 'rure', "
            "'2025-06-01T12:00:00.000Z' FROM n; COMMIT";
        ASSERT_TRUE(locked.value()->execute_batch(sql));
    }
    std::int64_t setting(const std::string& pragma) {
        auto locked = store->lock_conn();
        EXPECT_TRUE(locked);
        auto value = locked.value()->query_int("PRAGMA " + pragma);
        EXPECT_TRUE(value && *value) << pragma;
        return value && *value ? **value : -1;
    }
    std::uintmax_t database_bytes() { return fs::file_size(store->database_path()); }
    std::int64_t events() { return std::stoll(sqlite_cli(store->database_path(), "SELECT count(*) FROM event_log")); }

    TempDir dir;
    std::optional<CoreStore> store;
};

TEST_F(BulkWritesTest, TheLogGoesBackBetweenTransactionsWhenAskedOrWhenItGrowsTooLongAndAtTheEnd) {
    const std::uintmax_t empty = database_bytes();
    {
        // SQLite on its own copies the log back in the commit that takes it past 1000 pages.
        BulkWrites bulk(store->guarded_connection(), 400);
        for (int i = 0; i < 12; ++i) write_events(100);
        EXPECT_EQ(database_bytes(), empty) << "a commit copied the log back below four times the copy-back size";

        bulk.copy_back_if_due();
        const std::uintmax_t copied = database_bytes();
        EXPECT_GE(copied, empty + 1200u * 3900u);
        bulk.copy_back_if_due();
        EXPECT_EQ(database_bytes(), copied);

        // Left alone, a log of four times the copy-back size is copied back in the commit.
        for (int i = 0; i < 17; ++i) write_events(100);
        EXPECT_GE(database_bytes(), copied + 1500u * 3900u);

        write_events(50);
        EXPECT_LT(database_bytes(), copied + 2900u * 3900u);
    }
    // The end copied the rest back.
    EXPECT_GE(database_bytes(), empty + 2950u * 3900u);
    EXPECT_EQ(events(), 2950);
}

TEST_F(BulkWritesTest, TheEndPutsTheConnectionsSettingsBack) {
    const std::int64_t pages = setting("wal_autocheckpoint");
    const std::int64_t cache = setting("cache_size");
    const std::int64_t temp = setting("temp_store");
    ASSERT_NE(temp, 2) << "the connection keeps temporary files in memory already";
    {
        BulkWrites bulk(store->guarded_connection());
        EXPECT_EQ(setting("cache_size"), -kBulkCacheKibibytes);
        EXPECT_EQ(setting("temp_store"), 2) << "statement journals go to temporary files";
    }
    EXPECT_EQ(setting("wal_autocheckpoint"), pages);
    EXPECT_EQ(setting("cache_size"), cache);
    EXPECT_EQ(setting("temp_store"), temp);
    // SQLite's own copy is back: a commit past its mark copies the log back.
    const std::uintmax_t empty = database_bytes();
    for (int i = 0; i < 11; ++i) write_events(100);
    EXPECT_GT(database_bytes(), empty);
}

}  // namespace
}  // namespace rerud::graph
