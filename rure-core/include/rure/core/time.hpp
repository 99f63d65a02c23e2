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

#include <rerud/base/expected.hpp>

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

// True when the instant lies in the years 0001..9999 (UTC), the span of RFC 3339 text with
// its four-digit year. The readers of state.json times and backup header times refuse
// anything outside it: such a time could not be written back in a form they read.
bool in_rfc3339_years(UtcDateTime instant) noexcept;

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

// Why a date or date-time text was refused; `to_text` gives the message the web UI sees
// ("input is out of range", "premature end of input", …).
enum class TimeParseError : std::uint8_t {
    out_of_range,   // a field, the date or the offset does not exist ("input is out of range")
    impossible,     // "no possible date and time matching input"
    not_enough,     // "input is not enough for unique date and time"
    invalid,        // an unexpected character ("input contains invalid characters")
    too_short,      // the text ends early ("premature end of input")
    too_long,       // something follows the value ("trailing input")
    bad_format,     // "bad or unsupported format string"
};
std::string_view to_text(TimeParseError error) noexcept;

// Reads an RFC 3339 date-time in its relaxed form and converts it to UTC: the date (a year of
// up to four digits or a sign and digits, "-", month, "-", day; one or two digits each), one
// separator "T", "t" or a space, the time (hour ":" minute ":" second, one or two digits each,
// optionally a point and at least one digit: the first nine give the nanoseconds), then "Z",
// "z", "UTC" in any case, or a sign ("+", "-", U+2212), two hour digits, any run of ":" and
// white space, two minute digits (at most 59). White space may stand before every number,
// before each "-" and ":", after the seconds or fraction and after the offset. Days, hours and
// offsets that do not exist (30 February, hour 25, offsets of 24 hours or more) are refused,
// never moved to another day.
rerud::base::expected<UtcDateTime, TimeParseError> parse_rfc3339(std::string_view text);

// Reads a time of the application's own JSON files: RFC 3339 with a four-digit year and
// two-digit fields, "T", "t" or a space between date and time, and the zone "Z", "z", "UTC" in
// any case or a numeric offset (±hh:mm, ±hhmm), optionally after white space; white space may
// end the text. Nothing for any other text, nor for a time that an offset carries out of the
// years 0001..9999.
std::optional<UtcDateTime> parse_file_time(std::string_view text);

// Reads a calendar date written exactly "YYYY-MM-DD"; a day that does not exist is refused.
rerud::base::expected<Date, TimeParseError> parse_date(std::string_view text);

// RFC 3339 text of the instant in UTC: "YYYY-MM-DDTHH:MM:SS", a fraction of 3, 6 or 9 digits
// only when the instant has one (the fewest that hold it exactly), then "Z". Years outside
// 0..9999 carry an explicit sign and at least four digits.
std::string format_rfc3339(UtcDateTime instant);
// The same into a caller-provided buffer of at least 48 bytes; returns the bytes written.
std::size_t format_rfc3339_to(UtcDateTime instant, char* buffer) noexcept;
// "YYYY-MM-DD" (the year as format_rfc3339 writes it) into a buffer of at least 24 bytes.
std::size_t format_date_to(Date date, char* buffer) noexcept;

// The instant with everything below the millisecond dropped (floor); unchanged when the
// result would not be representable.
UtcDateTime truncate_to_millis(UtcDateTime instant) noexcept;

// Diagnostics and test output: the store text followed by the nanoseconds, "2024-05-01 08:30:05.250 (+123456 ns)".
std::ostream& operator<<(std::ostream& os, const UtcDateTime& t);
std::ostream& operator<<(std::ostream& os, const Date& d);

}  // namespace rure::core::time
