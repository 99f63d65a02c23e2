// Webhook secrets, the keys deliveries are signed with. They never stand in the app's
// database: each lives in the desktop credential store, one entry per webhook (service
// "app.ziduve.rure.webhook-secret", account = the webhook's id), reached through the
// interface below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/webhook_event.hpp>

namespace rure::webhooks {

inline constexpr std::string_view kSecretService = "app.ziduve.rure.webhook-secret";

// Blocking get, set and delete of a webhook's secret by its id; failures are the credential
// store's message.
class WebhookSecretStore {
public:
    template <class T>
    using Result = ::rerud::base::expected<T, std::string>;
    virtual ~WebhookSecretStore() = default;
    virtual Result<std::optional<std::string>> get(std::string_view webhook_id) = 0;
    virtual Result<void> set(std::string_view webhook_id, std::string_view secret) = 0;
    virtual Result<void> remove(std::string_view webhook_id) = 0;
};

// What a save does to the secret: keep it, clear it, or set a new non-empty one.
struct SecretChange {
    enum class Kind : std::uint8_t { keep, clear, set };
    Kind kind = Kind::keep;
    std::string secret;  // set

    static SecretChange keep() { return {}; }
    static SecretChange clear() { return {Kind::clear, {}}; }
    static SecretChange set(std::string secret) { return {Kind::set, std::move(secret)}; }
    // The settings form's field: absent keeps, empty clears, any other text sets.
    static SecretChange from_input(const std::optional<std::string>& secret);
};

// The input of creating and updating a configuration.
struct WebhookEdit {
    std::string name;
    std::string url;
    std::vector<core::WebhookEvent> events;
    SecretChange secret;
    std::int32_t retry_attempts = 3;
    std::int32_t timeout_ms = 30'000;
    bool is_active = true;
};

}  // namespace rure::webhooks
