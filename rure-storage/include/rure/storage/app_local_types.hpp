// Inputs of the writes of the app's own tables: webhook configurations and saved filters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <rure/storage/records.hpp>

namespace rure::storage {

// The values a save of an existing webhook configuration replaces.
struct WebhookUpdate {
    std::optional<std::string> name;
    std::optional<std::string> url;
    std::optional<std::string> events;  // comma-separated event names
    std::int32_t retry_attempts = 3;
    std::int32_t timeout = 30000;  // milliseconds
    bool is_active = true;
};

// A webhook configuration to create; it gets a new id.
struct NewWebhook {
    std::string name;
    std::string url;
    std::string events;  // comma-separated event names
    std::int32_t retry_attempts = 3;
    std::int32_t timeout = 30000;
    bool is_active = true;
};

// The report filter form ("name", "chip", "query", "clientId", "period").
struct SavedFilterInput {
    std::string name;
    std::string chip = "all";
    std::string query;
    std::optional<std::string> client_id;  // absent or empty: no client
    std::string period = "thisMonth";
};

// Retention of activity samples: 30 days.
inline constexpr std::int64_t kActivityRetentionSeconds = 2'592'000;
// A pending delivery is due this long after its creation.
inline constexpr std::int64_t kPendingDeliveryDueSeconds = 120;

}  // namespace rure::storage
