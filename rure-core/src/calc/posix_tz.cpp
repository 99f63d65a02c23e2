#include "calc/posix_tz.hpp"

#include <rure/core/time.hpp>

namespace rure::core::calc::calendar::detail {
namespace {

class Reader {
public:
    explicit Reader(std::string_view s) noexcept : s_(s) {}
    bool done() const noexcept { return i_ == s_.size(); }
    char peek() const noexcept { return i_ < s_.size() ? s_[i_] : '\0'; }
    bool eat(char c) noexcept {
        if (peek() != c || done()) return false;
        ++i_;
        return true;
    }
    bool number(int& out, int max_digits) noexcept {
        int v = 0, n = 0;
        while (!done() && peek() >= '0' && peek() <= '9' && n < max_digits) {
            v = v * 10 + (s_[i_++] - '0');
            ++n;
        }
        if (n == 0) return false;
        out = v;
        return true;
    }
    // A zone abbreviation: three or more letters, or "<...>" with letters, digits and signs.
    bool name() noexcept {
        if (eat('<')) {
            std::size_t n = 0;
            while (!done() && (letter() || (peek() >= '0' && peek() <= '9') || peek() == '+' || peek() == '-')) {
                ++i_;
                ++n;
            }
            return eat('>') && n >= 3;
        }
        std::size_t n = 0;
        while (!done() && letter()) {
            ++i_;
            ++n;
        }
        return n >= 3;
    }
    // [+-]hh[:mm[:ss]] in seconds; hours up to `max_hours`.
    bool hms(std::int64_t& out, int max_hours) noexcept {
        bool negative = false;
        if (peek() == '+' || peek() == '-') negative = s_[i_++] == '-';
        int h = 0, m = 0, sec = 0;
        if (!number(h, 3) || h > max_hours) return false;
        if (eat(':')) {
            if (!number(m, 2) || m > 59) return false;
            if (eat(':') && (!number(sec, 2) || sec > 59)) return false;
        }
        out = static_cast<std::int64_t>(h) * 3600 + m * 60 + sec;
        if (negative) out = -out;
        return true;
    }

private:
    bool letter() const noexcept { return (peek() >= 'A' && peek() <= 'Z') || (peek() >= 'a' && peek() <= 'z'); }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool read_rule(Reader& r, PosixTz::DateRule& rule) noexcept {
    using Kind = PosixTz::DateRule::Kind;
    if (r.eat('J')) {
        rule.kind = Kind::julian_no_leap;
        if (!r.number(rule.day, 3) || rule.day < 1 || rule.day > 365) return false;
    } else if (r.eat('M')) {
        rule.kind = Kind::month_week_day;
        if (!r.number(rule.month, 2) || rule.month < 1 || rule.month > 12) return false;
        if (!r.eat('.') || !r.number(rule.week, 1) || rule.week < 1 || rule.week > 5) return false;
        if (!r.eat('.') || !r.number(rule.day, 1) || rule.day > 6) return false;
    } else {
        rule.kind = Kind::zero_based;
        if (!r.number(rule.day, 3) || rule.day > 365) return false;
    }
    rule.time = 7200;
    if (r.eat('/') && !r.hms(rule.time, 167)) return false;
    return true;
}

bool is_leap(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Local seconds (since the epoch, as wall time) of a rule's moment in a year.
std::int64_t rule_local_seconds(const PosixTz::DateRule& rule, std::int64_t year) noexcept {
    using Kind = PosixTz::DateRule::Kind;
    std::int64_t days = 0;
    const std::int64_t jan1 = time::days_from_civil(year, 1, 1);
    switch (rule.kind) {
        case Kind::julian_no_leap:
            days = jan1 + rule.day - 1 + ((is_leap(year) && rule.day >= 60) ? 1 : 0);
            break;
        case Kind::zero_based:
            days = jan1 + rule.day;
            break;
        case Kind::month_week_day: {
            const std::int64_t first = time::days_from_civil(year, static_cast<std::uint32_t>(rule.month), 1);
            const std::int64_t first_wd = ((first % 7) + 7 + 4) % 7;  // 0 = Sunday
            std::int64_t d = first + ((rule.day - first_wd) + 7) % 7 + 7 * (rule.week - 1);
            constexpr std::uint32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            std::uint32_t len = lengths[rule.month - 1];
            if (rule.month == 2 && is_leap(year)) len = 29;
            while (d >= first + len) d -= 7;
            days = d;
            break;
        }
    }
    return days * 86400 + rule.time;
}

}  // namespace

std::int64_t PosixTz::offset_at(std::int64_t unix_seconds) const noexcept {
    if (!has_dst) return std_offset;
    const std::int64_t local = unix_seconds + std_offset;
    std::int64_t days = local / 86400;
    if (local % 86400 < 0) --days;
    const std::int64_t year = time::Date::from_days(days).value_or(time::Date{}).year;
    const std::int64_t begin = rule_local_seconds(start, year) - std_offset;
    const std::int64_t finish = rule_local_seconds(end, year) - dst_offset;
    const bool in_dst = begin < finish ? (unix_seconds >= begin && unix_seconds < finish)
                                       : !(unix_seconds >= finish && unix_seconds < begin);
    return in_dst ? dst_offset : std_offset;
}

std::optional<PosixTz> parse_posix_tz(std::string_view text) noexcept {
    Reader r(text);
    PosixTz tz;
    std::int64_t west = 0;
    if (!r.name() || !r.hms(west, 24)) return std::nullopt;
    tz.std_offset = -west;
    if (r.done()) return tz;
    if (!r.name()) return std::nullopt;
    tz.has_dst = true;
    tz.dst_offset = tz.std_offset + 3600;
    if (r.peek() != ',' && !r.done()) {
        if (!r.hms(west, 24)) return std::nullopt;
        tz.dst_offset = -west;
    }
    if (r.done()) {
        // No rules given: the United States rules of the POSIX default.
        tz.start = {PosixTz::DateRule::Kind::month_week_day, 0, 3, 2, 7200};
        tz.end = {PosixTz::DateRule::Kind::month_week_day, 0, 11, 1, 7200};
        return tz;
    }
    if (!r.eat(',') || !read_rule(r, tz.start) || !r.eat(',') || !read_rule(r, tz.end) || !r.done())
        return std::nullopt;
    return tz;
}

std::optional<std::string_view> tzif_footer(std::string_view file) noexcept {
    if (file.size() < 6 || file.substr(0, 4) != "TZif" || file[4] < '2') return std::nullopt;
    if (file.back() != '\n') return std::nullopt;
    const std::size_t start = file.rfind('\n', file.size() - 2);
    if (start == std::string_view::npos) return std::nullopt;
    const std::string_view footer = file.substr(start + 1, file.size() - start - 2);
    if (footer.empty()) return std::nullopt;
    return footer;
}

}  // namespace rure::core::calc::calendar::detail
