#include <rure/core/time.hpp>

#include <rure/core/text.hpp>

#include "detail/db_timestamp.hpp"
#include "detail/rfc3339.hpp"

#include <array>
#include <cstring>
#include <ostream>
#include <limits>

namespace rure::core::time {
namespace {

constexpr std::int64_t kMinDays = days_from_civil(kMinYear, 1, 1);
constexpr std::int64_t kMaxDays = days_from_civil(kMaxYear, 12, 31);
constexpr std::int64_t kMinSeconds = kMinDays * kSecondsPerDay;
constexpr std::int64_t kMaxSeconds = kMaxDays * kSecondsPerDay + (kSecondsPerDay - 1);

constexpr bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr std::uint32_t month_days(std::int64_t y, std::uint32_t m) noexcept {
    constexpr std::uint32_t table[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : table[m - 1];
}

struct Civil {
    std::int64_t y;
    std::uint32_t m;
    std::uint32_t d;
};

constexpr Civil civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<std::uint32_t>(z - era * 146097);
    const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::uint32_t mp = (5 * doy + 2) / 153;
    const std::uint32_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::uint32_t m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

inline void put2(char* p, std::uint32_t v) noexcept {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// ---- reading ----

using Error = TimeParseError;
using detail::Rfc3339Form;

// A walk over a date or time text; each step reports why it failed.
class Scanner {
public:
    explicit Scanner(std::string_view s) noexcept : s_(s) {}
    bool done() const noexcept { return i_ >= s_.size(); }
    bool peek(char c) const noexcept { return i_ < s_.size() && s_[i_] == c; }
    bool peek_digit() const noexcept { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
    std::string_view rest() const noexcept { return s_.substr(i_); }
    void skip(std::size_t n) noexcept { i_ += n; }

    // Unicode white space.
    void skip_space() noexcept {
        while (i_ < s_.size()) {
            std::size_t next = i_;
            if (!text::is_white_space(text::next_code_point(s_, next))) return;
            i_ = next;
        }
    }
    // `c` itself: premature end when the text ends, an invalid character otherwise.
    std::optional<Error> literal(char c) noexcept {
        if (done()) return Error::too_short;
        if (s_[i_] != c) return Error::invalid;
        ++i_;
        return std::nullopt;
    }
    // At least `min` and at most `max` decimal digits.
    std::optional<Error> number(std::size_t min, std::size_t max, std::int64_t& out) noexcept {
        std::size_t n = 0;
        std::int64_t v = 0;
        while (n < max && peek_digit()) {
            if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return Error::out_of_range;
            v = v * 10 + (s_[i_] - '0');
            ++i_;
            ++n;
        }
        if (n < min) return done() ? Error::too_short : Error::invalid;
        out = v;
        return std::nullopt;
    }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

struct Fields {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::uint32_t nanos = 0;
};

// Fields outside their ranges are refused as they are read.
std::optional<Error> in_range(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept {
    return v < lo || v > hi ? std::optional<Error>(Error::out_of_range) : std::nullopt;
}

#define RURE_TIME_TRY(expr)                     \
    do {                                        \
        if (auto e_ = (expr)) return *e_;       \
    } while (0)

// The year: four digits, or (`signed_year`) a sign followed by digits; the relaxed form also
// takes one to four digits.
std::optional<Error> read_year(Scanner& c, bool signed_year, bool relaxed, std::int64_t& year) {
    if (signed_year && (c.peek('+') || c.peek('-'))) {
        const bool negative = c.peek('-');
        c.skip(1);
        RURE_TIME_TRY(c.number(relaxed ? 1 : 4, relaxed ? 19 : 7, year));
        if (negative) year = -year;
        return std::nullopt;
    }
    return c.number(relaxed ? 1 : 4, 4, year);
}

std::optional<Error> read_date(Scanner& c, Fields& f, bool signed_year, bool relaxed) {
    const std::size_t min = relaxed ? 1 : 2;
    if (relaxed) c.skip_space();
    RURE_TIME_TRY(read_year(c, signed_year, relaxed, f.year));
    if (relaxed) c.skip_space();
    RURE_TIME_TRY(c.literal('-'));
    if (relaxed) c.skip_space();
    RURE_TIME_TRY(c.number(min, 2, f.month));
    RURE_TIME_TRY(in_range(f.month, 1, 12));
    if (relaxed) c.skip_space();
    RURE_TIME_TRY(c.literal('-'));
    if (relaxed) c.skip_space();
    RURE_TIME_TRY(c.number(min, 2, f.day));
    return in_range(f.day, 1, 31);
}

std::optional<Error> read_clock(Scanner& c, Fields& f, bool relaxed) {
    const std::size_t min = relaxed ? 1 : 2;
    std::int64_t* parts[3] = {&f.hour, &f.minute, &f.second};
    const std::int64_t limits[3] = {23, 59, 59};
    for (int k = 0; k < 3; ++k) {
        if (k > 0) {
            if (relaxed) c.skip_space();
            RURE_TIME_TRY(c.literal(':'));
        }
        if (relaxed) c.skip_space();
        RURE_TIME_TRY(c.number(min, 2, *parts[k]));
        RURE_TIME_TRY(in_range(*parts[k], 0, limits[k]));
    }
    return std::nullopt;
}

// A point and at least one digit; the first nine digits give the nanoseconds.
std::optional<Error> read_fraction(Scanner& c, Fields& f) {
    if (!c.peek('.')) return std::nullopt;
    c.skip(1);
    if (!c.peek_digit()) return c.done() ? Error::too_short : Error::invalid;
    std::uint32_t ns = 0;
    int count = 0;
    while (c.peek_digit()) {
        if (count < 9) ns = ns * 10 + static_cast<std::uint32_t>(c.rest()[0] - '0');
        ++count;
        c.skip(1);
    }
    for (int k = count; k < 9; ++k) ns *= 10;
    f.nanos = ns;
    return std::nullopt;
}

// Two digits of an offset: premature end when fewer than two characters are left.
std::optional<Error> offset_digits(Scanner& c, std::int64_t& out) {
    const std::string_view r = c.rest();
    if (r.size() < 2) return Error::too_short;
    if (r[0] < '0' || r[0] > '9' || r[1] < '0' || r[1] > '9') return Error::invalid;
    out = (r[0] - '0') * 10 + (r[1] - '0');
    c.skip(2);
    return std::nullopt;
}

// The zone: "Z", "z", "UTC" (any case, not in the store form) or a signed offset, in seconds east.
std::optional<Error> read_zone(Scanner& c, Rfc3339Form form, std::int64_t& offset) {
    offset = 0;
    const std::string_view r = c.rest();
    if (r.empty()) return Error::too_short;
    if (r[0] == 'Z' || r[0] == 'z') {
        c.skip(1);
        return std::nullopt;
    }
    if (form != Rfc3339Form::store && (r[0] == 'U' || r[0] == 'u')) {
        if (r.size() < 3 || (r[1] | 0x20) != 't' || (r[2] | 0x20) != 'c') return Error::invalid;
        c.skip(3);
        return std::nullopt;
    }
    constexpr std::string_view kMinusSign = "\u2212";
    int sign = 1;
    if (r[0] == '+' || r[0] == '-') {
        sign = r[0] == '-' ? -1 : 1;
        c.skip(1);
    } else if (form == Rfc3339Form::relaxed && r.substr(0, kMinusSign.size()) == kMinusSign) {
        sign = -1;
        c.skip(kMinusSign.size());
    } else {
        return Error::invalid;
    }
    std::int64_t hours = 0, minutes = 0;
    RURE_TIME_TRY(offset_digits(c, hours));
    if (form == Rfc3339Form::relaxed) {
        // Any run of colons and white space.
        for (;;) {
            if (c.peek(':')) {
                c.skip(1);
                continue;
            }
            const std::string_view before = c.rest();
            c.skip_space();
            if (c.rest().size() == before.size()) break;
        }
    } else if (!c.peek(':') && form == Rfc3339Form::store) {
        return Error::invalid;
    } else if (c.peek(':')) {
        c.skip(1);
    }
    if (c.rest().size() >= 2 && c.rest()[0] >= '6' && c.rest()[0] <= '9' && c.rest()[1] >= '0' &&
        c.rest()[1] <= '9') {
        return Error::out_of_range;
    }
    RURE_TIME_TRY(offset_digits(c, minutes));
    offset = sign * (hours * 3600 + minutes * 60);
    return std::nullopt;
}

rerud::base::expected<UtcDateTime, Error> build(const Fields& f, std::int64_t offset_seconds) {
    using rerud::base::unexpected;
    if (offset_seconds <= -static_cast<std::int64_t>(kSecondsPerDay) ||
        offset_seconds >= static_cast<std::int64_t>(kSecondsPerDay)) {
        return unexpected(Error::out_of_range);
    }
    if (f.year < kMinYear || f.year > kMaxYear || f.day > month_days(f.year, static_cast<std::uint32_t>(f.month))) {
        return unexpected(Error::out_of_range);
    }
    const std::int64_t days = days_from_civil(f.year, static_cast<std::uint32_t>(f.month),
                                              static_cast<std::uint32_t>(f.day));
    const std::int64_t secs = days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second - offset_seconds;
    if (auto t = UtcDateTime::from_unix(secs, f.nanos)) return *t;
    return unexpected(Error::out_of_range);
}

// "%Y-%m-%d{sep}%H:%M:%S%.3f" with the fraction optional.
std::optional<UtcDateTime> parse_fixed(std::string_view s, char sep) {
    Scanner c(s);
    Fields f;
    if (read_date(c, f, true, false) || c.literal(sep) || read_clock(c, f, false)) return std::nullopt;
    if (c.peek('.')) {
        c.skip(1);
        std::int64_t ms = 0;
        if (c.number(3, 3, ms)) return std::nullopt;
        f.nanos = static_cast<std::uint32_t>(ms) * 1'000'000;
    }
    if (!c.done()) return std::nullopt;
    const auto t = build(f, 0);
    return t ? std::optional<UtcDateTime>(*t) : std::nullopt;
}

void put_year(char*& p, std::int32_t year) noexcept {
    if (year >= 0 && year <= 9999) {
        const auto y = static_cast<std::uint32_t>(year);
        put2(p, y / 100);
        put2(p + 2, y % 100);
        p += 4;
        return;
    }
    *p++ = year < 0 ? '-' : '+';
    std::uint32_t y = year < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(year))
                               : static_cast<std::uint32_t>(year);
    char tmp[12];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + y % 10);
        y /= 10;
    } while (y != 0);
    while (n < 4) tmp[n++] = '0';
    while (n > 0) *p++ = tmp[--n];
}

// "YYYY-MM-DD" and returns the end.
char* put_date(char* p, Date d) noexcept {
    put_year(p, d.year);
    *p++ = '-';
    put2(p, d.month);
    p[2] = '-';
    put2(p + 3, d.day);
    return p + 5;
}

// "HH:MM:SS" and returns the end.
char* put_clock(char* p, std::uint32_t sod) noexcept {
    put2(p, sod / 3600);
    p[2] = ':';
    put2(p + 3, sod / 60 % 60);
    p[5] = ':';
    put2(p + 6, sod % 60);
    return p + 8;
}

}  // namespace

// ---- Date ----

std::optional<Date> Date::from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept {
    if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > month_days(year, month))
        return std::nullopt;
    return Date{year, month, day};
}

std::optional<Date> Date::from_days(std::int64_t days) noexcept {
    if (days < kMinDays || days > kMaxDays) return std::nullopt;
    const Civil c = civil_from_days(days);
    return Date{static_cast<std::int32_t>(c.y), c.m, c.d};
}

std::uint8_t Date::weekday() const noexcept {
    // 1970-01-01 was a Thursday (5 in 1 = Sunday numbering).
    const std::int64_t z = days_since_epoch();
    const std::int64_t w = ((z % 7) + 7 + 4) % 7;  // 0 = Sunday
    return static_cast<std::uint8_t>(w + 1);
}

std::optional<Date> Date::plus_days(std::int64_t days) const noexcept {
    std::int64_t z = 0;
    if (__builtin_add_overflow(days_since_epoch(), days, &z)) return std::nullopt;
    return from_days(z);
}

// ---- UtcDateTime ----

std::optional<UtcDateTime> UtcDateTime::from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept {
    if (nanos >= kNanosPerSecond || seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
    return UtcDateTime(seconds, nanos);
}

std::optional<UtcDateTime> UtcDateTime::from_unix_millis(std::int64_t millis) noexcept {
    const std::int64_t s = floor_div(millis, 1000);
    const auto ms = static_cast<std::uint32_t>(millis - s * 1000);
    return from_unix(s, ms * 1'000'000);
}

std::optional<UtcDateTime> UtcDateTime::from_date_time(Date date, std::uint32_t seconds_of_day,
                                                       std::uint32_t nanos) noexcept {
    if (seconds_of_day >= kSecondsPerDay) return std::nullopt;
    if (!Date::from_ymd(date.year, date.month, date.day)) return std::nullopt;
    return from_unix(date.days_since_epoch() * kSecondsPerDay + seconds_of_day, nanos);
}

std::optional<UtcDateTime> UtcDateTime::from_ymd_hms(std::int32_t year, std::uint32_t month, std::uint32_t day,
                                                     std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                                     std::uint32_t nanos) noexcept {
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const auto date = Date::from_ymd(year, month, day);
    if (!date) return std::nullopt;
    return from_date_time(*date, hour * 3600 + minute * 60 + second, nanos);
}

UtcDateTime UtcDateTime::now() noexcept { return from_sys(std::chrono::system_clock::now()); }

UtcDateTime UtcDateTime::min() noexcept { return UtcDateTime(kMinSeconds, 0); }
UtcDateTime UtcDateTime::max() noexcept { return UtcDateTime(kMaxSeconds, kNanosPerSecond - 1); }

std::chrono::sys_time<std::chrono::nanoseconds> UtcDateTime::to_sys() const noexcept {
    using std::chrono::nanoseconds;
    std::int64_t ns = 0;
    if (__builtin_mul_overflow(seconds_, static_cast<std::int64_t>(kNanosPerSecond), &ns) ||
        __builtin_add_overflow(ns, static_cast<std::int64_t>(nanos_), &ns)) {
        ns = seconds_ < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    }
    return std::chrono::sys_time<nanoseconds>(nanoseconds(ns));
}

Date UtcDateTime::date() const noexcept {
    const Civil c = civil_from_days(floor_div(seconds_, kSecondsPerDay));
    return Date{static_cast<std::int32_t>(c.y), c.m, c.d};
}

std::uint32_t UtcDateTime::seconds_of_day() const noexcept {
    return static_cast<std::uint32_t>(seconds_ - floor_div(seconds_, kSecondsPerDay) * kSecondsPerDay);
}

std::optional<UtcDateTime> UtcDateTime::plus(std::int64_t seconds, std::int64_t nanos) const noexcept {
    const std::int64_t carry = floor_div(nanos, kNanosPerSecond);
    std::int64_t n = nanos - carry * kNanosPerSecond + nanos_;  // 0 .. 2e9-2
    std::int64_t s = 0;
    if (__builtin_add_overflow(seconds_, seconds, &s) || __builtin_add_overflow(s, carry, &s)) return std::nullopt;
    if (n >= kNanosPerSecond) {
        n -= kNanosPerSecond;
        if (__builtin_add_overflow(s, 1, &s)) return std::nullopt;
    }
    return from_unix(s, static_cast<std::uint32_t>(n));
}

bool in_rfc3339_years(UtcDateTime instant) noexcept {
    const std::int32_t year = instant.date().year;
    return year >= 1 && year <= 9999;
}

// ---- store text ----

std::size_t format_db_timestamp_to(UtcDateTime instant, char* buffer) noexcept {
    char* p = put_date(buffer, instant.date());
    *p++ = ' ';
    p = put_clock(p, instant.seconds_of_day());
    *p++ = '.';
    const std::uint32_t ms = instant.nanos() / 1'000'000;
    *p++ = static_cast<char>('0' + ms / 100);
    put2(p, ms % 100);
    p += 2;
    return static_cast<std::size_t>(p - buffer);
}

std::string format_db_timestamp(UtcDateTime instant) {
    char buf[32];
    const std::size_t n = format_db_timestamp_to(instant, buf);
    return std::string(buf, n);
}

std::optional<UtcDateTime> parse_db_timestamp(std::string_view text) {
    if (auto t = detail::read_written_db_timestamp(text)) return t;
    return detail::read_any_db_timestamp(text);
}

std::string_view to_text(TimeParseError error) noexcept {
    switch (error) {
        case TimeParseError::out_of_range: return "input is out of range";
        case TimeParseError::impossible: return "no possible date and time matching input";
        case TimeParseError::not_enough: return "input is not enough for unique date and time";
        case TimeParseError::invalid: return "input contains invalid characters";
        case TimeParseError::too_short: return "premature end of input";
        case TimeParseError::too_long: return "trailing input";
        case TimeParseError::bad_format: return "bad or unsupported format string";
    }
    return "input contains invalid characters";
}

rerud::base::expected<UtcDateTime, TimeParseError> parse_rfc3339(std::string_view text) {
    return detail::read_rfc3339(text, Rfc3339Form::relaxed);
}

std::optional<UtcDateTime> parse_file_time(std::string_view text) {
    const auto t = detail::read_rfc3339(text, Rfc3339Form::state);
    if (!t || !in_rfc3339_years(*t)) return std::nullopt;
    return *t;
}

rerud::base::expected<Date, TimeParseError> parse_date(std::string_view text) {
    using rerud::base::unexpected;
    Scanner c(text);
    Fields f;
    if (const auto e = read_date(c, f, false, false)) return unexpected(*e);
    if (!c.done()) return unexpected(Error::too_long);
    if (const auto d = Date::from_ymd(static_cast<std::int32_t>(f.year), static_cast<std::uint32_t>(f.month),
                                      static_cast<std::uint32_t>(f.day))) {
        return *d;
    }
    return unexpected(Error::out_of_range);
}

std::size_t format_rfc3339_to(UtcDateTime instant, char* buffer) noexcept {
    char* p = put_date(buffer, instant.date());
    *p++ = 'T';
    p = put_clock(p, instant.seconds_of_day());
    if (std::uint32_t ns = instant.nanos(); ns != 0) {
        int digits = 9;
        if (ns % 1'000'000 == 0) {
            ns /= 1'000'000;
            digits = 3;
        } else if (ns % 1'000 == 0) {
            ns /= 1'000;
            digits = 6;
        }
        *p++ = '.';
        for (int k = digits - 1; k >= 0; --k) {
            p[k] = static_cast<char>('0' + ns % 10);
            ns /= 10;
        }
        p += digits;
    }
    *p++ = 'Z';
    return static_cast<std::size_t>(p - buffer);
}

std::string format_rfc3339(UtcDateTime instant) {
    char buf[48];
    return std::string(buf, format_rfc3339_to(instant, buf));
}

std::size_t format_date_to(Date date, char* buffer) noexcept {
    return static_cast<std::size_t>(put_date(buffer, date) - buffer);
}


UtcDateTime truncate_to_millis(UtcDateTime instant) noexcept {
    const std::int64_t m = instant.unix_seconds() * 1000 + static_cast<std::int64_t>(instant.nanos() / 1'000'000);
    if (auto t = UtcDateTime::from_unix_millis(m)) return *t;
    return instant;
}

std::ostream& operator<<(std::ostream& os, const UtcDateTime& t) {
    os << format_db_timestamp(t);
    if (const std::uint32_t sub = t.nanos() % 1'000'000; sub != 0) os << " (+" << sub << " ns)";
    return os;
}

std::ostream& operator<<(std::ostream& os, const Date& d) {
    return os << d.year << '-' << d.month << '-' << d.day;
}

}  // namespace rure::core::time

namespace rure::core::detail {

rerud::base::expected<time::UtcDateTime, time::TimeParseError> read_rfc3339(std::string_view s, Rfc3339Form form) {
    using namespace time;
    using rerud::base::unexpected;
    const bool relaxed = form == Rfc3339Form::relaxed;
    Scanner c(form == Rfc3339Form::state ? text::trim_end(s) : s);
    Fields f;
    if (const auto e = read_date(c, f, relaxed, relaxed)) return unexpected(*e);
    if (c.done()) return unexpected(Error::too_short);
    if (!(c.peek('T') || c.peek('t') || c.peek(' '))) return unexpected(Error::invalid);
    c.skip(1);
    if (const auto e = read_clock(c, f, relaxed)) return unexpected(*e);
    if (const auto e = read_fraction(c, f)) return unexpected(*e);
    if (form != Rfc3339Form::store) c.skip_space();
    std::int64_t offset = 0;
    if (const auto e = read_zone(c, form, offset)) return unexpected(*e);
    if (relaxed) c.skip_space();
    if (!c.done()) return unexpected(Error::too_long);
    return build(f, offset);
}

namespace {

// The `count` decimal digits at `p` as a number; -1 when any of them is not a digit.
int written_digits(const char* p, int count) noexcept {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<time::UtcDateTime> read_written_db_timestamp(std::string_view s) noexcept {
    if (s.size() != 23 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':' ||
        s[19] != '.') {
        return std::nullopt;
    }
    const char* p = s.data();
    const int year = written_digits(p, 4);
    const int month = written_digits(p + 5, 2);
    const int day = written_digits(p + 8, 2);
    const int hour = written_digits(p + 11, 2);
    const int minute = written_digits(p + 14, 2);
    const int second = written_digits(p + 17, 2);
    const int millis = written_digits(p + 20, 3);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || millis < 0) {
        return std::nullopt;
    }
    const auto m = static_cast<std::uint32_t>(month);
    const auto d = static_cast<std::uint32_t>(day);
    if (d > time::month_days(year, m)) return std::nullopt;
    const std::int64_t seconds =
        time::days_from_civil(year, m, d) * time::kSecondsPerDay + hour * 3600 + minute * 60 + second;
    return time::UtcDateTime::from_unix(seconds, static_cast<std::uint32_t>(millis) * 1'000'000);
}

std::optional<time::UtcDateTime> read_any_db_timestamp(std::string_view text) {
    const std::string_view s = text::trim(text);
    if (s.empty()) return std::nullopt;
    if (auto t = time::parse_fixed(s, ' ')) return t;
    if (auto t = time::parse_fixed(s, 'T')) return t;
    const auto t = read_rfc3339(s, Rfc3339Form::store);
    return t ? std::optional<time::UtcDateTime>(*t) : std::nullopt;
}

}  // namespace rure::core::detail
