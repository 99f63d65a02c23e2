// The nine webhook events and the test whether a webhook's events text names one.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <rure/core/record.hpp>

namespace rure::core {

class WebhookEvent {
public:
    enum Value : std::uint8_t {
        time_entry_created = 0,
        time_entry_updated = 1,
        time_entry_deleted = 2,
        time_entry_started = 3,
        time_entry_stopped = 4,
        project_created = 5,
        project_updated = 6,
        client_created = 7,
        client_updated = 8,
    };

    constexpr WebhookEvent(Value v) noexcept : value_(v) {}  // NOLINT: implicit by design

    // The event whose name equals the text after trimming Unicode white space at both
    // ends (case-sensitive), or nothing.
    static std::optional<WebhookEvent> parse(std::string_view text);
    // The event of a code 0..8, or nothing.
    static std::optional<WebhookEvent> from_code(std::uint8_t code) noexcept;

    constexpr Value value() const noexcept { return value_; }
    constexpr std::uint8_t code() const noexcept { return static_cast<std::uint8_t>(value_); }
    // "time_entry_created", …
    std::string_view name() const noexcept;

    friend constexpr bool operator==(WebhookEvent, WebhookEvent) = default;

    static constexpr std::array<Value, 9> all() noexcept {
        return {time_entry_created, time_entry_updated, time_entry_deleted, time_entry_started,
                time_entry_stopped, project_created,    project_updated,    client_created,
                client_updated};
    }

private:
    Value value_;
};

// A webhook configuration's events text (absent counts as empty) names the event:
// pieces split at every comma with split_list, one piece equal to the name exactly.
// The record `WebhookConfig::subscribes_to` forwards here.
bool events_subscribe_to(std::optional<std::string_view> events, WebhookEvent event);

}  // namespace rure::core

namespace rure::core::record {

template <>
struct Describe<WebhookEvent> {
    static constexpr auto value = enumeration<WebhookEvent>(
        {"time_entry_created", "time_entry_updated", "time_entry_deleted", "time_entry_started", "time_entry_stopped",
         "project_created", "project_updated", "client_created", "client_updated"});
};

}  // namespace rure::core::record
