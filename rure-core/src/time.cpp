#include <rure/core/time.hpp>

#include <rure/core/text.hpp>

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

class Cursor {
public:
    explicit Cursor(std::string_view s) noexcept : s_(s) {}
    bool done() const noexcept { return i_ == s_.size(); }
    bool peek(char c) const noexcept { return i_ < s_.size() && s_[i_] == c; }
    bool eat(char c) noexcept {
        if (!peek(c)) return false;
        ++i_;
        return true;
    }
    bool peek_digit() const noexcept { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }
    // Exactly n digits.
    bool digits(std::size_t n, std::uint32_t& out) noexcept {
        if (s_.size() - i_ < n) return false;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const char c = s_[i_ + k];
            if (c < '0' || c > '9') return false;
            v = v * 10 + static_cast<std::uint32_t>(c - '0');
        }
        i_ += n;
        out = v;
        return true;
    }
    char next() noexcept { return i_ < s_.size() ? s_[i_++] : '\0'; }
    std::string_view rest() const noexcept { return s_.substr(i_); }

private:
    std::string_view s_;
    std::size_t i_ = 0;
};

struct Fields {
    std::int64_t year = 0;
    std::uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0, nanos = 0;
};

// Year of the fixed patterns: four digits, or a sign followed by four or more digits
// (the form the writer uses outside 0..9999).
bool read_year(Cursor& c, std::int64_t& year) {
    bool negative = false;
    bool signed_year = false;
    if (c.peek('+') || c.peek('-')) {
        negative = c.next() == '-';
        signed_year = true;
    }
    std::uint32_t first = 0;
    if (!c.digits(4, first)) return false;
    std::int64_t v = first;
    if (signed_year) {
        int extra = 0;
        while (c.peek_digit()) {
            if (++extra > 3) return false;  // beyond the representable range
            std::uint32_t d = 0;
            c.digits(1, d);
            v = v * 10 + d;
        }
    }
    year = negative ? -v : v;
    return true;
}

bool read_date(Cursor& c, Fields& f, bool allow_signed_year) {
    if (allow_signed_year) {
        if (!read_year(c, f.year)) return false;
    } else {
        std::uint32_t y = 0;
        if (!c.digits(4, y)) return false;
        f.year = y;
    }
    return c.eat('-') && c.digits(2, f.month) && c.eat('-') && c.digits(2, f.day);
}

bool read_clock(Cursor& c, Fields& f) {
    return c.digits(2, f.hour) && c.eat(':') && c.digits(2, f.minute) && c.eat(':') && c.digits(2, f.second);
}

std::optional<UtcDateTime> build(const Fields& f, std::int64_t offset_seconds) {
    if (f.year < kMinYear || f.year > kMaxYear) return std::nullopt;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > month_days(f.year, f.month)) return std::nullopt;
    if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
    const std::int64_t days = days_from_civil(f.year, f.month, f.day);
    const std::int64_t secs = days * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second - offset_seconds;
    return UtcDateTime::from_unix(secs, f.nanos);
}

// "%Y-%m-%d{sep}%H:%M:%S%.3f" with the fraction optional.
std::optional<UtcDateTime> parse_fixed(std::string_view s, char sep) {
    Cursor c(s);
    Fields f;
    if (!read_date(c, f, true) || !c.eat(sep) || !read_clock(c, f)) return std::nullopt;
    if (c.eat('.')) {
        std::uint32_t ms = 0;
        if (!c.digits(3, ms)) return std::nullopt;
        f.nanos = ms * 1'000'000;
    }
    if (!c.done()) return std::nullopt;
    return build(f, 0);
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

// ---- store text ----

std::size_t format_db_timestamp_to(UtcDateTime instant, char* buffer) noexcept {
    const Date d = instant.date();
    const std::uint32_t sod = instant.seconds_of_day();
    char* p = buffer;
    if (d.year >= 0 && d.year <= 9999) {
        const auto y = static_cast<std::uint32_t>(d.year);
        put2(p, y / 100);
        put2(p + 2, y % 100);
        p += 4;
    } else {
        *p++ = d.year < 0 ? '-' : '+';
        std::uint32_t y = d.year < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(d.year))
                                     : static_cast<std::uint32_t>(d.year);
        char tmp[12];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + y % 10);
            y /= 10;
        } while (y != 0);
        while (n < 4) tmp[n++] = '0';
        while (n > 0) *p++ = tmp[--n];
    }
    *p++ = '-';
    put2(p, d.month);
    p[2] = '-';
    put2(p + 3, d.day);
    p[5] = ' ';
    put2(p + 6, sod / 3600);
    p[8] = ':';
    put2(p + 9, sod / 60 % 60);
    p[11] = ':';
    put2(p + 12, sod % 60);
    p[14] = '.';
    const std::uint32_t ms = instant.nanos() / 1'000'000;
    p[15] = static_cast<char>('0' + ms / 100);
    put2(p + 16, ms % 100);
    p += 18;
    return static_cast<std::size_t>(p - buffer);
}

std::string format_db_timestamp(UtcDateTime instant) {
    char buf[32];
    const std::size_t n = format_db_timestamp_to(instant, buf);
    return std::string(buf, n);
}

std::optional<UtcDateTime> parse_db_timestamp(std::string_view text) {
    const std::string_view s = text::trim(text);
    if (s.empty()) return std::nullopt;
    if (auto t = parse_fixed(s, ' ')) return t;
    if (auto t = parse_fixed(s, 'T')) return t;
    return detail::parse_rfc3339(s, false);
}

std::optional<UtcDateTime> parse_rfc3339(std::string_view text) { return detail::parse_rfc3339(text, false); }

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

std::optional<time::UtcDateTime> parse_rfc3339(std::string_view s, bool relaxed_zone) {
    using namespace time;
    Cursor c(s);
    Fields f;
    if (!read_date(c, f, false)) return std::nullopt;
    if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
    if (!read_clock(c, f)) return std::nullopt;
    if (c.eat('.')) {
        if (!c.peek_digit()) return std::nullopt;
        std::uint32_t ns = 0;
        int count = 0;
        while (c.peek_digit()) {
            std::uint32_t d = 0;
            c.digits(1, d);
            if (count < 9) ns = ns * 10 + d;
            ++count;
        }
        for (int k = count; k < 9; ++k) ns *= 10;
        f.nanos = ns;
    }
    const std::string_view zone = relaxed_zone ? text::trim(c.rest()) : c.rest();
    std::int64_t offset = 0;
    if (zone == "Z" || zone == "z" || (relaxed_zone && text::eq_ascii_ignore_case(zone, "UTC"))) {
        offset = 0;
    } else if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) {
        Cursor z(zone.substr(1));
        std::uint32_t oh = 0, om = 0;
        if (!z.digits(2, oh)) return std::nullopt;
        if (!z.eat(':') && !relaxed_zone) return std::nullopt;
        if (!z.digits(2, om) || !z.done() || oh > 23 || om > 59) return std::nullopt;
        offset = static_cast<std::int64_t>(oh) * 3600 + om * 60;
        if (zone[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    return build(f, offset);
}

}  // namespace rure::core::detail
