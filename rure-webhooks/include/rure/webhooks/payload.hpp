// Webhook payloads: the JSON text each request carries, naming the event, the moment the
// payload was built and the record it is about. The trigger builds one per subscribed webhook
// and stores it with the delivery; every attempt sends the stored text unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <rure/core/model.hpp>
#include <rure/core/webhook_event.hpp>
#include <rure/webhooks/json.hpp>

namespace rure::webhooks {

using core::Client;
using core::Project;
using core::TimeEntry;
using core::UtcDateTime;
using core::WebhookEvent;

// A project after an update, with the name, description and hourly rate it had before.
struct ProjectUpdate {
    Project project;
    std::string previous_name;
    std::string previous_description;
    double previous_hourly_rate = 0.0;
};

// A client after an update, with the name, hourly rate and colour it had before.
struct ClientUpdate {
    Client client;
    std::string previous_name;
    double previous_hourly_rate = 0.0;
    std::string previous_color;
};

// Any JSON value, used as the payload's data unchanged.
struct RawData {
    payload::Json value;
};

// The record a payload is about. The caller picks the event; nothing checks that they agree.
using WebhookData = std::variant<TimeEntry, Project, ProjectUpdate, Client, ClientUpdate, RawData>;

// What the app computes for one entry: the figures are carried unchanged.
struct EntryAmounts {
    std::string currency_code;
    double hourly_rate = 0.0;
    double earnings = 0.0;
    std::int64_t billed_minutes = 0;
    double billed_earnings = 0.0;
};

// Hours worked and money earned in the calendar month of an instant.
struct MonthTotals {
    double hours = 0.0;
    double earned = 0.0;
};

// What the payload builder asks the app about related records and money. Every answer has a
// fallback (none, 0) instead of an error, so a lookup never fails a payload. Called
// synchronously on the thread that builds the payload.
class PayloadContext {
public:
    virtual ~PayloadContext() = default;
    virtual std::optional<Client> client(std::string_view id) = 0;
    virtual std::optional<Project> project(std::string_view id) = 0;
    // The stored minutes of all the project's entries (0 when the lookup failed).
    virtual std::int64_t project_total_minutes(std::string_view project_id) = 0;
    virtual EntryAmounts entry_amounts(const TimeEntry& entry, UtcDateTime payload_time) = 0;
    // ((0, 0) when the lookup failed).
    virtual MonthTotals month_totals(UtcDateTime payload_time) = 0;
    // Between these two the answers may come from the figures as they stood when the first
    // question was asked: the trigger holds them while it builds the payloads of one change,
    // which describe one moment. Holds nest; by default nothing is held.
    virtual void hold_figures() {}
    virtual void release_figures() {}
};

namespace payload {

// RFC 3339 in UTC with whole seconds: "2025-03-07T14:05:09Z" (the fraction dropped).
std::string timestamp_text(UtcDateTime instant);

// The payload {"data", "event", "timestamp"} in the pretty layout. Never fails: a float that
// is not finite anywhere in an entity, or a writer failure, logs an error and gives "{}".
std::string build(WebhookEvent event, const WebhookData& data, PayloadContext& context, UtcDateTime payload_time);

// The test delivery's payload, compact: {"event":"test","message":"Test webhook delivery from
// Rure","timestamp":<seconds since 1970 with up to six decimals>}.
std::string test_payload(UtcDateTime now);

// The "timestamp" string of a payload text; nothing for invalid JSON, a value other than an
// object, or a timestamp that is missing or not a string (test payloads carry a number).
std::optional<std::string> payload_timestamp(std::string_view payload);

}  // namespace payload
}  // namespace rure::webhooks
