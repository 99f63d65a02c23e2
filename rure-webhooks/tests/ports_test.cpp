// The ports over the app store: payload figures summed in SQL and priced by the billing rules,
// in the store's time zone; the webhook store's answers where they differ from the store's,
// and the active webhooks it keeps between triggers.
#include <gtest/gtest.h>

#include <functional>

#include <rure/core/calc/calendar.hpp>
#include <rure/storage/db.hpp>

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

// The month totals are exactly (to the last bit of each float) what pricing every entry of
// the local month by the billing rules and adding them up in start order gives: increments
// of every mode with halves, fractional and fallback rates, two currencies, frozen earnings
// with and without an invoice, ids in another case, entries without a project or a client,
// and the days the clocks change.
TEST_F(PortsTest, MonthTotalsEqualTheEntryByEntrySum) {
    cli("INSERT INTO client (id, name, hourly_rate, rounding_increment_minutes, rounding_mode, currency_code) "
        "VALUES ('c3', 'Initech', 33.33, 6, 'nearest', 'USD'), ('c4', 'Hooli', 87.5, 10, 'down', '');"
        "INSERT INTO project (id, client_id, name, hourly_rate, rounding_increment_minutes, rounding_mode) VALUES "
        "('p3', 'c3', 'Rate 0', 0, 15, 'nearest'), ('p4', 'c4', 'Own', 71.1, 0, NULL),"
        "('p5', 'c3', 'Down', 12.7, 15, 'down');"
        "INSERT INTO time_entry (id, client_id, project_id, start_time, duration, is_running, billable, "
        "kg_invoice_ref, frozen_earnings) VALUES "
        "('m1', 'c3', 'p3', '2025-03-30 00:30:00.000', 22, 0, 1, NULL, NULL),"   // 1.5 increments, to 2
        "('m2', 'c3', 'P3', '2025-03-30 01:30:00.000', 7, 0, 1, NULL, NULL),"    // 0.47, to 0
        "('m3', 'C4', 'p4', '2025-03-30 02:10:00.000', 61, 0, 1, NULL, NULL),"
        "('m4', 'c4', NULL, '2025-03-15 09:00:00.000', 19, 0, 1, NULL, NULL),"   // client's 10 down
        "('m5', 'c3', 'p5', '2025-03-16 09:00:00.000', 44, 0, 1, 'INV-2', 3.1),"
        "('m6', 'c3', 'p5', '2025-03-17 09:00:00.000', 44, 0, 1, '', 3.1),"      // no invoice: priced
        "('m7', 'c3', 'p5', '2025-03-18 09:00:00.000', 29, 0, 1, NULL, 9.9),"
        "('m8', NULL, NULL, '2025-03-19 09:00:00.000', 13, 0, 1, NULL, NULL),"
        "('m9', 'c4', 'p4', '2025-03-31 21:59:00.000', 17, 0, 1, NULL, NULL),"   // 23:59 local
        "('n1', 'c4', 'p4', '2025-03-31 22:00:00.000', 5, 0, 1, NULL, NULL),"    // April locally
        "('o1', 'c3', 'p3', '2025-10-26 00:30:00.000', 37, 0, 1, NULL, NULL),"
        "('o2', 'c3', 'p3', '2025-10-26 01:30:00.000', 38, 0, 1, NULL, NULL),"
        "('o3', 'c4', 'p4', '2025-10-26 02:30:00.000', 83, 0, 0, 'INV-9', 0.1),"
        "('o4', 'c4', 'p4', '2025-10-27 08:00:00.000', 1, 0, 1, NULL, NULL),"
        "('o5', 'c3', 'p5', '2025-10-28 08:00:00.000', 0, 1, 1, NULL, NULL);");
    const BillingDefaults defaults{"EUR", {5, core::RoundingMode::up}};
    AppPayloadContext context(*store_, [&] { return defaults; });
    const UtcDateTime times[] = {at(2025, 3, 30, 12), at(2025, 3, 31, 22, 30), at(2025, 10, 26, 1, 30),
                                 at(2025, 10, 28, 9, 14), at(2025, 12, 15)};
    for (const UtcDateTime t : times) {
        namespace cal = core::calc::calendar;
        const auto month = cal::period_bounds(store_->calendar(), cal::CalendarUnit::month, t);
        const auto entries = store_->list_entries_between(month.start, month.end).value();
        const core::calc::CatalogIndex catalog(store_->list_clients().value(), store_->list_projects().value());
        const core::calc::BillingContext billing{catalog, defaults.currency_code, defaults.rounding};
        std::int64_t minutes = 0;
        double earned = 0.0;
        for (const auto& e : entries) {
            minutes += e.duration;
            earned += core::calc::entry_earnings(billing, e, t);
        }
        const auto totals = context.month_totals(t);
        EXPECT_EQ(totals.hours, static_cast<double>(minutes) / 60.0) << t.unix_seconds();
        EXPECT_EQ(totals.earned, earned) << t.unix_seconds();
    }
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

// A store write's change record becomes the event data unchanged: an update keeps the values
// it had before apart, each in its own field.
TEST(WebhookDataOfAChange, EachRecordBecomesItsEventDataWithThePreviousValuesInPlace) {
    Client client;
    client.id = "c1";
    client.name = "Acme Ltd";
    Project project;
    project.id = "p1";
    project.name = "Website 2";
    core::EntryWithRelations entry;
    entry.entry.id = "e1";
    entry.client = client;

    EXPECT_EQ(std::get<TimeEntry>(webhook_data(entry)).id, "e1");
    EXPECT_EQ(std::get<Client>(webhook_data(client)), client);
    EXPECT_EQ(std::get<Project>(webhook_data(storage::ProjectWithClient{project, client})), project);

    const auto client_update = std::get<ClientUpdate>(webhook_data(storage::ClientChange{client, "Acme", "#00ff00", 70.0}));
    EXPECT_EQ(client_update.client, client);
    EXPECT_EQ(client_update.previous_name, "Acme");
    EXPECT_EQ(client_update.previous_color, "#00ff00");
    EXPECT_EQ(client_update.previous_hourly_rate, 70.0);
    const auto unnamed = std::get<ClientUpdate>(webhook_data(storage::ClientChange{client, std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(unnamed.previous_name, "");
    EXPECT_EQ(unnamed.previous_color, "");

    const auto project_update = std::get<ProjectUpdate>(
        webhook_data(storage::ProjectChange{project, client, "Website", "The old site", 95.0}));
    EXPECT_EQ(project_update.project, project);
    EXPECT_EQ(project_update.previous_name, "Website");
    EXPECT_EQ(project_update.previous_description, "The old site");
    EXPECT_EQ(project_update.previous_hourly_rate, 95.0);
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


// The journal the kept figures follow keeps its latest rows only, however many changes are
// made while no payload reads it; a reader whose place was pruned meanwhile reads afresh.
TEST_F(PortsTest, AFarBehindReaderOfTheBoundedFiguresJournalReadsAfresh) {
    AppPayloadContext context(*store_, [] { return BillingDefaults{"EUR", {}}; });
    EXPECT_EQ(context.project_total_minutes("p1"), 665);
    // 6000 updates of the four entries of p1: 24,000 journal rows.
    std::string burst = "BEGIN;";
    for (int i = 0; i < 6000; ++i) burst += "UPDATE time_entry SET duration = duration + 1 WHERE project_id = 'p1';";
    burst += "COMMIT;";
    ASSERT_TRUE(store_->lock()->execute_batch(burst));
    const auto kept = store_->lock()->query_int("SELECT COUNT(*) FROM temp.rure_figure_changes").value();
    EXPECT_LE(kept.value_or(0), 16384 + 4096);
    EXPECT_EQ(context.project_total_minutes("p1"), 665 + 4 * 6000);
    EXPECT_EQ(context.project_total_minutes("p1"), store_->project_minutes("p1").value());
}

// The payloads of two changes may be built at the same time (two writes on two threads). The
// change stored while the payloads of the other are under way gets the figures with it in them,
// as it would were it alone.
TEST_F(PortsTest, AChangeWhosePayloadsBeginWhileAnotherOnesAreBuiltCarriesItsOwnFigures) {
    AppPayloadContext context(*store_, [] { return BillingDefaults{"EUR", {1, core::RoundingMode::nearest}}; });
    const auto t = at(2025, 3, 12, 10, 31);
    context.hold_figures();  // the payloads of the first change
    EXPECT_EQ(context.project_total_minutes("p1"), 665);
    EXPECT_DOUBLE_EQ(context.month_totals(t).hours, 2.25);

    ASSERT_TRUE(store_->lock()->execute_batch("UPDATE time_entry SET duration = duration + 30 WHERE id = 'e3'"));
    context.hold_figures();  // the payloads of the second change, the first still under way
    EXPECT_EQ(context.project_total_minutes("p1"), 695);
    EXPECT_DOUBLE_EQ(context.month_totals(t).hours, 2.75);
    context.release_figures();
    context.release_figures();
}

// The kept list of active webhooks answers as a fresh read of the store after every kind of
// change to the configurations: through the store, by SQL on the store's own connection, by
// another program, through another connection, and on a connection put in place of the store's.
TEST_F(PortsTest, TheKeptActiveWebhooksFollowEveryChangeToTheConfigurations) {
    AppWebhookStore port(*store_, [] { return at(2025, 3, 7, 12); });
    const auto stopped = WebhookEvent::time_entry_stopped;
    const auto ids = [](const std::vector<WebhookConfig>& hooks) {
        std::vector<std::string> out;
        for (const auto& h : hooks) out.push_back(h.id);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto create = [&](const std::string& id, const std::string& events) {
        storage::NewWebhook w;
        w.id = id;
        w.name = "Hook " + id;
        w.url = "https://hooks.example.com/" + id;
        w.events = events;
        ASSERT_TRUE(store_->create_webhook(w, at(2025, 3, 7))) << id;
    };
    std::unique_ptr<storage::Store> second;
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        {"none yet", [] {}, {}},
        {"two are created",
         [&] {
             create("w1", "time_entry_stopped");
             create("w2", "time_entry_stopped,client_created");
         },
         {"w1", "w2"}},
        {"one no longer listens, through the store",
         [&] {
             storage::WebhookUpdate u;
             const auto w = store_->get_webhook("w2").value().value();
             u.name = w.name;
             u.url = w.url;
             u.events = "client_created";
             ASSERT_TRUE(store_->save_webhook("w2", u, at(2025, 3, 7, 1)));
         },
         {"w1"}},
        {"another program subscribes it again",
         [&] { cli("UPDATE webhook_config SET events = 'time_entry_stopped' WHERE id = 'w2';"); },
         {"w1", "w2"}},
        {"another program switches one off",
         [&] { cli("UPDATE webhook_config SET is_active = 0 WHERE id = 'w1';"); },
         {"w2"}},
        {"SQL on the store's connection switches it on",
         [&] { ASSERT_TRUE(store_->lock()->execute_batch("UPDATE webhook_config SET is_active = 1 WHERE id = 'w1'")); },
         {"w1", "w2"}},
        {"a rolled-back change counts for nothing",
         [&] {
             ASSERT_TRUE(store_->lock()->execute_batch("BEGIN; UPDATE webhook_config SET is_active = 0; ROLLBACK;"));
         },
         {"w1", "w2"}},
        {"another connection deletes one",
         [&] {
             auto opened = storage::Store::open(dir_.path() / "rure.sqlite", nullptr);
             ASSERT_TRUE(opened);
             second = std::make_unique<storage::Store>(std::move(opened->store));
             ASSERT_TRUE(second->delete_webhook("w1"));
         },
         {"w2"}},
        {"the connection is replaced after another program's change",
         [&] {
             cli("UPDATE webhook_config SET events = 'client_created' WHERE id = 'w2';");
             auto fresh = storage::db::open_connection(dir_.path() / "rure.sqlite");
             ASSERT_TRUE(fresh);
             auto held = store_->lock();
             held.replace(std::move(fresh).value());
         },
         {}},
        {"one is created through the new connection", [&] { create("w3", "time_entry_stopped"); }, {"w3"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        if (HasFatalFailure()) return;
        EXPECT_EQ(ids(store_->active_webhooks_for_event(stopped).value()), step.expected);
        EXPECT_EQ(ids(port.active_webhooks_for_event(stopped).value()), step.expected);
    }
}

}  // namespace
}  // namespace rure::webhooks
