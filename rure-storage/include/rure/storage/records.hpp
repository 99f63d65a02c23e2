// Records of the store beside the core ones (rure/core/model.hpp): webhook configurations
// and deliveries, saved filters, and what entry and catalog writes hand to the webhooks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <rure/core/model.hpp>
#include <rure/core/webhook_event.hpp>

namespace rure::storage {

using core::ActivitySample;
using core::BudgetPeriod;
using core::BudgetType;
using core::Client;
using core::EntryWithRelations;
using core::Project;
using core::RoundingMode;
using core::TimeEntry;
using core::UnreadColumns;
using core::UtcDateTime;
using core::WebhookEvent;

// One row of `webhook_config`. The secret has no column: it lives in the desktop credential
// store, is absent when read from the table and never written by the row writer.
struct WebhookConfig {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::optional<std::string> events;  // comma-separated event names
    std::optional<std::string> secret;
    bool is_active = true;
    std::int32_t retry_attempts = 3;
    std::int32_t timeout = 30000;  // milliseconds
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> updated_at;
    UnreadColumns unread;

    bool operator==(const WebhookConfig&) const = default;

    // True when one comma-separated piece of `events`, trimmed, is the event's name.
    bool listens_to(WebhookEvent event) const;
};

enum class DeliveryStatus : std::uint8_t { pending, delivered, retrying, failed };
std::string_view to_text(DeliveryStatus status) noexcept;
std::optional<DeliveryStatus> delivery_status_from_text(std::string_view text) noexcept;

// One row of `webhook_delivery`.
struct WebhookDelivery {
    std::string id;
    std::optional<std::string> webhook_id;
    std::optional<std::string> event;
    std::optional<std::string> payload;
    std::optional<std::string> response_body;
    std::optional<std::int32_t> response_code;
    std::optional<DeliveryStatus> status;
    std::int32_t attempts = 0;
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> last_attempt_at;
    std::optional<UtcDateTime> next_retry_at;
    UnreadColumns unread;

    bool operator==(const WebhookDelivery&) const = default;
};

// One row of `saved_filter`.
struct SavedFilter {
    std::string id;
    std::string name;
    std::string chip = "all";
    std::string query;
    std::optional<std::string> client_id;
    std::string period = "thisMonth";
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> updated_at;
    UnreadColumns unread;

    bool operator==(const SavedFilter&) const = default;
};

// Payloads a write hands to the webhook service.
struct ClientChange {  // a client with its previous name, colour and hourly rate
    Client client;
    std::optional<std::string> previous_name;
    std::optional<std::string> previous_color;
    double previous_hourly_rate = 0.0;
    bool operator==(const ClientChange&) const = default;
};
struct ProjectWithClient {
    Project project;
    std::optional<Client> client;
    bool operator==(const ProjectWithClient&) const = default;
};
struct ProjectChange {  // a project with its client and its previous name, description and rate
    Project project;
    std::optional<Client> client;
    std::optional<std::string> previous_name;
    std::optional<std::string> previous_description;
    double previous_hourly_rate = 0.0;
    bool operator==(const ProjectChange&) const = default;
};
using WebhookPayload = std::variant<EntryWithRelations, Client, ClientChange, ProjectWithClient, ProjectChange>;

// One element returned by a store write: what to deliver and the event it raises.
struct WebhookTrigger {
    WebhookPayload payload;
    WebhookEvent event = WebhookEvent::time_entry_updated;
    bool operator==(const WebhookTrigger&) const = default;
};

}  // namespace rure::storage

namespace rure::core::record {

template <>
struct Describe<storage::DeliveryStatus> {
    static constexpr auto value =
        enumeration<storage::DeliveryStatus>({"pending", "delivered", "retrying", "failed"});
};

}  // namespace rure::core::record
