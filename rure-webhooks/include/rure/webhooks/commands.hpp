// The bodies behind the settings pane's webhook commands. The app's command layer decodes the
// arguments, runs these on its blocking pool (all of them block on the store, the credential
// store or the network) and encodes the results. Their log lines carry the target
// "rure_app::services::webhooks_ipc".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/webhooks/service.hpp>

namespace rure::webhooks::commands {

// One configured webhook as the settings list it.
struct ListedWebhook {
    WebhookConfig config;
    bool has_secret = false;
    std::optional<WebhookDelivery> last_delivery;
};

// Every configuration, newest first, with whether a secret is stored and its newest delivery.
// When the credential store fails (locked, missing), the warning is logged once and the rest
// of the list shows no secret without asking again.
rerud::base::expected<std::vector<ListedWebhook>, std::string> list_webhooks(WebhookService& service);

// The settings form.
struct WebhookInput {
    std::optional<std::string> id;  // absent or empty: a new webhook
    std::string name;
    std::string url;
    std::vector<core::WebhookEvent> events;
    bool is_active = true;
    std::int32_t retry_attempts = 3;
    std::int32_t timeout_ms = 30'000;
    std::optional<std::string> secret;  // absent keeps, empty clears, any other text sets
};

// Checks the input, then creates the webhook or updates the one whose id matches without
// regard to ASCII case; the saved webhook's id, or the refusal's or failure's text.
rerud::base::expected<std::string, std::string> save_webhook(WebhookService& service, const WebhookInput& input);

rerud::base::expected<void, std::string> delete_webhook(WebhookService& service, std::string_view id);

// 0 counts as 1, anything above 500 as 500.
std::uint64_t clamp_delivery_limit(std::uint64_t limit) noexcept;
// Newest first, at most the clamped limit; an absent or empty id lists all webhooks'.
rerud::base::expected<std::vector<WebhookDelivery>, std::string> list_webhook_deliveries(
    WebhookService& service, std::optional<std::string_view> webhook_id, std::uint64_t limit);

// The test request of a stored webhook ("Webhook not found" for an unknown id).
rerud::base::expected<WebhookTestResult, std::string> test_webhook(WebhookService& service, std::string_view id);

}  // namespace rure::webhooks::commands
