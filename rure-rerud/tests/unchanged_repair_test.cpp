// The quick check of the full repair: a repair after one that found every node as it should be
// skips the comparison only while nothing the nodes depend on changed; every change below (in
// the app store, the graph, the catalog, the settings) still reaches the graph.
#include <sched.h>

#include <atomic>
#include <functional>
#include <mutex>

#include <rerud/graph/core_store.hpp>

#include "../src/sync/unchanged_repair.hpp"
#include "sync_test_support.hpp"

namespace rure::rerud::testing {
namespace {

namespace graph = ::rerud::graph;

// The core figures, counting the nodes they price and with defaults the test can change.
class CountingFigures final : public sync::SyncFiguresHost {
public:
    CountingFigures()
        : calc_([this] {
              std::lock_guard<std::mutex> guard(mutex_);
              return defaults_;
          }) {}
    void set_currency(std::string code) {
        std::lock_guard<std::mutex> guard(mutex_);
        defaults_.currency_code = std::move(code);
    }
    int priced() const { return priced_.load(); }

    core::calc::RoundingRule rounding_rule(const sync::PricedEntry& p) const override { return calc_.rounding_rule(p); }
    std::int64_t billed_minutes(const sync::PricedEntry& p, UtcDateTime now) const override {
        ++priced_;
        return calc_.billed_minutes(p, now);
    }
    double hourly_rate(const sync::PricedEntry& p) const override { return calc_.hourly_rate(p); }
    std::string currency_code(const sync::PricedEntry& p) const override { return calc_.currency_code(p); }
    double earnings(const sync::PricedEntry& p, UtcDateTime now, bool billable_only) const override {
        return calc_.earnings(p, now, billable_only);
    }
    std::optional<std::string> defaults_key() const override { return calc_.defaults_key(); }

private:
    mutable std::mutex mutex_;
    sync::BillingDefaults defaults_{"EUR", core::calc::RoundingRule{1, core::RoundingMode::nearest}};
    sync::CalcFigures calc_;
    mutable std::atomic<int> priced_{0};
};

class UnchangedRepairTest : public SyncTest {
protected:
    void SetUp() override {
        SyncTest::SetUp();
        sync->shutdown();
        figures = std::make_shared<CountingFigures>();
        sync = sync::SuiteSync::create(container, host, figures, fast_options());

        acme = add_client("Acme");
        web = add_project(acme, "Website", 100.0);
        shared = add_project(acme, "Shared");
        first = add_entry(web, at(2025, 3, 3, 9), at(2025, 3, 3, 9, 50), "Design review");
        second = add_entry(shared, at(2025, 3, 4, 9), at(2025, 3, 4, 10), "Planning");
        // "Shared" belongs to an engagement of a sibling app, whose default rate prices it.
        auto core = graph::CoreStore::open(container);
        ASSERT_TRUE(core);
        ASSERT_TRUE(core->upsert_engagement(sibling_engagement(90.0)));
        app_sql("UPDATE project SET kg_engagement_id='sib-1' WHERE id='" + shared.id + "'");
        reconcile();
    }

    static graph::Engagement sibling_engagement(double rate) {
        graph::Engagement engagement;
        engagement.id = "sib-1";
        engagement.title = "Shared work";
        engagement.defaultHourlyRate = rate;
        engagement.createdAt = engagement.updatedAt = graph::graph_now();
        return engagement;
    }

    std::string node_of(const TimeEntry& entry, const std::string& column) {
        return projection_sql("SELECT " + column + " FROM nodes WHERE urn='rerud:rure/timeentry/" + entry.id + "'");
    }
    std::string app_sql(const std::string& sql) { return sqlite3(dir.path() / "rure.sqlite", sql); }

    std::shared_ptr<CountingFigures> figures;
    Client acme;
    Project web;
    Project shared;
    TimeEntry first;
    TimeEntry second;
};

TEST_F(UnchangedRepairTest, ARepairAfterOneThatFoundNothingToWriteComparesNoNode) {
    reconcile();  // compares every node and finds them all as they should be
    ASSERT_TRUE(sync->unchanged_repair());
    const int priced = figures->priced();
    const std::string events = core_sql("SELECT count(*) FROM event_log");

    reconcile();
    EXPECT_EQ(figures->priced(), priced);
    EXPECT_EQ(core_sql("SELECT count(*) FROM event_log"), events);
    EXPECT_TRUE(sync->unchanged_repair());
}

// Each change, made without telling the sync, reaches the graph with the next full repair.
TEST_F(UnchangedRepairTest, EveryChangeTheNodesDependOnIsStillRepaired) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<std::string()> read;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"an entry edited in the app store",
         [&] { app_sql("UPDATE time_entry SET entry_description='Review' WHERE id='" + first.id + "'"); },
         [&] { return node_of(first, "title"); }, "Review"},
        {"a node rewritten in the graph by another app",
         [&] { projection_sql("UPDATE nodes SET title='Drift' WHERE urn='rerud:rure/timeentry/" + first.id + "'"); },
         [&] { return node_of(first, "title"); }, "Review"},
        {"a node's properties rewritten by another app",
         [&] {
             projection_sql("UPDATE nodes SET propsJSON='{}' WHERE urn='rerud:rure/timeentry/" + first.id + "'");
         },
         [&] { return node_of(first, "json_extract(propsJSON, '$.effectiveRateCents')"); }, "10000"},
        {"a node removed from the graph by another app",
         [&] { projection_sql("DELETE FROM nodes WHERE urn='rerud:rure/timeentry/" + second.id + "'"); },
         [&] { return node_of(second, "title"); }, "Planning"},
        {"a node of no entry added to the graph",
         [&] {
             projection_sql("INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, timestamp, updatedAt) "
                            "SELECT 'rerud:rure/timeentry/gone', type, app, 'Gone', propsJSON, 'Gone', timestamp, "
                            "updatedAt FROM nodes WHERE urn='rerud:rure/timeentry/" + first.id + "'");
         },
         [&] { return projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/gone'"); }, "0"},
        {"the projection replaced by a copy in which a node differs",
         [&] {
             // Another file under the same name, which no commit to the one read before marks.
             const fs::path copy = dir.path() / "projection-copy.sqlite";
             projection_sql("VACUUM INTO '" + copy.string() + "'");
             sqlite3(copy, "UPDATE nodes SET title='Copied' WHERE urn='rerud:rure/timeentry/" + first.id + "'");
             fs::rename(copy, projection_db());
             for (const char* suffix : {"-wal", "-shm"}) fs::remove(projection_db().string() + suffix);
         },
         [&] { return node_of(first, "title"); }, "Review"},
        {"a project renamed in the app store",
         [&] { app_sql("UPDATE project SET name='Web' WHERE id='" + web.id + "'"); },
         [&] { return node_of(first, "subtitle"); }, "50 min · Web"},
        {"a project's rate changed in the app store",
         [&] { app_sql("UPDATE project SET hourly_rate=120 WHERE id='" + web.id + "'"); },
         [&] { return node_of(first, "json_extract(propsJSON, '$.effectiveRateCents')"); }, "12000"},
        {"a client's currency changed in the app store",
         [&] { app_sql("UPDATE client SET currency_code='CHF' WHERE id='" + acme.id + "'"); },
         [&] { return node_of(first, "json_extract(propsJSON, '$.currencyCode')"); }, "CHF"},
        {"the app's default currency changed",
         [&] {
             app_sql("UPDATE client SET currency_code=NULL WHERE id='" + acme.id + "'");
             figures->set_currency("USD");
         },
         [&] { return node_of(second, "json_extract(propsJSON, '$.currencyCode')"); }, "USD"},
        {"a sibling engagement's default rate changed in the graph",
         [&] { ASSERT_TRUE(graph::CoreStore::open(container)->upsert_engagement(sibling_engagement(75.0))); },
         [&] { return node_of(second, "json_extract(propsJSON, '$.effectiveRateCents')"); }, "7500"},
        {"a project's rounding rule changed in the app store",
         [&] {
             app_sql("UPDATE project SET rounding_increment_minutes=15, rounding_mode='up' WHERE id='" + web.id + "'");
         },
         [&] { return node_of(first, "json_extract(propsJSON, '$.billedMinutes')"); }, "60"},
        // Last: the entry is gone for the cases after it.
        {"an entry deleted in the app store",
         [&] { app_sql("DELETE FROM time_entry WHERE id='" + second.id + "'"); },
         [&] { return projection_sql("SELECT count(*) FROM nodes WHERE urn='rerud:rure/timeentry/" + second.id + "'"); },
         "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reconcile();  // a pass that finds nothing to write, recorded for the quick check
        ASSERT_TRUE(sync->unchanged_repair());
        c.change();
        reconcile();
        EXPECT_EQ(c.read(), c.expected);
    }
}

// A stored row that the graph's own reader does not read as a node (as another app may write
// it) is no node an entry gives: the next repair writes it again, after a recorded pass too.
TEST_F(UnchangedRepairTest, ARowThatDoesNotReadAsANodeIsWrittenAgain) {
    struct Case {
        const char* name;
        const char* set;
        const char* written;  // true once the node is written again
    };
    const Case cases[] = {
        {"an update time that is no time", "updatedAt='soon'", "updatedAt <> 'soon'"},
        {"a title stored as bytes", "title=CAST(title AS BLOB)", "typeof(title) = 'text'"},
        {"a subtitle stored as bytes", "subtitle=CAST(subtitle AS BLOB)", "typeof(subtitle) = 'text'"},
        // The graph's reader finds no node under the URN's text: the repair writes it as a text.
        {"a URN stored as bytes", "urn=CAST(urn AS BLOB)", "typeof(urn) = 'text'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reconcile();  // the repair the case before asked for (its row could not be read), if any
        reconcile();  // a pass that finds nothing to write, recorded for the quick check
        ASSERT_TRUE(sync->unchanged_repair());
        projection_sql(std::string("UPDATE nodes SET ") + c.set + " WHERE urn='rerud:rure/timeentry/" + first.id + "'");
        reconcile();
        EXPECT_EQ(node_of(first, c.written), "1");
    }
}

// A row of the time-entry type that holds no node of the app's entries (another app's URN, a
// URN of another kind, a text that is no URN) is not the repair's to remove: it stays as it is,
// the repair posts no change for it and keeps its record for the quick check.
TEST_F(UnchangedRepairTest, ARowOfTheEntryTypeThatNamesNoEntryOfTheAppIsLeftAlone) {
    const char* urns[] = {"rerud:riri/meeting/m-1", "rerud:rure/invoice/inv-1", "stray"};
    for (const char* urn : urns) {
        SCOPED_TRACE(urn);
        projection_sql(std::string("INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, timestamp, "
                                   "updatedAt) SELECT '") +
                       urn + "', type, 'riri', 'Stray', propsJSON, 'Stray', timestamp, updatedAt FROM nodes "
                             "WHERE urn='rerud:rure/timeentry/" + first.id + "'");
        const std::string row = "SELECT title || '|' || updatedAt FROM nodes WHERE urn='" + std::string(urn) + "'";
        const std::string stored = projection_sql(row);
        reconcile();
        const std::string changed = read_file(container / "graph.changed");
        reconcile();
        EXPECT_EQ(projection_sql(row), stored);
        EXPECT_EQ(read_file(container / "graph.changed"), changed);
        EXPECT_TRUE(sync->unchanged_repair());
        EXPECT_EQ(events_of("timeentry.deleted"), "");
    }
}

// A URN stored as bytes that hold the text of an entry's URN is taken as that text: after the
// repair the entry has one node, under its URN as a text, and the repairs after it find nothing
// to write and keep their record for the quick check. A node of a deleted entry goes.
TEST_F(UnchangedRepairTest, AUrnStoredAsBytesIsTakenAsItsText) {
    const auto urn_of = [](const TimeEntry& entry) { return "'rerud:rure/timeentry/" + entry.id + "'"; };
    struct Case {
        const char* name;
        std::string sql;
        const char* titles;
        bool second_deleted = false;  // the second entry leaves the app store first
    };
    const Case cases[] = {
        {"the node of the first entry", "UPDATE nodes SET urn=CAST(urn AS BLOB) WHERE urn=" + urn_of(first),
         "Design review|Planning"},
        {"the node of the second entry", "UPDATE nodes SET urn=CAST(urn AS BLOB) WHERE urn=" + urn_of(second),
         "Design review|Planning"},
        {"a copy beside the node",
         "INSERT INTO nodes (urn, type, app, title, propsJSON, searchText, timestamp, updatedAt) SELECT CAST(urn AS "
         "BLOB), type, app, 'Copy', propsJSON, 'Copy', timestamp, updatedAt FROM nodes WHERE urn=" + urn_of(first),
         "Design review|Planning"},
        // Last: the entry is gone for the cases after it.
        {"the node of a deleted entry",
         "UPDATE nodes SET urn=CAST(urn AS BLOB) WHERE urn=" + urn_of(second), "Design review", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reconcile();
        reconcile();
        ASSERT_TRUE(sync->unchanged_repair());
        if (c.second_deleted) app_sql("DELETE FROM time_entry WHERE id='" + second.id + "'");
        projection_sql(c.sql);
        reconcile();
        reconcile();
        EXPECT_EQ(projection_sql("SELECT count(*) FROM nodes WHERE typeof(urn) <> 'text'"), "0");
        EXPECT_EQ(projection_sql("SELECT group_concat(title, '|') FROM (SELECT title FROM nodes ORDER BY title)"),
                  c.titles);
        const std::string written = projection_sql("SELECT group_concat(updatedAt) FROM nodes");
        reconcile();
        EXPECT_EQ(projection_sql("SELECT group_concat(updatedAt) FROM nodes"), written);
        EXPECT_TRUE(sync->unchanged_repair());
    }
}

// The digest of a long list is made of its halves' digests, taken side by side with cores to
// spare: it is the same on one core, and an entry of either half changes it.
TEST(EntriesDigestTest, ALongListHasOneDigestOnAnyCoresAndFollowsEveryEntry) {
    std::vector<TimeEntry> entries(5000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].id = "entry-" + std::to_string(i);
        entries[i].entry_description = "Review";
        entries[i].duration = 30;
    }
    const auto digest = sync::time_entries::entries_digest(entries);
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const auto on_one_core = sync::time_entries::entries_digest(entries);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(on_one_core, digest);
    for (const std::size_t changed : {std::size_t{10}, std::size_t{4990}}) {
        SCOPED_TRACE(changed);
        auto edited = entries;
        edited[changed].entry_description = "Planning";
        EXPECT_NE(sync::time_entries::entries_digest(edited), digest);
    }
}

}  // namespace
}  // namespace rure::rerud::testing

