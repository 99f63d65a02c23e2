// The errors of the webhooks library, with the texts users see: the configuration check's
// refusals, the failures of the configuration and secret operations, and why a delivery
// attempt or a test request failed. No text holds a URL or a secret.
#pragma once

#include <cstdint>
#include <string>

#include <rerud/support/net/error.hpp>

namespace rure::webhooks {

// A refused webhook configuration.
struct WebhookConfigError {
    enum class Kind : std::uint8_t { required, too_long, invalid_url, not_https, duplicate_name };
    Kind kind = Kind::required;
    std::string field;         // required, too_long: "Webhook name", "Webhook URL", "Webhook events"
    std::uint32_t maximum = 0;  // too_long

    // "{} is required", "{} is too long (maximum {} characters)", "Invalid URL format",
    // "Webhook URL must use HTTPS", "A webhook with this name already exists".
    std::string text() const;
    bool operator==(const WebhookConfigError&) const = default;
};

// A failed operation on configurations and secrets.
struct WebhookError {
    enum class Kind : std::uint8_t { not_found, invalid_url, invalid_secret, storage, secret_store };
    Kind kind = Kind::not_found;
    std::string message;  // storage, secret_store: shown alone

    static WebhookError not_found() { return {Kind::not_found, {}}; }
    static WebhookError storage(std::string message) { return {Kind::storage, std::move(message)}; }
    static WebhookError secret_store(std::string message) { return {Kind::secret_store, std::move(message)}; }

    // "Webhook not found", "Invalid webhook URL", "Invalid webhook secret", or the message.
    std::string text() const;
    bool operator==(const WebhookError&) const = default;
};

// Why a delivery attempt or a test request failed.
struct DeliveryError {
    enum class Kind : std::uint8_t { invalid_url, http_status, network, invalid_secret, secret_unavailable };
    Kind kind = Kind::invalid_url;
    std::uint16_t status = 0;  // http_status
    std::string message;       // network, secret_unavailable

    static DeliveryError invalid_url() { return {Kind::invalid_url, 0, {}}; }
    static DeliveryError http_status(std::uint16_t status) { return {Kind::http_status, status, {}}; }
    static DeliveryError network(std::string message) { return {Kind::network, 0, std::move(message)}; }
    static DeliveryError secret_unavailable(std::string message) {
        return {Kind::secret_unavailable, 0, std::move(message)};
    }

    // "Invalid webhook URL", "HTTP error: {}", "Network error: {}", "Invalid webhook secret",
    // "Webhook secret unavailable: {}".
    std::string text() const;
    bool operator==(const DeliveryError&) const = default;
};

namespace service {

// The short text of a failed request: "The request timed out.", "webhook destination is not
// public", "Could not connect to the server.", "too many HTTP redirects", else the client's
// own text (which never holds the URL).
std::string describe_http_error(const ::rerud::support::net::Error& error);

}  // namespace service
}  // namespace rure::webhooks
