// Local time of the sentence intent: the user's calendar zone (given by the caller, so this
// library needs no time-zone database), the date-time values the AI tool answers with, the
// filling-in of start and end, and the date facts shown for confirmation.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace rerud::mcp::suite_time {

// The caller's calendar zone: its IANA name (named in the AI tool's instructions) and the
// total UTC offset in force at an instant (seconds since the epoch), e.g. from the app's
// LocalCalendar::offset_at.
struct SuiteZone {
    std::string name;
    std::function<std::int64_t(std::int64_t utc_seconds)> offset_at;

    // Central European time with its summer time (last Sundays of March and October at
    // 01:00 UTC), for callers without a calendar of the user's.
    static SuiteZone central_european();
};

// Days since 1970-01-01.
using Days = std::int64_t;
Days days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept;
struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
Civil civil_from_days(Days days) noexcept;
// 0 = Monday … 6 = Sunday.
unsigned weekday_from_days(Days days) noexcept;

// An instant and the UTC offset it is shown in.
struct OffsetDateTime {
    std::int64_t utc = 0;  // seconds since the epoch
    std::uint32_t nanos = 0;
    std::int32_t offset = 0;

    std::int64_t local_seconds() const noexcept { return utc + offset; }
    Days local_date() const noexcept;
    std::int64_t local_seconds_of_day() const noexcept;
    bool operator==(const OffsetDateTime&) const = default;
};

// Wall-clock time to an instant: in a fold the earlier instant, in a gap the wall-clock
// time plus the gap's length.
OffsetDateTime to_suite_time(const SuiteZone& zone, Days date, std::int64_t seconds_of_day, std::uint32_t nanos = 0);
// The current minute in the zone.
OffsetDateTime suite_now(const SuiteZone& zone, std::int64_t now_utc);
// The zone's local date of an instant.
Days suite_today(const SuiteZone& zone, std::int64_t now_utc);

// "%Y-%m-%dT%H:%M:%S%:z", e.g. 2026-03-12T09:00:00+01:00.
std::string format_rfc3339(const OffsetDateTime& value);
// RFC 3339 with an offset ("T", "t" or a blank between date and time; fractions allowed).
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);

// A full value, a date-only value, or nothing.
using DateValue = std::variant<std::monostate, OffsetDateTime, Days>;
DateValue parse_date_value(const SuiteZone& zone, std::string_view text, std::int64_t now_utc);

// The model's candidate as the answer reader handed it over.
struct CandidateView {
    const nlohmann::json& params;
    const std::vector<std::string>& assumed;
    std::optional<std::int64_t> durationMinutes;
};

// The date step of one candidate over its date-time keys (sorted): parses their texts, fills
// "start" and "end", turns every full value into its RFC 3339 text and extends `assumed`.
// False when a value is unreadable (the candidate is dropped).
bool run_date_step(const SuiteZone& zone, const std::vector<std::string>& date_time_keys,
                   const std::vector<std::string>& required, const CandidateView& candidate,
                   std::int64_t now_utc, nlohmann::json& params, std::vector<std::string>& assumed,
                   std::map<std::string, OffsetDateTime>& full_values);

struct DateFact {
    std::string id;
    std::string value;
    bool assumed = false;
};
// "day", "duration" and "start" when start and end share a local date; empty otherwise.
std::vector<DateFact> date_facts(const std::map<std::string, OffsetDateTime>& full_values,
                                 const CandidateView& candidate, const std::vector<std::string>& assumed,
                                 bool german);

// Local date and time of a value: "%d.%m.%Y, %H:%M" in German, "%Y-%m-%d %H:%M" otherwise.
std::string format_local(const OffsetDateTime& value, bool german);

}  // namespace rerud::mcp::suite_time
