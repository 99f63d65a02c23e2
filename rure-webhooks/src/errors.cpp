#include <rure/webhooks/errors.hpp>

#include <fmt/format.h>

namespace rure::webhooks {

std::string WebhookConfigError::text() const {
    switch (kind) {
        case Kind::required: return fmt::format("{} is required", field);
        case Kind::too_long: return fmt::format("{} is too long (maximum {} characters)", field, maximum);
        case Kind::invalid_url: return "Invalid URL format";
        case Kind::not_https: return "Webhook URL must use HTTPS";
        case Kind::duplicate_name: return "A webhook with this name already exists";
    }
    return {};
}

std::string WebhookError::text() const {
    switch (kind) {
        case Kind::not_found: return "Webhook not found";
        case Kind::invalid_url: return "Invalid webhook URL";
        case Kind::invalid_secret: return "Invalid webhook secret";
        case Kind::storage:
        case Kind::secret_store: return message;
    }
    return {};
}

std::string DeliveryError::text() const {
    switch (kind) {
        case Kind::invalid_url: return "Invalid webhook URL";
        case Kind::http_status: return fmt::format("HTTP error: {}", status);
        case Kind::network: return fmt::format("Network error: {}", message);
        case Kind::invalid_secret: return "Invalid webhook secret";
        case Kind::secret_unavailable: return fmt::format("Webhook secret unavailable: {}", message);
    }
    return {};
}

namespace service {

std::string describe_http_error(const rerud::support::net::Error& error) {
    using Kind = rerud::support::net::Error::Kind;
    switch (error.kind) {
        case Kind::timeout: return "The request timed out.";
        // A destination at a local or private address is one the app never connects to; the
        // detail goes to the log only.
        case Kind::not_public:
        case Kind::connect:
        case Kind::resolve: return "Could not connect to the server.";
        case Kind::too_many_redirects: return "too many HTTP redirects";
        default: return error.text;
    }
}

}  // namespace service
}  // namespace rure::webhooks
