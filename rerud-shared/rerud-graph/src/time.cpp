#include <rerud/graph/time.hpp>

#include "utc_fields.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

namespace rerud::graph::db {

namespace {

using std::int64_t;

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(int64_t z) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return Civil{y + (m <= 2), m, d};
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && is_leap(y)) return 29;
    return kDays[m - 1];
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

class Cursor {
public:
    explicit Cursor(std::string_view s) : s_(s) {}
    bool done() const { return pos_ == s_.size(); }
    char peek() const { return done() ? '\0' : s_[pos_]; }
    bool eat(char c) {
        if (peek() == c && !done()) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Reads between min and max digits.
    bool digits(int min, int max, int64_t& out, int* count = nullptr) {
        int n = 0;
        int64_t value = 0;
        while (n < max && !done() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            value = value * 10 + (s_[pos_] - '0');
            ++pos_;
            ++n;
        }
        if (count) *count = n;
        if (n < min) return false;
        out = value;
        return true;
    }
    // A fraction after the dot: at least one digit; nanoseconds from the first nine.
    bool fraction(std::uint32_t& nanos) {
        int n = 0;
        int64_t value = 0;
        while (!done() && s_[pos_] >= '0' && s_[pos_] <= '9') {
            if (n < 9) value = value * 10 + (s_[pos_] - '0');
            ++pos_;
            ++n;
        }
        if (n == 0) return false;
        for (int i = std::min(n, 9); i < 9; ++i) value *= 10;
        nanos = static_cast<std::uint32_t>(value);
        return true;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<GraphTime> utc_at_offset(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                       unsigned second, std::uint32_t nanos, std::int64_t offset_seconds) {
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59 || nanos >= kNanosPerSecond) return std::nullopt;
    // Whole seconds first: the offset moves the instant before it must fit in 64-bit nanoseconds.
    const int64_t days = days_from_civil(year, month, day);
    const int64_t secs = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - offset_seconds;
    constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
    if (secs > kMaxSecs || secs < -kMaxSecs) return std::nullopt;
    return GraphTime(std::chrono::nanoseconds(secs * kNanosPerSecond + nanos));
}

std::optional<GraphTime> make_utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                  unsigned second, std::uint32_t nanos) {
    return utc_at_offset(year, month, day, hour, minute, second, nanos, 0);
}

GraphTime round_to_millis(GraphTime t) noexcept {
    const int64_t ns = t.time_since_epoch().count();
    // The nanoseconds since the whole millisecond at or before the time.
    const int64_t past = (ns % kNanosPerMilli + kNanosPerMilli) % kNanosPerMilli;
    // The step to the nearest millisecond; near the ends of 64-bit nanoseconds that millisecond
    // may lie beyond them, and the time then stays as it is.
    const int64_t step = past >= kNanosPerMilli / 2 ? kNanosPerMilli - past : -past;
    int64_t rounded = 0;
    if (__builtin_add_overflow(ns, step, &rounded)) return t;
    return GraphTime(std::chrono::nanoseconds(rounded));
}

std::string format_time(GraphTime t) {
    int64_t ns = round_to_millis(t).time_since_epoch().count();
    int64_t secs = floor_div(ns, kNanosPerSecond);
    // Apart from the whole seconds, whose nanoseconds may lie before the first 64-bit ones.
    int64_t sub = (ns % kNanosPerSecond + kNanosPerSecond) % kNanosPerSecond;
    int64_t days = floor_div(secs, kSecondsPerDay);
    int64_t sod = secs - days * kSecondsPerDay;
    Civil c = civil_from_days(days);
    const long long millis = sub / kNanosPerMilli;
    // Written digit by digit (the suite sync writes several times per node of a hundred
    // thousand); nanoseconds since 1970 in 64 bits reach the years 1677 to 2262 only.
    std::string out = "0000-00-00 00:00:00.000";
    auto put = [&](std::size_t at, long long value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    };
    put(0, c.year, 4);
    put(5, c.month, 2);
    put(8, c.day, 2);
    put(11, sod / 3600, 2);
    put(14, sod % 3600 / 60, 2);
    put(17, sod % 60, 2);
    put(20, millis, 3);
    return out;
}

std::optional<GraphTime> parse_time_text(std::string_view text) {
    Cursor c(trim(text));
    int64_t year = 0, month = 0, day = 0;
    int year_digits = 0;
    if (!c.digits(4, 4, year, &year_digits)) return std::nullopt;
    if (!c.eat('-') || !c.digits(2, 2, month) || !c.eat('-') || !c.digits(2, 2, day)) return std::nullopt;
    if (c.done()) return make_utc(static_cast<int>(year), static_cast<unsigned>(month), static_cast<unsigned>(day), 0, 0, 0, 0);

    char sep = c.peek();
    if (sep != ' ' && sep != 'T' && sep != 't') return std::nullopt;
    c.eat(sep);
    int64_t hour = 0, minute = 0, second = 0;
    if (!c.digits(2, 2, hour) || !c.eat(':') || !c.digits(2, 2, minute)) return std::nullopt;
    if (c.done()) {
        // "%Y-%m-%d %H:%M" and "%Y-%m-%dT%H:%M" only.
        if (sep == 't') return std::nullopt;
        return make_utc(static_cast<int>(year), static_cast<unsigned>(month), static_cast<unsigned>(day),
                        static_cast<unsigned>(hour), static_cast<unsigned>(minute), 0, 0);
    }
    if (!c.eat(':') || !c.digits(2, 2, second)) return std::nullopt;
    std::uint32_t nanos = 0;
    if (c.eat('.')) {
        if (!c.fraction(nanos)) return std::nullopt;
    }
    // Naive forms (the space and "T" separators) are UTC; otherwise an RFC 3339 offset follows.
    int64_t offset_seconds = 0;
    if (!c.done()) {
        if (c.eat('Z') || c.eat('z')) {
            offset_seconds = 0;
        } else {
            char sign = c.peek();
            if (sign != '+' && sign != '-') return std::nullopt;
            c.eat(sign);
            int64_t oh = 0, om = 0;
            if (!c.digits(2, 2, oh) || !c.eat(':') || !c.digits(2, 2, om)) return std::nullopt;
            if (oh > 23 || om > 59) return std::nullopt;
            offset_seconds = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
        }
        if (!c.done()) return std::nullopt;
    } else if (sep == 't') {
        return std::nullopt;
    }
    return utc_at_offset(static_cast<int>(year), static_cast<unsigned>(month), static_cast<unsigned>(day),
                         static_cast<unsigned>(hour), static_cast<unsigned>(minute), static_cast<unsigned>(second),
                         nanos, offset_seconds);
}

std::optional<GraphTime> time_from_unix_seconds(std::int64_t seconds) {
    constexpr int64_t kMaxSecs = std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1;
    if (seconds > kMaxSecs || seconds < -kMaxSecs) return std::nullopt;
    return GraphTime(std::chrono::nanoseconds(seconds * kNanosPerSecond));
}

std::optional<GraphTime> time_from_unix_seconds(double seconds) {
    if (!std::isfinite(seconds)) return std::nullopt;
    double whole = std::floor(seconds);
    constexpr double kMaxSecs = static_cast<double>(std::numeric_limits<int64_t>::max() / kNanosPerSecond - 1);
    if (whole > kMaxSecs || whole < -kMaxSecs) return std::nullopt;
    auto nanos = static_cast<int64_t>(std::llround((seconds - whole) * 1e9));
    if (nanos < 0) nanos = 0;
    if (nanos > kNanosPerSecond - 1) nanos = kNanosPerSecond - 1;
    return GraphTime(std::chrono::nanoseconds(static_cast<int64_t>(whole) * kNanosPerSecond + nanos));
}

}  // namespace rerud::graph::db
