// Calendar arithmetic on UTC instants and dates, and the local-calendar helpers that
// cross between UTC instants and the user's wall-clock time in an IANA time zone.
//
// Every conversion between instants and local time goes through this header, so that
// daylight-saving gaps and folds are resolved the same way everywhere:
//   - a wall-clock time that exists twice resolves to the earlier instant;
//   - a skipped wall-clock time moves forward by the length of the gap.
// All functions are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/core/time.hpp>

namespace date {
class time_zone;
}

namespace rure::core::calc {

using time::Date;
using time::UtcDateTime;

// to − from in seconds, with the fraction of a second; negative when `to` is earlier.
double seconds_between(UtcDateTime from, UtcDateTime to) noexcept;

// The instant moved by `seconds`, rounded half away from zero to whole microseconds
// (limited to ±2^62 µs). A non-finite amount or an unrepresentable result returns the
// instant unchanged.
UtcDateTime offset_by_seconds(UtcDateTime instant, double seconds) noexcept;

// The instant moved back by `seconds` (as offset_by_seconds with the negated amount),
// then not earlier than `lower` and never later than the instant.
UtcDateTime shift_back_clamped(UtcDateTime instant, UtcDateTime lower, double seconds) noexcept;

// min(max(a, b), upper): upper wins when a or b lies after it.
UtcDateTime clamp_time(UtcDateTime a, UtcDateTime b, UtcDateTime upper) noexcept;

}  // namespace rure::core::calc

namespace rure::core::calc::calendar {

namespace detail {
struct PosixTz;
}

// The same day `months` months away, clamped to the target month's last day
// (2024-01-31 + 1 → 2024-02-29). The input unchanged when the target year is out of range.
Date add_months(Date date, std::int32_t months) noexcept;

// Days of the month (28..31); 30 for a month outside 1..12 or a year out of range.
std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) noexcept;

// Wall-clock date and time without a zone.
struct LocalDateTime {
    Date date;
    std::uint32_t seconds_of_day = 0;  // 0..86,399
    std::uint32_t nanos = 0;           // 0..999,999,999

    friend constexpr auto operator<=>(const LocalDateTime&, const LocalDateTime&) = default;

    static LocalDateTime at(Date date, std::uint32_t hour, std::uint32_t minute = 0,
                            std::uint32_t second = 0, std::uint32_t nanos = 0) noexcept {
        return LocalDateTime{date, hour * 3600 + minute * 60 + second, nanos};
    }
    std::uint32_t hour() const noexcept { return seconds_of_day / 3600; }
    std::uint32_t minute() const noexcept { return seconds_of_day / 60 % 60; }
    std::uint32_t second() const noexcept { return seconds_of_day % 60; }
};

std::ostream& operator<<(std::ostream& os, const LocalDateTime& l);

// Unit of add_local and period kind of period_bounds.
enum class CalendarUnit : std::uint8_t { hour = 0, day = 1, week = 2, month = 3, year = 4 };

// An IANA time zone from the system zone database and the first weekday of a week
// (1 = Sunday … 7 = Saturday; any other value becomes 1). Cheap to copy; owns nothing.
class LocalCalendar {
public:
    // Zone of the system database (nullptr means UTC).
    explicit LocalCalendar(const date::time_zone* zone, std::uint8_t first_weekday = 1);
    // The calendar of a named zone ("Europe/Berlin"), or nothing when the zone is unknown.
    static std::optional<LocalCalendar> for_zone(std::string_view iana_name, std::uint8_t first_weekday = 1);
    // The calendar of the system's current zone; UTC when it cannot be determined.
    static LocalCalendar system(std::uint8_t first_weekday = 1);
    static LocalCalendar utc(std::uint8_t first_weekday = 1) noexcept;

    const date::time_zone* zone() const noexcept { return zone_; }
    // The zone's IANA name ("UTC" for the UTC calendar).
    std::string zone_name() const;
    std::uint8_t first_weekday() const noexcept { return first_weekday_; }

    // Total UTC offset (standard plus daylight saving) in force at an instant, in seconds.
    std::int64_t offset_at(UtcDateTime instant) const;

private:
    LocalCalendar() noexcept = default;
    const date::time_zone* zone_ = nullptr;
    // The zone's rule after its last listed transition (daylight saving beyond 2037).
    const detail::PosixTz* tail_ = nullptr;
    std::uint8_t first_weekday_ = 1;
};

// Local wall-clock time of an instant.
LocalDateTime to_local(const LocalCalendar& cal, UtcDateTime instant);
// The instant shown by a wall-clock time: the earlier one in a fold; in a gap the
// wall-clock time plus the gap's length (02:30 in a 02:00–03:00 gap → the instant shown as 03:30).
UtcDateTime from_local(const LocalCalendar& cal, const LocalDateTime& local);
// n units later (earlier for negative n). Hours count absolute time; days, weeks, months
// and years keep the local time of day and resolve through from_local.
UtcDateTime add_local(const LocalCalendar& cal, CalendarUnit unit, std::int32_t n, UtcDateTime instant);

struct PeriodBounds {
    UtcDateTime start;  // inclusive
    UtcDateTime end;    // exclusive
    friend constexpr bool operator==(const PeriodBounds&, const PeriodBounds&) = default;
};
// The hour, local day, week (from the calendar's first weekday), month or year holding the instant.
PeriodBounds period_bounds(const LocalCalendar& cal, CalendarUnit kind, UtcDateTime instant);
// Local midnight of the date `days` calendar days from the instant's local date, resolved by
// from_local. Stepping a midnight with add_local keeps its time of day, so after a midnight the
// clocks skip (shown as 01:00) it would stay at 01:00; this stays on midnights.
UtcDateTime local_day_start(const LocalCalendar& cal, UtcDateTime instant, std::int32_t days = 0);

std::uint32_t local_day_of_month(const LocalCalendar& cal, UtcDateTime instant);
std::uint32_t local_month_length(const LocalCalendar& cal, UtcDateTime instant);
// Signed whole local days from a to b, counting calendar days (a 23-hour day counts as one).
std::int64_t local_days_between(const LocalCalendar& cal, UtcDateTime a, UtcDateTime b);
bool same_local_day(const LocalCalendar& cal, UtcDateTime a, UtcDateTime b);
// 1 = Sunday … 7 = Saturday.
std::uint8_t local_weekday(const LocalCalendar& cal, UtcDateTime instant);

// The offset a zone puts in force at an instant, in seconds east of UTC.
struct OffsetChange {
    UtcDateTime at;
    std::int64_t offset_seconds = 0;
    friend constexpr bool operator==(const OffsetChange&, const OffsetChange&) = default;
};
// The zone's offsets over [from, until): the offset at `from`, then each instant before `until`
// at which the offset changes (a change of the zone's abbreviation alone is none), in order.
// Each listed instant lies before `until`, so a row for `until` itself can follow them.
std::vector<OffsetChange> offset_changes(const LocalCalendar& cal, UtcDateTime from, UtcDateTime until);

}  // namespace rure::core::calc::calendar
