// The ports over the app store: payload figures summed in SQL and priced by the billing rules,
// in the store's time zone; the webhook store's answers where they differ from the store's.
#include <gtest/gtest.h>

#include <rure/core/calc/calendar.hpp>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using testing::at;

class PortsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rerud::support::testing::have_program("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
        const auto berlin = core::calc::calendar::LocalCalendar::for_zone("Europe/Berlin");
        ASSERT_TRUE(berlin);
        auto opened = storage::Store::open(dir_.path() / "rure.sqlite", berlin->zone());
        ASSERT_TRUE(opened) << opened.error().text();
        store_ = std::make_unique<storage::Store>(std::move(opened->store));
        cli("INSERT INTO client (id, name, hourly_rate, rounding_increment_minutes, rounding_mode, currency_code) "
            "VALUES ('c1', 'Acme', 60, 15, 'up', ''), ('c2', 'Globex', 100, 0, NULL, 'USD');"
            "INSERT INTO project (id, client_id, name, hourly_rate) VALUES ('p1', 'c1', 'Site', 90), "
            "('p2', 'c1', 'Care', 0);"
            "INSERT INTO time_entry (id, client_id, project_id, start_time, duration, is_running, billable, "
            "kg_invoice_ref, frozen_earnings) VALUES "
            // 00:30 on 1 March in Berlin, still February in UTC
            "('e1', 'c1', 'p1', '2025-02-28 23:30:00.000', 20, 0, 1, NULL, NULL),"
            "('e2', 'c1', 'p2', '2025-03-10 10:00:00.000', 50, 0, 1, NULL, NULL),"
            "('e3', 'c1', 'p1', '2025-03-11 10:00:00.000', 45, 0, 0, NULL, NULL),"
            "('e4', 'c1', 'p2', '2025-03-11 12:00:00.000', 20, 0, 0, 'INV-7', 12.5),"
            "('e5', 'c1', 'p1', '2025-02-27 10:00:00.000', 600, 0, 1, NULL, NULL),"
            "('e6', 'c1', 'p1', '2025-03-12 10:00:00.000', 0, 1, 1, NULL, NULL);");
    }
    std::string cli(const std::string& sql) {
        std::string out;
        testing::shell("sqlite3 -batch " + testing::quote((dir_.path() / "rure.sqlite").string()) + " " +
                           testing::quote(sql) + " 2>&1",
                       &out);
        return out;
    }
    TimeEntry entry(const std::string& id) { return store_->get_entry(id).value().value(); }

    testing::TempDir dir_;
    std::unique_ptr<storage::Store> store_;
};

TEST_F(PortsTest, MonthTotalsAreHoursAndEarningsOfTheLocalMonth) {
    AppPayloadContext context(*store_, [] { return BillingDefaults{"EUR", {1, core::RoundingMode::nearest}}; });
    // 20 + 50 + 45 + 20 stored minutes; earned: e1 30 min × 90, e2 60 min × 60, e4 frozen 12.5;
    // the running e6 has not started yet at this instant.
    const auto early = context.month_totals(at(2025, 2, 28, 23, 45));
    EXPECT_DOUBLE_EQ(early.hours, 2.25);
    EXPECT_DOUBLE_EQ(early.earned, 45.0 + 60.0 + 12.5);
    // 31 running minutes rounded up to 45, priced at the project's 90.
    const auto later = context.month_totals(at(2025, 3, 12, 10, 31));
    EXPECT_DOUBLE_EQ(later.hours, 2.25);
    EXPECT_DOUBLE_EQ(later.earned, 45.0 + 60.0 + 12.5 + 67.5);
    const auto february = context.month_totals(at(2025, 2, 15));
    EXPECT_DOUBLE_EQ(february.hours, 10.0);
    EXPECT_DOUBLE_EQ(february.earned, 600.0 / 60.0 * 90.0);
    EXPECT_EQ(context.project_total_minutes("p1"), 665);
    EXPECT_EQ(context.project_total_minutes("P2"), 70);
    EXPECT_EQ(context.project_total_minutes("nothing"), 0);
}

TEST_F(PortsTest, EntryAmountsFollowTheBillingRules) {
    AppPayloadContext context(*store_, [] { return BillingDefaults{"EUR", {1, core::RoundingMode::nearest}}; });
    const auto t = at(2025, 3, 12, 10, 31);
    struct Case {
        TimeEntry entry;
        EntryAmounts amounts;
    };
    TimeEntry other_client = entry("e2");
    other_client.client_id = "c2";
    other_client.project_id.reset();
    const Case cases[] = {
        {entry("e2"), {"EUR", 60.0, 60.0, 60, 60.0}},          // project rate 0: the client's
        {entry("e3"), {"EUR", 90.0, 67.5, 45, 0.0}},           // not billable: earns, bills nothing
        {entry("e4"), {"EUR", 60.0, 12.5, 30, 12.5}},          // invoiced: the frozen earnings
        {entry("e6"), {"EUR", 90.0, 67.5, 45, 67.5}},          // running: minutes up to the payload
        {other_client, {"USD", 100.0, 83.33333333333333, 50, 83.33333333333333}},
    };
    for (const auto& c : cases) {
        const auto a = context.entry_amounts(c.entry, t);
        EXPECT_EQ(a.currency_code, c.amounts.currency_code) << c.entry.id;
        EXPECT_DOUBLE_EQ(a.hourly_rate, c.amounts.hourly_rate) << c.entry.id;
        EXPECT_DOUBLE_EQ(a.earnings, c.amounts.earnings) << c.entry.id;
        EXPECT_EQ(a.billed_minutes, c.amounts.billed_minutes) << c.entry.id;
        EXPECT_DOUBLE_EQ(a.billed_earnings, c.amounts.billed_earnings) << c.entry.id;
    }
    EXPECT_EQ(context.client("C1")->name, "Acme");
    EXPECT_EQ(context.project("missing"), std::nullopt);
}

TEST_F(PortsTest, TheWebhookStoreAnswersWhereTheLibraryNeedsIt) {
    AppWebhookStore port(*store_, [] { return at(2025, 3, 7, 12); });
    EXPECT_EQ(port.delete_webhook("missing").value(), false);
    cli("INSERT INTO webhook_delivery (id, status, attempts, created_at, next_retry_at) VALUES "
        "('p-200', 'pending', 0, '2025-03-07 11:56:40.000', NULL),"
        "('p-400', 'pending', 0, '2025-03-07 11:53:20.000', NULL),"
        "('r-now', 'retrying', 1, '2025-03-07 11:00:00.000', '2025-03-07 12:00:00.000'),"
        "('d-old', 'delivered', 0, '2025-02-01 00:00:00.000', NULL),"
        "('x-odd', 'sent', 0, '2025-02-01 00:00:00.000', NULL);");
    const auto due = port.due_deliveries(at(2025, 3, 7, 12), std::chrono::seconds(300)).value();
    ASSERT_EQ(due.size(), 2u);
    EXPECT_EQ(due[0].id, "r-now");  // oldest first
    EXPECT_EQ(due[1].id, "p-400");
    EXPECT_EQ(port.prune_deliveries(at(2025, 2, 1)).value(), 0u);
    EXPECT_EQ(port.prune_deliveries(at(2025, 2, 1, 0, 0, 0, 1)).value(), 1u);
    // A record with a status text of another program is read without status and never pruned.
    EXPECT_EQ(port.prune_deliveries(at(2025, 3, 7)).value(), 0u);
    EXPECT_EQ(cli("SELECT status FROM webhook_delivery WHERE id = 'x-odd';"), "sent");
}

}  // namespace
}  // namespace rure::webhooks
