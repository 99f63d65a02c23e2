// The records of the app database's main tables as the whole application passes them
// around: clients, projects, time entries, activity samples, and an entry with its
// client and project. Plain values; copies share nothing. The store maps them to and
// from rows; the calculations read them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::core {

using time::UtcDateTime;

// How billed minutes are rounded to a whole number of increments. Stored as "up",
// "down" or "nearest".
enum class RoundingMode : std::uint8_t { up, down, nearest };
// Kind of a project budget. Stored as "hours" or "money".
enum class BudgetType : std::uint8_t { hours, money };
// Period of a project budget. Stored as "monthly" or "total".
enum class BudgetPeriod : std::uint8_t { monthly, total };

std::string_view to_text(RoundingMode mode) noexcept;
std::string_view to_text(BudgetType type) noexcept;
std::string_view to_text(BudgetPeriod period) noexcept;
// The value of a stored text, compared exactly; nothing for any other text.
std::optional<RoundingMode> rounding_mode_from_text(std::string_view text) noexcept;
std::optional<BudgetType> budget_type_from_text(std::string_view text) noexcept;
std::optional<BudgetPeriod> budget_period_from_text(std::string_view text) noexcept;

// Texts of time or enumeration columns that could not be read when the row was loaded,
// keyed by column name; the row writer stores such a text back unchanged while its field
// is still absent. A caller that clears such a field on purpose erases its key as well.
// Calculations ignore it.
using UnreadColumns = std::map<std::string, std::string>;

// One row of `client`.
struct Client {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> color;
    std::optional<std::string> currency_code;
    double hourly_rate = 0.0;
    bool is_active = true;
    std::optional<std::string> kg_org_id;
    std::int32_t rounding_increment_minutes = 0;  // 0 or less: no increment of its own
    std::optional<RoundingMode> rounding_mode;
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> updated_at;
    UnreadColumns unread;

    bool operator==(const Client&) const = default;
};

// One row of `project`.
struct Project {
    std::string id;
    std::optional<std::string> client_id;
    std::optional<std::string> name;
    std::optional<std::string> project_description;
    double hourly_rate = 0.0;
    bool billable_default = true;
    bool is_active = true;
    std::optional<std::string> kg_engagement_id;
    std::int32_t rounding_increment_minutes = 0;
    std::optional<RoundingMode> rounding_mode;
    std::optional<BudgetType> budget_type;
    double budget_amount = 0.0;
    std::optional<BudgetPeriod> budget_period;
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> updated_at;
    UnreadColumns unread;

    bool operator==(const Project&) const = default;
};

// One row of `time_entry`.
struct TimeEntry {
    std::string id;
    std::optional<std::string> client_id;
    std::optional<std::string> project_id;
    std::optional<std::string> entry_description;
    std::optional<std::string> notes;
    std::optional<UtcDateTime> start_time;
    std::optional<UtcDateTime> end_time;  // absent while the timer runs
    std::int32_t duration = 0;            // whole minutes as stored
    bool is_running = false;
    bool is_manual = false;
    bool billable = true;
    std::optional<std::string> kg_invoice_ref;  // present and not empty: invoiced
    std::optional<double> frozen_earnings;
    std::optional<UtcDateTime> last_heartbeat;
    std::optional<UtcDateTime> created_at;
    std::optional<UtcDateTime> updated_at;
    UnreadColumns unread;

    bool operator==(const TimeEntry&) const = default;

    // Present and not empty.
    bool is_invoiced() const noexcept { return kg_invoice_ref && !kg_invoice_ref->empty(); }
};

// A time entry with its client and project when they exist.
struct EntryWithRelations {
    TimeEntry entry;
    std::optional<Client> client;
    std::optional<Project> project;

    bool operator==(const EntryWithRelations&) const = default;
};

// One row of `activity_sample`: which application was in front at an instant.
struct ActivitySample {
    std::int64_t id = 0;
    std::optional<std::string> app_bundle_id;
    std::optional<std::string> app_name;
    std::optional<UtcDateTime> timestamp;
    std::optional<std::string> window_title;

    bool operator==(const ActivitySample&) const = default;
};

}  // namespace rure::core

namespace rure::core::record {

template <>
struct Describe<RoundingMode> {
    static constexpr auto value = enumeration<RoundingMode>({"up", "down", "nearest"});
};
template <>
struct Describe<BudgetType> {
    static constexpr auto value = enumeration<BudgetType>({"hours", "money"});
};
template <>
struct Describe<BudgetPeriod> {
    static constexpr auto value = enumeration<BudgetPeriod>({"monthly", "total"});
};

}  // namespace rure::core::record
