// The app's webhook service over a real store file: the records the settings pane gets, and
// a process without a credential store, which keeps no secret anywhere and sends nothing
// unsigned.
#include <gtest/gtest.h>

#include <rure/app/services/webhooks_ipc.hpp>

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

}  // namespace
}  // namespace rure::app::services::webhooks_ipc
