// The app's webhook service over a real store file: the records the settings pane gets, a
// process without a credential store, which keeps no secret anywhere and sends nothing
// unsigned, and the quit while a delivery waits for a keyring that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>

#include <rure/app/services/webhooks_ipc.hpp>

#include "keyring_peer.hpp"
#include "noticed_reads.hpp"
#include "store_fixture.hpp"

namespace rure::app::services::webhooks_ipc {
namespace {

using testing::utc;

class WebhooksIpc : public testing::StoreFile {
protected:
    std::shared_ptr<webhooks::WebhookService> service(std::shared_ptr<storage::backup::keyring::CredentialStore> credentials) {
        auto built = build_webhook_service(WebhookServiceParts{
            .store = *store_,
            .credentials = std::move(credentials),
            .billing = [] { return webhooks::BillingDefaults{"EUR", {}}; },
            .options = {},
        });
        built_.push_back(built);
        return built;
    }
    void TearDown() override {
        for (const auto& s : built_) stop_webhook_service(*s);
        testing::StoreFile::TearDown();
    }
    static ipc::WebhookInput hook(const std::string& name, std::optional<std::string> secret) {
        ipc::WebhookInput input;
        input.name = name;
        input.url = "https://hooks.example.com/in";
        input.events = {ipc::WebhookEvent::client_created};
        input.is_active = true;
        input.secret = std::move(secret);
        input.retry_attempts = 3;
        input.timeout_ms = 30'000;
        return input;
    }

    std::vector<std::shared_ptr<webhooks::WebhookService>> built_;
};

TEST(WebhookViews, EventsTextBecomesTheSubscribedEventsInOrder) {
    using E = ipc::WebhookEvent;
    const std::vector<std::pair<std::optional<std::string>, std::vector<ipc::WebhookEvent>>> cases = {
        {std::nullopt, {}},
        {"", {}},
        {"client_created", {E::client_created}},
        {"time_entry_stopped, client_created", {E::time_entry_stopped, E::client_created}},
        {"client_created,retired_event,,project_updated ", {E::client_created, E::project_updated}},
    };
    for (const auto& [text, events] : cases) EXPECT_EQ(listed_events(text), events) << text.value_or("(none)");
}

TEST(WebhookViews, LastDeliveryIsTheLastAttemptElseTheCreationAndTestKindsKeepTheirFields) {
    webhooks::commands::ListedWebhook listed;
    listed.config.id = "w1";
    listed.has_secret = true;
    webhooks::WebhookDelivery delivery;
    delivery.status = webhooks::DeliveryStatus::retrying;
    delivery.response_code = 503;
    delivery.created_at = utc(2026, 3, 1, 9);
    listed.last_delivery = delivery;
    EXPECT_EQ(webhook_view(listed).last_delivery,
              (ipc::WebhookLastDelivery{ipc::DeliveryStatus::retrying, 503, utc(2026, 3, 1, 9)}));
    listed.last_delivery->last_attempt_at = utc(2026, 3, 1, 9, 2);
    EXPECT_EQ(webhook_view(listed).last_delivery->at, utc(2026, 3, 1, 9, 2));
    EXPECT_TRUE(webhook_view(listed).has_secret);

    using Kind = webhooks::WebhookTestResult::Kind;
    using Outcome = ipc::WebhookTestOutcome;
    const std::vector<std::pair<webhooks::WebhookTestResult, ipc::WebhookTestResult>> cases = {
        {{Kind::success, 204, std::nullopt}, {Outcome::success, 204, std::nullopt}},
        {{Kind::http_error, 302, std::nullopt}, {Outcome::httpError, 302, std::nullopt}},
        {{Kind::invalid_url, std::nullopt, std::nullopt}, {Outcome::invalidUrl, std::nullopt, std::nullopt}},
        {{Kind::error, std::nullopt, "The request timed out."}, {Outcome::error, std::nullopt, "The request timed out."}},
    };
    for (const auto& [result, view] : cases) EXPECT_EQ(test_result_view(result), view) << to_text(result.kind);
}

TEST(WebhookViews, EachFieldIsShownFromItsOwnColumn) {
    webhooks::commands::ListedWebhook listed;
    auto& config = listed.config;
    config.id = "w1";
    config.name = "Billing";
    config.url = "https://hooks.example.com/in";
    config.events = "client_created";
    config.is_active = false;
    config.retry_attempts = 5;
    config.timeout = 7000;
    config.created_at = utc(2026, 1, 2, 3);
    config.updated_at = utc(2026, 2, 3, 4);
    ipc::Webhook shown;
    shown.id = "w1";
    shown.name = "Billing";
    shown.url = "https://hooks.example.com/in";
    shown.events = {ipc::WebhookEvent::client_created};
    shown.is_active = false;
    shown.retry_attempts = 5;
    shown.timeout_ms = 7000;
    shown.created_at = utc(2026, 1, 2, 3);
    shown.updated_at = utc(2026, 2, 3, 4);
    EXPECT_EQ(webhook_view(listed), shown);

    webhooks::WebhookDelivery delivery;
    delivery.id = "d1";
    delivery.webhook_id = "w1";
    delivery.event = "client_created";
    delivery.payload = R"({"event":"client_created"})";
    delivery.response_body = "Service Unavailable";
    delivery.response_code = 503;
    delivery.status = webhooks::DeliveryStatus::retrying;
    delivery.attempts = 2;
    delivery.created_at = utc(2026, 3, 1, 9);
    delivery.last_attempt_at = utc(2026, 3, 1, 9, 2);
    delivery.next_retry_at = utc(2026, 3, 1, 9, 6);
    EXPECT_EQ(delivery_view(delivery),
              (ipc::WebhookDelivery{"d1", "w1", "client_created", ipc::DeliveryStatus::retrying, 2, 503,
                                    "Service Unavailable", utc(2026, 3, 1, 9), utc(2026, 3, 1, 9, 2),
                                    utc(2026, 3, 1, 9, 6)}));
}

TEST_F(WebhooksIpc, ASaveKeepsTheFlagRetriesAndTimeOutAndDeliveriesAreThoseOfTheWebhookAsked) {
    const auto webhooks = service(std::make_shared<storage::backup::keyring::MemoryCredentialStore>());
    auto paused = hook("Paused", std::nullopt);
    paused.is_active = false;
    paused.retry_attempts = 5;
    paused.timeout_ms = 7000;
    const auto paused_id = save_webhook(*webhooks, paused);
    ASSERT_TRUE(paused_id) << paused_id.error();
    const auto other_id = save_webhook(*webhooks, hook("Other", std::nullopt));
    ASSERT_TRUE(other_id) << other_id.error();
    const auto listed = list_webhooks(*webhooks);
    ASSERT_TRUE(listed) << listed.error();
    const auto shown = std::find_if(listed->begin(), listed->end(), [&](const ipc::Webhook& w) { return w.id == *paused_id; });
    ASSERT_NE(shown, listed->end());
    EXPECT_FALSE(shown->is_active);
    EXPECT_EQ(shown->retry_attempts, 5);
    EXPECT_EQ(shown->timeout_ms, 7000);

    cli("INSERT INTO webhook_delivery (id, webhook_id, status, attempts, created_at) VALUES "
        "('p1', '" + *paused_id + "', 'failed', 5, '2026-03-01 10:00:00.000'),"
        "('o1', '" + *other_id + "', 'delivered', 0, '2026-03-01 11:00:00.000');");
    const auto ids = [&](const std::optional<std::string>& webhook_id) {
        const auto deliveries = list_webhook_deliveries(*webhooks, webhook_id, 10);
        if (!deliveries) return deliveries.error();
        std::string out;
        for (const auto& d : *deliveries) out += d.id + " ";
        return out;
    };
    EXPECT_EQ(ids(*paused_id), "p1 ");
    EXPECT_EQ(ids(*other_id), "o1 ");
    EXPECT_EQ(ids(std::nullopt), "o1 p1 ");
}

TEST_F(WebhooksIpc, WithoutACredentialStoreASecretIsRefusedAndNeverLandsInTheDatabase) {
    const auto without = service(nullptr);
    const auto refused = save_webhook(*without, hook("Signed", std::string("k3y-in-the-clear")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "credential store unavailable");
    EXPECT_EQ(cli("SELECT count(*) FROM webhook_config;"), "0");

    const auto saved = save_webhook(*without, hook("Unsigned", std::nullopt));
    ASSERT_TRUE(saved) << saved.error();
    const auto listed = list_webhooks(*without);
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_FALSE((*listed)[0].has_secret);
    EXPECT_EQ(cli(".dump").find("k3y-in-the-clear"), std::string::npos);

    // Over a credential store the same save keeps the secret there and only there.
    const auto memory = std::make_shared<storage::backup::keyring::MemoryCredentialStore>();
    const auto with = service(memory);
    const auto signed_id = save_webhook(*with, hook("Signed", std::string("k3y-in-the-clear")));
    ASSERT_TRUE(signed_id) << signed_id.error();
    EXPECT_EQ(memory->read("app.ziduve.rure.webhook-secret", *signed_id)->value_or(""), "k3y-in-the-clear");
    EXPECT_EQ(cli(".dump").find("k3y-in-the-clear"), std::string::npos);
}

// A quit while a delivery waits for the keyring's answer (a keyring stuck behind an unlock
// prompt nobody completes) goes on with the rest of the quit instead of waiting out the read;
// the delivery, cut short, saves nothing and stays pending for the next run.
TEST_F(WebhooksIpc, AQuitDoesNotWaitForADeliveryStuckInTheKeyringAndLeavesItPending) {
    std::optional<rerud::support::testing::SilentSecretService> keyring(std::in_place, dir_);
    if (!keyring->ok()) GTEST_SKIP() << keyring->why();
    storage::backup::keyring::SecretServiceStore::disconnect();  // an earlier test's connection
    const auto credentials = std::make_shared<storage::testing::NoticedReads>();
    const auto webhooks = service(credentials);
    ASSERT_TRUE(save_webhook(*webhooks, hook("Billing", std::nullopt)));

    core::Client acme;
    acme.id = "c1";
    acme.name = "Acme";
    const auto attempts = webhooks::service::trigger(webhooks, core::WebhookEvent::client_created, acme);
    ASSERT_EQ(attempts.size(), 1u);
    ASSERT_TRUE(credentials->wait_for_read(std::chrono::seconds(10)));

    auto stopped = std::async(std::launch::async, [&] { stop_webhook_service(*webhooks); });
    const bool quit_went_on = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(quit_went_on) << "the quit still waits for the keyring's answer";
    if (quit_went_on) {
        EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "pending|0");
    }

    // The keyring goes away, the read fails, and the attempt ends having seen the stop.
    keyring.reset();
    attempts[0]->wait();
    stopped.wait();
    storage::backup::keyring::SecretServiceStore::disconnect();
    EXPECT_EQ(cli("SELECT status, attempts FROM webhook_delivery;"), "pending|0");
}

}  // namespace
}  // namespace rure::app::services::webhooks_ipc
