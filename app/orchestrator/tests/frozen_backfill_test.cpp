#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rure/app/orchestrator/frozen_backfill.hpp"
#include "support.hpp"

namespace {
namespace frozen_backfill_tests {

using rure::app::orchestrator::testing::lines_with;
using rure::app::orchestrator::testing::TempDir;
using rure::core::settings::PersistedRuntime;
using rure::core::time::UtcDateTime;
using rure::storage::StoreChange;
using rure::storage::StoreTable;
namespace frozen = rure::app::orchestrator::frozen;
namespace rs = rure::app::orchestrator::runtime_state;

// A store file with a client at 100/h and its project at 120/h, listened to.
class FrozenBackfill : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = rure::storage::Store::open(dir.path() / "rure.sqlite", nullptr);
        ASSERT_TRUE(opened) << opened.error().text();
        store = std::make_unique<rure::storage::Store>(std::move(opened->store));
        store->subscribe(rure::storage::make_listener([this](const StoreChange& c) { changes.push_back(c); }));
        sql("INSERT INTO client (id, name, hourly_rate) VALUES ('c', 'Acme', 100);"
            "INSERT INTO project (id, client_id, name, hourly_rate) VALUES ('p', 'c', 'Site', 120);");
    }
    void sql(const std::string& text) {
        auto held = store->lock();
        ASSERT_TRUE(held->execute_batch(text));
    }
    std::optional<double> frozen_of(const std::string& id) {
        auto entry = store->get_entry(id);
        EXPECT_TRUE(entry && *entry);
        return (*entry)->frozen_earnings;
    }
    // Read from the column itself, for a row the entry reader refuses.
    bool frozen_is_null(const std::string& id) {
        auto held = store->lock();
        auto stmt = held->prepare("SELECT frozen_earnings IS NULL FROM time_entry WHERE id = ?1");
        if (!stmt || !stmt->bind_all({rure::storage::sql::Value(id)})) {
            ADD_FAILURE() << "no query for " << id;
            return false;
        }
        const auto row = stmt->step();
        return row && *row && stmt->column_int64(0) == 1;
    }

    TempDir dir;
    std::unique_ptr<rure::storage::Store> store;
    std::vector<StoreChange> changes;
    rure::app::snapshot::BillingDefaults defaults{{1, rure::core::RoundingMode::nearest}, "EUR"};
    UtcDateTime now = *UtcDateTime::from_ymd_hms(2026, 3, 2, 12, 0, 0);
};

TEST_F(FrozenBackfill, FreezesInvoicedEntriesWithoutEarningsOnce) {
    rerud::base::log::Capture capture;
    sql("INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, kg_invoice_ref, "
        "frozen_earnings) VALUES "
        "('billed', 'c', 'p', '2026-02-02 09:00:00.000', '2026-02-02 09:50:00.000', 50, 1, 'urn:inv:1', NULL),"
        "('kept', 'c', 'p', '2026-02-02 10:00:00.000', '2026-02-02 11:00:00.000', 60, 1, 'urn:inv:1', 33),"
        "('open', 'c', 'p', '2026-02-02 12:00:00.000', '2026-02-02 13:00:00.000', 60, 1, NULL, NULL),"
        "('blank', 'c', 'p', '2026-02-02 14:00:00.000', '2026-02-02 15:00:00.000', 60, 1, '', NULL),"
        "('unbilled', 'c', NULL, '2026-02-02 16:00:00.000', '2026-02-02 17:00:00.000', 60, 0, 'urn:inv:2', NULL),"
        "('client-rate', 'c', NULL, '2026-02-02 18:00:00.000', '2026-02-02 18:30:00.000', 30, 1, 'urn:inv:2', NULL);");
    std::vector<rs::RuntimeChange> updates;
    frozen::backfill_at_start(*store, PersistedRuntime{}, now, defaults,
                              [&](const rs::RuntimeChange& c) { updates.push_back(c); });

    EXPECT_EQ(frozen_of("billed"), 100.0);       // 50 min at the project's 120/h
    EXPECT_EQ(frozen_of("client-rate"), 50.0);   // 30 min at the client's 100/h
    EXPECT_EQ(frozen_of("unbilled"), 0.0);
    EXPECT_EQ(frozen_of("kept"), 33.0);
    EXPECT_EQ(frozen_of("open"), std::nullopt);
    EXPECT_EQ(frozen_of("blank"), std::nullopt);

    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].tables, std::vector<StoreTable>{StoreTable::TimeEntry});
    std::vector<std::string> ids;
    for (const auto& row : changes[0].rows) ids.push_back(row.id);
    EXPECT_THAT(ids, ::testing::UnorderedElementsAre("billed", "unbilled", "client-rate"));
    EXPECT_THAT(capture.lines(),
                ::testing::Contains("info rure_storage::frozen: FrozenEarnings-Backfill: 3 Einträge eingefroren"));

    ASSERT_EQ(updates.size(), 1u);
    PersistedRuntime after;
    updates[0](after);
    EXPECT_TRUE(after.did_backfill_frozen_earnings);

    // Recorded as done: the next start does not touch the store for it.
    sql("UPDATE time_entry SET frozen_earnings = NULL WHERE id = 'billed'");
    frozen::backfill_at_start(*store, after, now, defaults, [&](const rs::RuntimeChange& c) { updates.push_back(c); });
    EXPECT_EQ(frozen_of("billed"), std::nullopt);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(updates.size(), 1u);
}

// The minutes frozen are rounded as every price rounds them: the project's rule, else the
// client's, else the default rule of the settings (here 15 minutes up), a rule without a mode
// taking the default mode.
TEST_F(FrozenBackfill, FrozenMinutesAreRoundedByTheProjectsClientsOrDefaultRule) {
    sql("INSERT INTO client (id, name, hourly_rate, rounding_increment_minutes, rounding_mode) VALUES "
        "('half', 'Half', 60, 30, 'up'), ('plain', 'Plain', 60, 0, NULL);"
        "INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode) VALUES "
        "('down', 'half', 'Down', 60, 20, 'down'), ('modeless', 'plain', 'Modeless', 60, 20, NULL);"
        "INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, kg_invoice_ref) "
        "VALUES "
        "('by-project', 'half', 'down', '2026-02-02 09:00:00.000', '2026-02-02 09:50:00.000', 50, 1, 'urn:inv:1'),"
        "('by-project-mode', 'plain', 'modeless', '2026-02-02 10:00:00.000', '2026-02-02 10:50:00.000', 50, 1, "
        "'urn:inv:1'),"
        "('by-client', 'half', NULL, '2026-02-02 11:00:00.000', '2026-02-02 11:50:00.000', 50, 1, 'urn:inv:1'),"
        "('by-default', 'plain', NULL, '2026-02-02 12:00:00.000', '2026-02-02 12:50:00.000', 50, 1, 'urn:inv:1');");
    defaults = {{15, rure::core::RoundingMode::up}, "EUR"};
    ASSERT_TRUE(frozen::run_backfill(*store, now, defaults));
    struct Case {
        const char* id;
        double earnings;  // at 60/h: one unit per billed minute
    };
    for (const Case& c : {Case{"by-project", 40.0}, Case{"by-project-mode", 60.0}, Case{"by-client", 60.0},
                          Case{"by-default", 60.0}}) {
        EXPECT_EQ(frozen_of(c.id), c.earnings) << c.id;
    }
}

// One row another program wrote so that it cannot be read keeps its NULL; the others are
// frozen and the run counts as done, rather than failing at every start.
TEST_F(FrozenBackfill, AnUnreadableRowIsLeftOutAndTheRestIsFrozen) {
    rerud::base::log::Capture capture;
    sql("INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, kg_invoice_ref) "
        "VALUES "
        "('broken', 'c', 'p', '2026-02-02 09:00:00.000', '2026-02-02 09:50:00.000', 'fifty', 1, 'urn:inv:1'),"
        "('billed', 'c', 'p', '2026-02-02 10:00:00.000', '2026-02-02 10:30:00.000', 30, 1, 'urn:inv:1');");
    const auto outcome = frozen::backfill_once(*store, PersistedRuntime{}, now, defaults);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.frozen, 1);
    EXPECT_EQ(frozen_of("billed"), 60.0);
    EXPECT_TRUE(frozen_is_null("broken"));
    EXPECT_EQ(lines_with(capture, "FrozenEarnings-Backfill: entry broken not readable").size(), 1u);
}

// A rate another suite app stored near the largest double freezes the largest amount, as the
// reports and exports price that entry, not an infinite one.
TEST_F(FrozenBackfill, AnAmountPastWhatADoubleHoldsIsFrozenAsTheLargest) {
    sql("INSERT INTO client (id, name, hourly_rate) VALUES ('huge', 'Huge', 1.5e308);"
        "INSERT INTO time_entry (id, client_id, start_time, end_time, duration, billable, kg_invoice_ref) VALUES "
        "('day', 'huge', '2026-02-02 00:00:00.000', '2026-02-03 00:00:00.000', 1440, 1, 'urn:inv:3')");
    ASSERT_TRUE(frozen::run_backfill(*store, now, defaults));
    EXPECT_EQ(frozen_of("day"), std::numeric_limits<double>::max());
}

TEST_F(FrozenBackfill, WithoutInvoicedEntriesItSucceedsSilently) {
    rerud::base::log::Capture capture;
    const auto outcome = frozen::backfill_once(*store, PersistedRuntime{}, now, defaults);
    EXPECT_TRUE(outcome.done);
    EXPECT_EQ(outcome.frozen, 0);
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(lines_with(capture, "FrozenEarnings").empty());
}

TEST_F(FrozenBackfill, AFailureIsLoggedAndLeavesTheFlagForTheNextStart) {
    rerud::base::log::Capture capture;
    sql("ALTER TABLE time_entry RENAME TO time_entry_gone");
    std::vector<rs::RuntimeChange> updates;
    frozen::backfill_at_start(*store, PersistedRuntime{}, now, defaults,
                              [&](const rs::RuntimeChange& c) { updates.push_back(c); });
    EXPECT_TRUE(updates.empty());
    EXPECT_EQ(lines_with(capture, "error rure_storage::frozen: FrozenEarnings-Backfill fehlgeschlagen: ").size(), 1u);
}

// A write refused after the first entry was frozen (whichever comes first) undoes that one too:
// the run is one transaction, so no invoice is left half frozen, and the next start freezes all.
TEST_F(FrozenBackfill, AWriteRefusedBetweenRowsLeavesEveryEntryUnfrozenForTheNextStart) {
    rerud::base::log::Capture capture;
    sql("INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, kg_invoice_ref) "
        "VALUES "
        "('first', 'c', 'p', '2026-02-02 09:00:00.000', '2026-02-02 09:30:00.000', 30, 1, 'urn:inv:9'),"
        "('second', 'c', 'p', '2026-02-02 10:00:00.000', '2026-02-02 10:30:00.000', 30, 1, 'urn:inv:9');"
        "CREATE TRIGGER refuse_second BEFORE UPDATE OF frozen_earnings ON time_entry WHEN "
        "(SELECT count(*) FROM time_entry WHERE frozen_earnings IS NOT NULL) > 0 "
        "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    std::vector<rs::RuntimeChange> updates;
    const auto record = [&](const rs::RuntimeChange& c) { updates.push_back(c); };
    frozen::backfill_at_start(*store, PersistedRuntime{}, now, defaults, record);
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(frozen_of("first"), std::nullopt);
    EXPECT_EQ(frozen_of("second"), std::nullopt);
    EXPECT_EQ(lines_with(capture, "FrozenEarnings-Backfill fehlgeschlagen: ").size(), 1u);

    sql("DROP TRIGGER refuse_second");
    frozen::backfill_at_start(*store, PersistedRuntime{}, now, defaults, record);
    EXPECT_EQ(frozen_of("first"), 60.0);
    EXPECT_EQ(frozen_of("second"), 60.0);
    EXPECT_EQ(updates.size(), 1u);
}

TEST_F(FrozenBackfill, WithASuiteContainerItRunsUnderTheWriterLock) {
    const auto container = dir.path() / "rerud";
    ASSERT_TRUE(store->attach_suite_container(container));
    sql("INSERT INTO time_entry (id, client_id, project_id, start_time, end_time, duration, billable, kg_invoice_ref) "
        "VALUES ('billed', 'c', 'p', '2026-02-02 09:00:00.000', '2026-02-02 09:30:00.000', 30, 1, 'urn:inv:1')");
    const auto frozen = frozen::run_backfill(*store, now, defaults);
    ASSERT_TRUE(frozen) << frozen.error().text();
    EXPECT_EQ(*frozen, 1);
    EXPECT_EQ(frozen_of("billed"), 60.0);
    EXPECT_TRUE(std::filesystem::exists(container / "catalog.oslock"));
}

}  // namespace frozen_backfill_tests
}  // namespace
