#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace rure::storage::testing {
namespace {

using ActivityTest = AppStoreTest;
using WebhookTest = AppStoreTest;
using SavedFilterTest = AppStoreTest;

// ---- activity samples

TEST_F(ActivityTest, InsertCutsToMillisecondsAndStoresNulls) {
    const auto first = ok(store().insert_activity_sample(std::nullopt, std::nullopt, std::nullopt,
                                                         at(2025, 1, 1, 9).plus(0, 123'999'999).value()));
    EXPECT_FALSE(first.app_name);
    EXPECT_EQ(first.timestamp, at(2025, 1, 1, 9, 0, 0, 123));
    const auto second = ok(store().insert_activity_sample("org.app", "App", "Title", at(2025, 1, 1, 9, 1)));
    EXPECT_GT(second.id, first.id);
    EXPECT_EQ(cli("SELECT quote(app_bundle_id), quote(app_name), timestamp, quote(window_title) FROM "
                  "activity_sample ORDER BY id;"),
              "NULL|NULL|2025-01-01 09:00:00.123|NULL\n'org.app'|'App'|2025-01-01 09:01:00.000|'Title'\n");
    EXPECT_EQ(changes_.back().tables, TableSet{StoreTable::ActivitySample});
    EXPECT_TRUE(changes_.back().rows.empty());
}

TEST_F(ActivityTest, RangeReadIncludesFromAndExcludesTo) {
    for (int m : {0, 1, 2}) ok(store().insert_activity_sample("a", "A", std::nullopt, at(2025, 1, 1, 9, m)));
    const auto samples = ok(store().list_activity_between(at(2025, 1, 1, 9, 0), at(2025, 1, 1, 9, 2)));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].timestamp, at(2025, 1, 1, 9, 0));
    EXPECT_EQ(samples[1].timestamp, at(2025, 1, 1, 9, 1));
}

TEST_F(ActivityTest, PruneKeepsTheSampleExactlyAtTheCutOff) {
    const UtcDateTime reference = at(2025, 3, 31, 12, 0, 0, 500);
    const UtcDateTime cutoff = reference.plus(-30 * 86'400).value();
    const auto older = ok(store().insert_activity_sample("a", "A", std::nullopt, cutoff.plus(0, -1'000'000).value()));
    ok(store().insert_activity_sample("a", "A", std::nullopt, cutoff));
    ok(store().insert_activity_sample("a", "A", std::nullopt, reference));
    EXPECT_EQ(ok(store().prune_activity_samples(reference)), 1);
    EXPECT_EQ(cli("SELECT timestamp FROM activity_sample ORDER BY id;"),
              "2025-03-01 12:00:00.500\n2025-03-31 12:00:00.500\n");
    const auto counter = store().change_counter();
    EXPECT_EQ(ok(store().prune_activity_samples(reference)), 0);
    EXPECT_EQ(store().change_counter(), counter);
    // Ids of pruned samples are never given out again.
    const auto next = ok(store().insert_activity_sample("a", "A", std::nullopt, reference));
    EXPECT_GT(next.id, older.id + 2);
}

// ---- webhooks

NewWebhook hook(std::string name, std::string url = "https://hooks.example.com/rure",
                std::string events = "time_entry_created, project_created") {
    NewWebhook w;
    w.name = std::move(name);
    w.url = std::move(url);
    w.events = std::move(events);
    return w;
}

WebhookDelivery delivery(std::string id, std::string webhook, DeliveryStatus status, UtcDateTime created,
                         std::optional<UtcDateTime> next_retry = std::nullopt) {
    WebhookDelivery d;
    d.id = std::move(id);
    d.webhook_id = std::move(webhook);
    d.event = "time_entry_created";
    d.payload = "{}";
    d.status = status;
    d.created_at = created;
    d.next_retry_at = next_retry;
    return d;
}

TEST_F(WebhookTest, CreationChecksNameAndUrl) {
    const auto created = ok(store().create_webhook(hook("Billing"), at(2025, 1, 1, 9, 0, 0, 7)));
    EXPECT_EQ(created.id.size(), 36u);
    EXPECT_EQ(created.created_at, at(2025, 1, 1, 9, 0, 0, 7));
    EXPECT_EQ(ok(store().get_webhook(created.id)), created);
    EXPECT_EQ(changes_.back().tables, TableSet{StoreTable::WebhookConfig});
    struct Case {
        NewWebhook webhook;
        std::string error;
    };
    const std::string hundred(100, 'n');
    for (const Case& c : std::vector<Case>{
             {hook("  "), "Webhook name is required"},
             {hook(hundred + "x"), "Webhook name is too long (maximum 100 characters)"},
             {hook("Other", " "), "Webhook URL is required"},
             {hook("Other", "not a url"), "Invalid URL format"},
             {hook("Other", "https://"), "Invalid URL format"},
             {hook("Other", "https://host:99999/x"), "Invalid URL format"},
             {hook("Other", "hooks.example.com/x"), "Invalid URL format"},
             {hook("Other", "https://hooks.exa mple.com/x"), "Invalid URL format"},
             {hook("Other", "http://hooks.example.com/x"), "Webhook URL must use HTTPS"},
             {hook("Other", "ftp://hooks.example.com/x"), "Webhook URL must use HTTPS"},
             {hook("BILLING"), "A webhook with this name already exists"},
         }) {
        EXPECT_EQ(err(store().create_webhook(c.webhook, at(2025, 1, 1, 9))), c.error) << c.webhook.name << " "
                                                                                       << c.webhook.url;
    }
    ok(store().create_webhook(hook(hundred, "HTTPS://[::1]:8443/x?y=1#z"), at(2025, 1, 1, 9)));
    ok(store().create_webhook(hook("Ünïcode", "https://user@bücher.example/x"), at(2025, 1, 1, 9)));
    // Blanks and line breaks around a pasted address are not part of it; it is kept as given.
    const auto pasted = ok(store().create_webhook(hook("Pasted", " https://hooks.example.com/x\r\n"), at(2025, 1, 1, 9)));
    EXPECT_EQ(ok(store().get_webhook(pasted.id))->url, " https://hooks.example.com/x\r\n");
    // Any address a browser reads is created, as the settings' check and an edit accept it: a
    // blank in the path or query, a line break inside, an empty port, a missing or extra slash.
    int n = 0;
    for (const std::string url : {"https://hooks.example.com/my hook?name=Rure Hooks", "https://hooks.example.com/x\ny",
                                  "https://hooks.example.com:/x", "https:hooks.example.com/x",
                                  "https:///hooks.example.com/x", "https://hooks.example.com\\x"}) {
        const auto read = store().create_webhook(hook("Read " + std::to_string(++n), url), at(2025, 1, 1, 9));
        ASSERT_TRUE(read) << url << ": " << read.error().text();
        EXPECT_EQ(ok(store().get_webhook(read->id))->url, url);
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_config;"), "10\n");
}

TEST_F(WebhookTest, SaveUpdatesExistingConfigurationsOnly) {
    const auto created = ok(store().create_webhook(hook("Billing"), at(2025, 1, 1, 9)));
    WebhookUpdate update;
    update.name = "Billing 2";
    update.url = "https://example.org/hook";
    update.events = "client_created";
    update.retry_attempts = 5;
    update.timeout = 10'000;
    update.is_active = false;
    const auto saved =
        ok(store().save_webhook(created.id, update, at(2025, 2, 1, 9).plus(0, 456'789'000).value()));
    EXPECT_EQ(saved.id, created.id);
    EXPECT_EQ(saved.created_at, created.created_at);
    EXPECT_EQ(saved.updated_at, at(2025, 2, 1, 9, 0, 0, 456));
    EXPECT_EQ(saved.retry_attempts, 5);
    EXPECT_FALSE(saved.is_active);
    const auto read = ok(store().get_webhook(created.id));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, saved);
    EXPECT_EQ(read->name, "Billing 2");
    EXPECT_EQ(read->url, "https://example.org/hook");
    EXPECT_EQ(read->events, "client_created");
    EXPECT_EQ(read->timeout, 10'000);
    EXPECT_EQ(err(store().save_webhook("missing", update, at(2025, 2, 1))), "Webhook not found");
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_config;"), "1\n");
}

TEST_F(WebhookTest, ActiveWebhooksForAnEventMatchWholeNamesOnly) {
    ok(store().create_webhook(hook("A", "https://a.example/x", "time_entry_created, project_created"), at(2025, 1, 1)));
    ok(store().create_webhook(hook("B", "https://b.example/x", "xtime_entry_created"), at(2025, 1, 2)));
    ok(store().create_webhook(hook("C", "https://c.example/x", "TIME_ENTRY_CREATED"), at(2025, 1, 3)));
    auto d = hook("D", "https://d.example/x", "time_entry_created");
    d.is_active = false;
    ok(store().create_webhook(d, at(2025, 1, 4)));
    auto names = [](const std::vector<WebhookConfig>& v) {
        std::vector<std::string> out;
        for (const auto& w : v) out.push_back(*w.name);
        return out;
    };
    EXPECT_EQ(names(ok(store().active_webhooks_for_event(WebhookEvent::time_entry_created))),
              std::vector<std::string>{"A"});
    EXPECT_EQ(names(ok(store().active_webhooks_for_event(WebhookEvent::project_created))),
              std::vector<std::string>{"A"});
    EXPECT_TRUE(ok(store().active_webhooks_for_event(WebhookEvent::time_entry_updated)).empty());
    EXPECT_EQ(names(ok(store().list_webhooks())), (std::vector<std::string>{"D", "C", "B", "A"}));
}

TEST_F(WebhookTest, DeliveriesAreDueSavedOverAndPrunedAtTheExactInstant) {
    const auto w = ok(store().create_webhook(hook("W"), at(2025, 1, 1)));
    const UtcDateTime now = at(2025, 6, 1, 12);
    ok(store().save_webhook_delivery(delivery("p119", w.id, DeliveryStatus::pending, now.plus(-119).value())));
    ok(store().save_webhook_delivery(delivery("p121", w.id, DeliveryStatus::pending, now.plus(-121).value())));
    ok(store().save_webhook_delivery(delivery("p120", w.id, DeliveryStatus::pending, now.plus(-120).value())));
    ok(store().save_webhook_delivery(
        delivery("r-now", w.id, DeliveryStatus::retrying, now.plus(-3600).value(), now)));
    ok(store().save_webhook_delivery(
        delivery("r-later", w.id, DeliveryStatus::retrying, now.plus(-3600).value(), now.plus(1).value())));
    std::vector<std::string> due;
    for (const auto& d : ok(store().due_webhook_deliveries(now))) due.push_back(d.id);
    EXPECT_EQ(due, (std::vector<std::string>{"r-now", "p121"}));

    // Saving the same id again overwrites the row.
    auto again = delivery("p119", w.id, DeliveryStatus::delivered, now.plus(-119).value());
    again.response_code = 200;
    ok(store().save_webhook_delivery(again));
    EXPECT_EQ(cli("SELECT status, response_code FROM webhook_delivery WHERE id = 'p119';"), "delivered|200\n");
    EXPECT_TRUE(ok(store().list_webhook_deliveries(w.id, 0)).empty());
    EXPECT_EQ(ok(store().list_webhook_deliveries(w.id, 2)).size(), 2u);

    // Retention: the cut-off is now minus exactly 30 days.
    const UtcDateTime cutoff = now.plus(-30 * 86'400).value();
    ok(store().save_webhook_delivery(delivery("old-done", w.id, DeliveryStatus::delivered, cutoff.plus(0, -1'000'000).value())));
    ok(store().save_webhook_delivery(delivery("old-failed", w.id, DeliveryStatus::failed, cutoff.plus(-86'400).value())));
    ok(store().save_webhook_delivery(delivery("at-cut", w.id, DeliveryStatus::delivered, cutoff)));
    ok(store().save_webhook_delivery(delivery("old-pending", w.id, DeliveryStatus::pending, cutoff.plus(-99 * 86'400).value())));
    ok(store().save_webhook_delivery(delivery("old-retry", w.id, DeliveryStatus::retrying, cutoff.plus(-99 * 86'400).value())));
    auto no_time = delivery("no-time", w.id, DeliveryStatus::failed, now);
    no_time.created_at.reset();
    ok(store().save_webhook_delivery(no_time));
    EXPECT_EQ(ok(store().prune_webhook_deliveries(30, now)), 2);
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_delivery WHERE id IN ('at-cut', 'old-pending', 'old-retry', "
                  "'no-time');"),
              "4\n");
    // The exact-instant form cuts where it is told to.
    EXPECT_EQ(ok(store().prune_webhook_deliveries_before(cutoff.plus(0, 1'000'000).value())), 1);
    EXPECT_EQ(ok(store().prune_webhook_deliveries(30, now)), 0);
}

// The trigger's records go in together: all of them, or none when one cannot be stored; the
// store's listeners hear of a stored batch once, as a change of deliveries.
TEST_F(WebhookTest, DeliveriesSavedTogetherAreStoredAllOrNone) {
    const auto w = ok(store().create_webhook(hook("W"), at(2025, 1, 1)));
    std::vector<StoreChange> heard;
    store().subscribe(make_listener([&](const StoreChange& c) { heard.push_back(c); }));
    const auto when = at(2025, 6, 1);
    const std::vector<WebhookDelivery> good = {delivery("a", w.id, DeliveryStatus::pending, when),
                                               delivery("b", w.id, DeliveryStatus::pending, when)};
    ok(store().save_webhook_deliveries(good));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].tables, db::table_set({StoreTable::WebhookDelivery}));
    EXPECT_TRUE(heard[0].rows.empty());
    // The second record names no webhook: the foreign key refuses it and the first goes too.
    const std::vector<WebhookDelivery> bad = {delivery("c", w.id, DeliveryStatus::pending, when),
                                              delivery("d", "no-such-webhook", DeliveryStatus::pending, when)};
    EXPECT_FALSE(store().save_webhook_deliveries(bad));
    EXPECT_EQ(cli("SELECT group_concat(id) FROM (SELECT id FROM webhook_delivery ORDER BY id);"), "a,b\n");
    EXPECT_EQ(heard.size(), 1u);
    // The connection is left outside any transaction.
    ok(store().save_webhook_delivery(delivery("e", w.id, DeliveryStatus::pending, when)));
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(WebhookTest, DeliveriesOfOneConfigurationAreListedNewestFirst) {
    const auto w = ok(store().create_webhook(hook("W"), at(2025, 1, 1)));
    const auto other = ok(store().create_webhook(hook("Other"), at(2025, 1, 1)));
    ok(store().save_webhook_delivery(delivery("old", w.id, DeliveryStatus::delivered, at(2025, 6, 1))));
    ok(store().save_webhook_delivery(delivery("new", w.id, DeliveryStatus::failed, at(2025, 6, 3))));
    ok(store().save_webhook_delivery(delivery("mid", w.id, DeliveryStatus::pending, at(2025, 6, 2))));
    ok(store().save_webhook_delivery(delivery("foreign", other.id, DeliveryStatus::pending, at(2025, 6, 4))));
    auto ids = [&](std::size_t limit) {
        std::vector<std::string> out;
        for (const auto& d : ok(store().list_webhook_deliveries(w.id, limit))) out.push_back(d.id);
        return out;
    };
    EXPECT_EQ(ids(10), (std::vector<std::string>{"new", "mid", "old"}));
    EXPECT_EQ(ids(2), (std::vector<std::string>{"new", "mid"}));
}

TEST_F(WebhookTest, DeleteRemovesTheConfigurationWithItsDeliveries) {
    const auto w = ok(store().create_webhook(hook("W"), at(2025, 1, 1)));
    ok(store().save_webhook_delivery(delivery("d1", w.id, DeliveryStatus::pending, at(2025, 1, 2))));
    EXPECT_EQ(err(store().delete_webhook("missing")), "Webhook not found");
    ok(store().delete_webhook(w.id));
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_config; SELECT COUNT(*) FROM webhook_delivery;"), "0\n0\n");
    EXPECT_EQ(changes_.back().tables, (TableSet{StoreTable::WebhookConfig, StoreTable::WebhookDelivery}));
}

TEST_F(WebhookTest, CreationUnderAGivenIdRefusesATakenOne) {
    auto given = hook("Given");
    given.id = "4b0c2f9e-8a51-4e57-9d0e-2a1f3c4d5e6f";
    EXPECT_EQ(ok(store().create_webhook(given, at(2025, 1, 1, 9))).id, given.id);
    auto again = hook("Other name");
    again.id = given.id;
    EXPECT_EQ(err(store().create_webhook(again, at(2025, 1, 1, 10))),
              "database error: UNIQUE constraint failed: webhook_config.id");
    EXPECT_EQ(cli("SELECT id, name FROM webhook_config;"), given.id + "|Given\n");
}

// The sums of webhook payloads: stored minutes of a project and of a period, and the entries
// of a period that may earn money.
TEST_F(WebhookTest, PayloadSumsAddUpStoredMinutesAndListEarningEntries) {
    cli("INSERT INTO client (id, name) VALUES ('c1', 'Client');"
        "INSERT INTO project (id, client_id, name) VALUES ('p1', 'c1', 'P'), ('p2', 'c1', 'Q');"
        "INSERT INTO time_entry (id, client_id, project_id, start_time, duration, is_running, billable, "
        "kg_invoice_ref, frozen_earnings) VALUES "
        "('e1', 'c1', 'p1', '2025-03-01 08:00:00.000', 30, 0, 1, NULL, NULL),"
        "('e2', 'c1', 'P1', '2025-03-02 08:00:00.000', 30, 0, 1, NULL, NULL),"
        "('e3', 'c1', 'p1', '2025-03-03 08:00:00.000', 45, 0, 0, NULL, NULL),"
        "('e4', 'c1', 'p2', '2025-03-04 08:00:00.000', 20, 0, 0, 'INV-1', 12.5),"
        "('e5', 'c1', 'p2', '2025-03-05 08:00:00.000', 0, 1, 1, NULL, NULL),"
        "('e6', 'c1', 'p1', '2025-04-01 00:00:00.000', 600, 0, 1, NULL, NULL);");
    EXPECT_EQ(ok(store().project_minutes("p1")), 705);
    EXPECT_EQ(ok(store().project_minutes("P2")), 20);
    EXPECT_EQ(ok(store().project_minutes("none")), 0);

    const auto march = ok(store().period_figures(at(2025, 3, 1), at(2025, 4, 1)));
    EXPECT_EQ(march.minutes, 125);
    ASSERT_EQ(march.earning.size(), 4u);  // e3 earns nothing
    EXPECT_EQ(march.earning[1].project_id, "P1");
    EXPECT_EQ(march.earning[2].kg_invoice_ref, "INV-1");
    EXPECT_EQ(march.earning[2].frozen_earnings, 12.5);
    EXPECT_FALSE(march.earning[2].billable);
    EXPECT_TRUE(march.earning[3].is_running);
    EXPECT_EQ(march.earning[3].start_time, at(2025, 3, 5, 8));
    EXPECT_EQ(ok(store().period_figures(at(2024, 1, 1), at(2024, 2, 1))), PeriodFigures{});
}

// Rows the app never writes still sum as SQL's SUM does: a billable flag other than 1 earns
// nothing, a duration beyond 32 bits counts in the minutes though its entry cannot be read; a
// duration SUM refuses (a float, an overflow) fails the figures of that period alone.
TEST_F(WebhookTest, PeriodFiguresSumOddRowsAsSqlDoes) {
    cli("INSERT INTO time_entry (id, start_time, duration, is_running, billable) VALUES "
        "('n1', '2025-05-01 08:00:00.000', 10, 0, 2),"
        "('n2', '2025-05-02 08:00:00.000', 3000000000, 0, 1),"
        "('n3', '2025-05-03 08:00:00.000', 5, 0, 1),"
        "('f1', '2025-06-01 08:00:00.000', 2.5, 0, 1),"
        "('o1', '2025-07-01 08:00:00.000', 9000000000000000000, 0, 0),"
        "('o2', '2025-07-02 08:00:00.000', 9000000000000000000, 0, 0);");
    const auto may = ok(store().period_figures(at(2025, 5, 1), at(2025, 6, 1)));
    EXPECT_EQ(may.minutes, 3'000'000'015);
    ASSERT_EQ(may.earning.size(), 1u);
    EXPECT_EQ(may.earning[0].duration, 5);
    for (const int month : {6, 7}) {
        EXPECT_FALSE(store().period_figures(at(2025, month, 1), at(2025, month + 1, 1))) << month;
    }
}

// ---- saved filters

SavedFilterInput filter(std::string name, std::string query = "", std::optional<std::string> client = std::nullopt) {
    SavedFilterInput in;
    in.name = std::move(name);
    in.query = std::move(query);
    in.client_id = std::move(client);
    return in;
}

TEST_F(SavedFilterTest, SavingUnderTheSameNameReplacesTheFilter) {
    const auto counter = store().change_counter();
    const auto week = ok(store().save_filter(filter("Week", "  design  ", ""), at(2025, 1, 1, 9, 0, 0, 1)));
    EXPECT_EQ(week.query, "design");
    EXPECT_FALSE(week.client_id);
    const auto again = ok(store().save_filter(filter("  week ", "", "c-1"), at(2025, 1, 2)));
    EXPECT_EQ(again.id, week.id);
    EXPECT_EQ(again.created_at, week.created_at);
    EXPECT_EQ(again.name, "week");
    EXPECT_EQ(again.client_id, "c-1");
    // Full Unicode lower case, not only ASCII.
    const auto umlaut = ok(store().save_filter(filter("ÄRGER"), at(2025, 1, 3)));
    EXPECT_EQ(ok(store().save_filter(filter("ärger"), at(2025, 1, 4))).id, umlaut.id);
    EXPECT_EQ(cli("SELECT name, query, quote(client_id), created_at, updated_at FROM saved_filter ORDER BY name;"),
              "week||'c-1'|2025-01-01 09:00:00.001|2025-01-02 00:00:00.000\n"
              "ärger||NULL|2025-01-03 00:00:00.000|2025-01-04 00:00:00.000\n");
    EXPECT_EQ(store().change_counter(), counter);
    EXPECT_TRUE(changes_.empty() || changes_.back().tables != TableSet{});
}

// Every field the form holds is stored and read back, and saving again under the name replaces them.
TEST_F(SavedFilterTest, EveryFieldIsStoredReadBackAndReplaced) {
    auto in = filter("Open work", "design", "c-1");
    in.chip = "open";
    in.period = "lastWeek";
    const auto saved = ok(store().save_filter(in, at(2025, 1, 1)));
    auto listed = ok(store().list_saved_filters());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], saved);
    EXPECT_EQ(cli("SELECT name, chip, query, client_id, period FROM saved_filter;"),
              "Open work|open|design|c-1|lastWeek\n");

    auto other = filter("open WORK");
    other.chip = "billable";
    other.period = "lastMonth";
    ok(store().save_filter(other, at(2025, 1, 2)));
    listed = ok(store().list_saved_filters());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, saved.id);
    EXPECT_EQ(listed[0].chip, "billable");
    EXPECT_EQ(listed[0].period, "lastMonth");
    EXPECT_FALSE(listed[0].client_id);
}

TEST_F(SavedFilterTest, RowsThatCannotBeReadAreKeptAsTheyAreAndDoNotBlockSaving) {
    // A creation time written as a number (stored as INTEGER by the column's affinity) and a name
    // written as bytes: rows of another version or a damaged file.
    cli("INSERT INTO saved_filter (id, name, chip, query, period, created_at, updated_at) VALUES "
        "('f-number', 'Week', 'open', 'design', 'lastWeek', 1735689600, 1735689600), "
        "('f-bytes', X'4F6C64', 'all', '', 'thisMonth', '2025-01-01 00:00:00.000', '2025-01-01 00:00:00.000');");
    const std::string unreadable = "SELECT id, quote(name), chip, query, period, quote(created_at), quote(updated_at) "
                                   "FROM saved_filter WHERE id LIKE 'f-%' ORDER BY id;";
    const std::string stored = cli(unreadable);
    EXPECT_EQ(stored,
              "f-bytes|X'4F6C64'|all||thisMonth|'2025-01-01 00:00:00.000'|'2025-01-01 00:00:00.000'\n"
              "f-number|'Week'|open|design|lastWeek|1735689600|1735689600\n");

    const auto week = ok(store().save_filter(filter("Week", "review"), at(2025, 2, 1)));
    const auto again = ok(store().save_filter(filter(" week ", "retro"), at(2025, 2, 2)));
    EXPECT_EQ(again.id, week.id);
    EXPECT_EQ(again.created_at, at(2025, 2, 1));
    ok(store().save_filter(filter("Month"), at(2025, 2, 3)));

    EXPECT_EQ(cli(unreadable), stored);
    std::vector<std::string> listed;
    for (const auto& f : ok(store().list_saved_filters())) listed.push_back(f.name + "|" + f.query);
    EXPECT_EQ(listed, (std::vector<std::string>{"Month|", "week|retro"}));
    EXPECT_EQ(cli("SELECT count(*) FROM saved_filter;"), "4\n");
}

TEST_F(SavedFilterTest, NamesAreCheckedBeforeAnyWrite) {
    const std::string hundred(100, 'f');
    ok(store().save_filter(filter("  " + hundred + "  "), at(2025, 1, 1)));
    EXPECT_EQ(err(store().save_filter(filter(hundred + "g"), at(2025, 1, 1))),
              "Filter name is too long (maximum 100 characters)");
    EXPECT_EQ(err(store().save_filter(filter(" \t "), at(2025, 1, 1))), "Filter name is required");
    EXPECT_EQ(cli("SELECT length(name) FROM saved_filter;"), "100\n");
}

TEST_F(SavedFilterTest, ListSortsByLowerCaseNameAndDeleteIgnoresIdCase) {
    for (const char* n : {"gamma", "Beta", "alpha"}) ok(store().save_filter(filter(n), at(2025, 1, 1)));
    std::vector<std::string> names;
    for (const auto& f : ok(store().list_saved_filters())) names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma"}));
    const auto id = ok(store().list_saved_filters())[0].id;
    EXPECT_FALSE(ok(store().delete_saved_filter("no-such-id")));
    EXPECT_TRUE(ok(store().delete_saved_filter(core::text::to_upper(id))));
    EXPECT_EQ(ok(store().list_saved_filters()).size(), 2u);
}

}  // namespace
}  // namespace rure::storage::testing
