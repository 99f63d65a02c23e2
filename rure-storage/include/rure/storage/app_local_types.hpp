// Inputs of the writes of the app's own tables: webhook configurations and saved filters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// A webhook configuration to create, under the given id (the webhook service draws it first
// and keeps the webhook's secret under it), or a new one when the id is empty.
struct NewWebhook {
    std::string id;
    std::string name;
    std::string url;
    std::string events;  // comma-separated event names
    std::int32_t retry_attempts = 3;
    std::int32_t timeout = 30000;
    bool is_active = true;
};

// The time entries of a period as the webhook payloads sum them: the stored minutes of all of
// them, and those that may earn money (billable, or with frozen earnings) with just the fields
// their earnings depend on (project_id, client_id, duration, billable, is_running, the
// start_time of a running one, kg_invoice_ref, frozen_earnings).
struct PeriodFigures {
    std::int64_t minutes = 0;
    std::vector<TimeEntry> earning;
    bool operator==(const PeriodFigures&) const = default;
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
