// The settings pane's bodies over a real store file: saving with the check, ids matched
// without regard to case, secrets kept, cleared or replaced, listings that survive a locked
// keyring, delivery limits.
#include <gtest/gtest.h>

#include <rure/webhooks/commands.hpp>

#include "webhooks_fixture.hpp"

namespace rure::webhooks {
namespace {

using testing::at;
using testing::lines_of;

class CommandsTest : public testing::AppStoreFixture {
protected:
    static commands::WebhookInput input(std::string name, std::optional<std::string> id = std::nullopt,
                                        std::optional<std::string> secret = std::nullopt) {
        commands::WebhookInput in;
        in.id = std::move(id);
        in.name = std::move(name);
        in.url = "https://hooks.example.com/rure";
        in.events = {core::WebhookEvent::time_entry_stopped, core::WebhookEvent::client_created};
        in.secret = std::move(secret);
        return in;
    }
    std::string save(const commands::WebhookInput& in) {
        auto r = commands::save_webhook(*service_, in);
        return r ? "id " + *r : r.error();
    }
    commands::ListedWebhook listed(const std::string& id) {
        const auto all = commands::list_webhooks(*service_);
        const auto found = all ? std::find_if(all->begin(), all->end(),
                                              [&](const commands::ListedWebhook& w) { return w.config.id == id; })
                               : std::vector<commands::ListedWebhook>::const_iterator{};
        if (!all || found == all->end()) {
            ADD_FAILURE() << "not listed: " << id;
            return {};
        }
        return *found;
    }
};

TEST_F(CommandsTest, SaveChecksCreatesAndUpdatesByIdIgnoringCase) {
    rerud::base::log::Capture capture;
    const auto id = commands::save_webhook(*service_, input("Billing", std::nullopt, "one"));
    ASSERT_TRUE(id) << id.error();
    EXPECT_EQ(cli("SELECT name, events, retry_attempts, timeout, is_active FROM webhook_config;"),
              "Billing|time_entry_stopped,client_created|3|30000|1");
    EXPECT_EQ(lines_of(capture, "rure_app::services::webhooks_ipc"),
              (std::vector<std::string>{"info webhook saved " + *id + " (2 events)"}));
    ASSERT_EQ(save(input("Other")).substr(0, 3), "id ");

    std::string upper = *id;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        commands::WebhookInput in;
        std::string answer;
    };
    const Case cases[] = {
        {input(std::string(101, 'x'), upper), "Webhook name is too long (maximum 100 characters)"},
        {input("OTHER", upper), "A webhook with this name already exists"},
        {input("other"), "A webhook with this name already exists"},
        {input("BILLING", upper), "id " + *id},  // its own name in other case, saved under the stored id
        {input("Fresh", "no-such-id"), "Webhook not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(save(c.in), c.answer) << c.in.name;
    EXPECT_EQ(cli("SELECT name FROM webhook_config WHERE id = '" + *id + "';"), "BILLING");
    EXPECT_EQ(secrets_->values.at(*id), "one");  // absent secret: kept

    ASSERT_EQ(save(input("Billing", *id, "")), "id " + *id);  // empty secret: removed
    EXPECT_EQ(commands::list_webhooks(*service_).value().size(), 2u);
    EXPECT_FALSE(listed(*id).has_secret);
    ASSERT_EQ(save(input("Billing", *id, "two")), "id " + *id);
    EXPECT_TRUE(listed(*id).has_secret);
    EXPECT_EQ(secrets_->values.at(*id), "two");
    // An entry left empty by another program signs nothing, so the webhook shows none.
    secrets_->values[*id] = "";
    EXPECT_FALSE(listed(*id).has_secret);
}

TEST_F(CommandsTest, AnEmptyIdCreatesAndTheFlagRetriesAndTimeOutAreStoredOnCreateAndUpdate) {
    commands::WebhookInput in = input("Paused", std::string());
    in.is_active = false;
    in.retry_attempts = 5;
    in.timeout_ms = 7000;
    const std::string created = save(in);
    ASSERT_EQ(created.substr(0, 3), "id ") << created;
    const std::string row = "SELECT is_active, retry_attempts, timeout, events FROM webhook_config WHERE id = '" +
                            created.substr(3) + "';";
    EXPECT_EQ(cli(row), "0|5|7000|time_entry_stopped,client_created");
    using E = core::WebhookEvent;
    struct Case {
        bool active;
        std::int32_t retries, timeout;
        std::vector<E> events;
        std::string stored;
    };
    in.id = created.substr(3);
    const Case cases[] = {
        {true, 0, 1000, {E::project_created}, "1|0|1000|project_created"},
        {false, 10, 300'000, {E::client_updated, E::time_entry_started}, "0|10|300000|time_entry_started,client_updated"},
    };
    for (const Case& c : cases) {
        in.is_active = c.active;
        in.retry_attempts = c.retries;
        in.timeout_ms = c.timeout;
        in.events = c.events;
        EXPECT_EQ(save(in), created);
        EXPECT_EQ(cli(row), c.stored);
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_config;"), "1");
    // An edit's events are the ones a change is sent for: the first ones no longer are.
    in.is_active = true;
    ASSERT_EQ(save(in), created);
    const auto sent_for = [&](E event) { return service_->store().active_webhooks_for_event(event).value().size(); };
    EXPECT_EQ(sent_for(E::client_updated), 1u);
    EXPECT_EQ(sent_for(E::time_entry_stopped), 0u);
}

TEST_F(CommandsTest, AnAddressPastedWithBlanksAroundItSavesOnCreateAsOnEditAndIsStoredWithout) {
    // The check reads a URL without the spaces and line breaks around it; creating it must too.
    // Copied from a web page or a chat, an address brings no-break spaces along; neither they nor
    // the blanks are part of the path the deliveries go to.
    const char* urls[] = {"https://example.com/hook\n",
                          " https://example.com/hook",
                          "\thttps://example.com/hook \r\n",
                          "\u00A0https://example.com/hook",
                          "https://example.com/hook\u00A0",
                          "\u202Fhttps://example.com/hook\u202F",
                          " \u00A0https://example.com/hook\u202F\n"};
    int n = 0;
    for (const std::string url : urls) {
        SCOPED_TRACE(url);
        commands::WebhookInput in = input("Pasted " + std::to_string(++n));
        in.url = url;
        const std::string created = save(in);
        ASSERT_EQ(created.substr(0, 3), "id ") << created;
        in.id = created.substr(3);
        const std::string stored = "SELECT url FROM webhook_config WHERE id = '" + *in.id + "';";
        EXPECT_EQ(cli(stored), "https://example.com/hook");
        EXPECT_EQ(save(in), created);
        in.url = "https://example.com/other" + url.substr(url.find("hook") + 4);
        EXPECT_EQ(save(in), created);
        EXPECT_EQ(cli(stored), "https://example.com/other");
    }
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_config;"), "7");
}

TEST_F(CommandsTest, AnAddressTheCheckAcceptsIsCreatedAsAnEditSavesIt) {
    // Read as a browser reads it: a blank in the query is sent percent-encoded.
    commands::WebhookInput in = input("Query");
    in.url = "https://example.com/hook?name=Rure Hooks";
    const std::string created = save(in);
    ASSERT_EQ(created.substr(0, 3), "id ") << created;
    EXPECT_EQ(cli("SELECT url FROM webhook_config;"), "https://example.com/hook?name=Rure Hooks");
    in.id = created.substr(3);
    EXPECT_EQ(save(in), created);
}

TEST_F(CommandsTest, ALockedKeyringStillListsEveryWebhookWithOneWarning) {
    for (const char* name : {"A", "B", "C"}) ASSERT_EQ(save(input(name, std::nullopt, "s")).substr(0, 3), "id ");
    secrets_->fail_get = true;
    secrets_->gets = 0;
    rerud::base::log::Capture capture;
    const auto listed = commands::list_webhooks(*service_);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    for (const auto& w : *listed) EXPECT_FALSE(w.has_secret) << *w.config.name;
    EXPECT_EQ(secrets_->gets, 1);
    EXPECT_EQ(lines_of(capture, "rure_app::services::webhooks_ipc"),
              (std::vector<std::string>{
                  "warning webhook list: credential store unreadable, hasSecret unknown: the keyring is locked"}));
}

TEST_F(CommandsTest, DeleteAndTestOfAnUnknownWebhook) {
    EXPECT_EQ(commands::delete_webhook(*service_, "missing").error(), "Webhook not found");
    EXPECT_EQ(commands::test_webhook(*service_, "missing").error(), "Webhook not found");
    const auto id = commands::save_webhook(*service_, input("Gone", std::nullopt, "s")).value();
    rerud::base::log::Capture capture;
    ASSERT_TRUE(commands::delete_webhook(*service_, id));
    EXPECT_FALSE(secrets_->values.contains(id));
    EXPECT_EQ(lines_of(capture, "rure_app::services::webhooks_ipc"),
              (std::vector<std::string>{"info webhook deleted (explicit) " + id}));
    // A stored URL that is no public HTTPS destination is reported, not sent to.
    cli("INSERT INTO webhook_config (id, name, url, events) VALUES ('w-local', 'Local', 'https://127.0.0.1/x', "
        "'client_created');");
    const auto tested = commands::test_webhook(*service_, "w-local");
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->kind, WebhookTestResult::Kind::invalid_url);
}

TEST_F(CommandsTest, ADeleteTheDatabaseRefusesIsAnErrorAndKeepsTheWebhookAndItsSecret) {
    const auto id = commands::save_webhook(*service_, input("Kept", std::nullopt, "s")).value();
    cli("CREATE TRIGGER keep_webhooks BEFORE DELETE ON webhook_config BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    const auto refused = commands::delete_webhook(*service_, id);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("kept"), std::string::npos) << refused.error();
    EXPECT_EQ(cli("SELECT COUNT(*) FROM webhook_config;"), "1");
    EXPECT_EQ(secrets_->values.at(id), "s");
}

TEST_F(CommandsTest, DeliveryListsAreClampedAndNewestFirstAcrossWebhooks) {
    EXPECT_EQ(commands::clamp_delivery_limit(0), 1u);
    EXPECT_EQ(commands::clamp_delivery_limit(10'000), 500u);
    EXPECT_EQ(commands::clamp_delivery_limit(37), 37u);
    const auto a = commands::save_webhook(*service_, input("A")).value();
    const auto b = commands::save_webhook(*service_, input("B")).value();
    cli("INSERT INTO webhook_delivery (id, webhook_id, status, attempts, created_at) VALUES "
        "('a1', '" + a + "', 'delivered', 0, '2025-03-01 10:00:00.000'),"
        "('a2', '" + a + "', 'failed', 3, '2025-03-01 12:00:00.000'),"
        "('b1', '" + b + "', 'delivered', 0, '2025-03-01 11:00:00.000'),"
        "('b2', '" + b + "', 'pending', 0, '2025-03-01 13:00:00.000'),"
        "('b3', '" + b + "', 'pending', 0, NULL);");
    const auto ids = [](const std::vector<WebhookDelivery>& list) {
        std::string out;
        for (const auto& d : list) out += d.id + " ";
        return out;
    };
    EXPECT_EQ(ids(commands::list_webhook_deliveries(*service_, std::nullopt, 3).value()), "b2 a2 b1 ");
    EXPECT_EQ(ids(commands::list_webhook_deliveries(*service_, "", 10).value()), "b2 a2 b1 a1 b3 ");
    EXPECT_EQ(ids(commands::list_webhook_deliveries(*service_, a, 0).value()), "a2 ");
    EXPECT_EQ(ids(commands::list_webhook_deliveries(*service_, b, 10'000).value()), "b2 b1 b3 ");
    ASSERT_TRUE(listed(b).last_delivery);
    EXPECT_EQ(listed(b).last_delivery->id, "b2");
    EXPECT_EQ(listed(a).last_delivery->id, "a2");
}

}  // namespace
}  // namespace rure::webhooks
