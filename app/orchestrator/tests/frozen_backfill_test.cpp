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
