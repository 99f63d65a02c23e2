// UTC instants, calendar dates and the store's timestamp text.
//
// Every date-time the application passes around is a `UtcDateTime`: a proleptic
// Gregorian instant in UTC with nanosecond precision, representable for the years
// -262143 to 262143. The app database keeps instants as fixed-width text
// ("2024-05-01 08:30:05.250"), written by `format_db_timestamp` and read back by
// `parse_db_timestamp`.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace rure::core::time {

inline constexpr std::int32_t kMinYear = -262143;
inline constexpr std::int32_t kMaxYear = 262143;
inline constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;
inline constexpr std::uint32_t kSecondsPerDay = 86'400;

// Days from 1970-01-01 to the given proleptic Gregorian date (negative before it).
// Pure arithmetic; month 1..12 and day 1..31 are assumed.
constexpr std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) noexcept {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<std::uint32_t>(y - era * 400);
    const std::uint32_t doy = (153 * (m + (m > 2 ? static_cast<std::uint32_t>(-3) : 9)) + 2) / 5 + d - 1;
    const std::uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A proleptic Gregorian calendar date (year, month 1..12, day 1..31).
struct Date {
    std::int32_t year = 1970;
    std::uint32_t month = 1;
    std::uint32_t day = 1;

    friend constexpr auto operator<=>(const Date&, const Date&) = default;

    // The date when it exists and its year lies in kMinYear..kMaxYear.
    static std::optional<Date> from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept;
    // The date `days` days after 1970-01-01, or nothing outside the year range.
    static std::optional<Date> from_days(std::int64_t days) noexcept;
    // Days since 1970-01-01 (negative before it).
    constexpr std::int64_t days_since_epoch() const noexcept { return days_from_civil(year, month, day); }
    // Weekday number: 1 = Sunday, 2 = Monday … 7 = Saturday.
    std::uint8_t weekday() const noexcept;
    // This date moved by a number of days, or nothing outside the year range.
    std::optional<Date> plus_days(std::int64_t days) const noexcept;
};

// An instant in UTC: whole seconds since 1970-01-01 00:00:00 UTC and a nanosecond part
// in 0..999,999,999. Always within kMinYear-01-01 00:00:00 .. kMaxYear-12-31 23:59:59.999999999.
// The default value is the Unix epoch.
class UtcDateTime {
public:
    constexpr UtcDateTime() noexcept = default;

    // Nothing when the instant lies outside the representable range or nanos > 999,999,999.
    static std::optional<UtcDateTime> from_unix(std::int64_t seconds, std::uint32_t nanos = 0) noexcept;
    // From milliseconds since the epoch (floor semantics for negative values).
    static std::optional<UtcDateTime> from_unix_millis(std::int64_t millis) noexcept;
    // From a date, seconds of the day (0..86,399) and nanoseconds.
    static std::optional<UtcDateTime> from_date_time(Date date, std::uint32_t seconds_of_day,
                                                     std::uint32_t nanos = 0) noexcept;
    // From calendar fields; nothing when a field is out of range.
    static std::optional<UtcDateTime> from_ymd_hms(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                   std::uint32_t hour, std::uint32_t minute,
                                                   std::uint32_t second, std::uint32_t nanos = 0) noexcept;
    // The system clock, read now.
    static UtcDateTime now() noexcept;
    // From a std::chrono system time point (always representable).
    template <class Duration>
    static UtcDateTime from_sys(std::chrono::sys_time<Duration> tp) noexcept {
        const auto ns = std::chrono::time_point_cast<std::chrono::nanoseconds>(tp).time_since_epoch().count();
        std::int64_t s = ns / kNanosPerSecond;
        std::int64_t r = ns % kNanosPerSecond;
        if (r < 0) {
            r += kNanosPerSecond;
            --s;
        }
        return UtcDateTime(s, static_cast<std::uint32_t>(r));
    }

    static UtcDateTime min() noexcept;
    static UtcDateTime max() noexcept;

    constexpr std::int64_t unix_seconds() const noexcept { return seconds_; }
    constexpr std::uint32_t nanos() const noexcept { return nanos_; }
    // Whole milliseconds since the epoch, rounded toward minus infinity.
    constexpr std::int64_t unix_millis() const noexcept {
        return seconds_ * 1000 + static_cast<std::int64_t>(nanos_ / 1'000'000);
    }
    // Nanoseconds since the epoch as a std::chrono time point; saturates outside
    // the range of 64-bit nanoseconds (about 1677..2262).
    std::chrono::sys_time<std::chrono::nanoseconds> to_sys() const noexcept;

    Date date() const noexcept;
    std::uint32_t seconds_of_day() const noexcept;

    // This instant moved by whole seconds and nanoseconds (nanos may be any value,
    // also negative); nothing when the result is not representable.
    std::optional<UtcDateTime> plus(std::int64_t seconds, std::int64_t nanos = 0) const noexcept;

    friend constexpr auto operator<=>(const UtcDateTime&, const UtcDateTime&) = default;

private:
    constexpr UtcDateTime(std::int64_t s, std::uint32_t n) noexcept : seconds_(s), nanos_(n) {}
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

// The store timestamp text "%Y-%m-%d %H:%M:%S%.3f": fixed width for the years 0..9999
// (23 characters), milliseconds cut (never rounded) from the nanoseconds. Years outside
// 0..9999 carry an explicit sign and at least four digits (+10000, -0001).
std::string format_db_timestamp(UtcDateTime instant);
// Writes the same text into a caller-provided buffer of at least 32 bytes and returns
// the number of bytes written; no allocation.
std::size_t format_db_timestamp_to(UtcDateTime instant, char* buffer) noexcept;

// Reads a stored time. Trims Unicode white space at both ends, then accepts, in order,
// "%Y-%m-%d %H:%M:%S%.3f", "%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S%.3f",
// "%Y-%m-%dT%H:%M:%S" (the fraction, when present, exactly three digits), then an
// RFC 3339 date-time with "Z" or a numeric offset. Nothing when no form matches.
std::optional<UtcDateTime> parse_db_timestamp(std::string_view text);

// An RFC 3339 date-time as other programs write it: date, "T", "t" or a space, time with an
// optional fraction (digits after the ninth ignored), then "Z", "z" or "±hh:mm"; converted to
// UTC. Nothing for any other text, surrounding white space included.
std::optional<UtcDateTime> parse_rfc3339(std::string_view text);

// The instant with everything below the millisecond dropped (floor); unchanged when the
// result would not be representable.
UtcDateTime truncate_to_millis(UtcDateTime instant) noexcept;

// Diagnostics and test output: the store text followed by the nanoseconds, "2024-05-01 08:30:05.250 (+123456 ns)".
std::ostream& operator<<(std::ostream& os, const UtcDateTime& t);
std::ostream& operator<<(std::ostream& os, const Date& d);

}  // namespace rure::core::time
