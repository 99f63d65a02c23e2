#include <rure/core/calc/helpers.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/text.hpp>

#include "detail/saturate.hpp"

namespace rure::core::calc {
namespace {

bool tab_or_space_separator(char32_t c) noexcept { return c == U'\t' || text::is_space_separator(c); }

// For a number text (digits, one point, an optional exponent) that a double cannot hold:
// true when the value is too small (it reads as 0), false when it is too large.
bool underflows(std::string_view number) noexcept {
    const std::size_t e = number.find_first_of("eE");
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view x = number.substr(e + 1);
        const bool negative = !x.empty() && x.front() == '-';
        if (!x.empty() && (x.front() == '+' || x.front() == '-')) x.remove_prefix(1);
        const auto [end, ec] = std::from_chars(x.data(), x.data() + x.size(), exponent);
        // Beyond half the 64-bit range only the exponent's sign matters; held there, it leaves
        // room for the mantissa's digits added below.
        constexpr std::int64_t kExponentLimit = std::numeric_limits<std::int64_t>::max() / 2;
        if (ec == std::errc::result_out_of_range) exponent = kExponentLimit;
        exponent = std::min(exponent, kExponentLimit);
        if (negative) exponent = -exponent;
    }
    // The decimal exponent of the first significant digit of the mantissa.
    const std::string_view mantissa = number.substr(0, e);
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string_view::npos) return true;
    const auto lead = first < point ? static_cast<std::int64_t>(point - first) - 1
                                    : -static_cast<std::int64_t>(first - point);
    return exponent + lead < 0;
}

}  // namespace

bool eq_ignore_case(std::string_view a, std::string_view b) {
    if (text::eq_ascii_ignore_case(a, b)) return true;
    return text::to_lower(a) == text::to_lower(b);
}

std::strong_ordering cmp_ignore_case(std::string_view a, std::string_view b) {
    const std::string la = text::to_lower(a);
    const std::string lb = text::to_lower(b);
    const int c = la.compare(lb);  // byte order (std::string compares as unsigned char)
    if (c < 0) return std::strong_ordering::less;
    if (c > 0) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::optional<double> read_decimal(std::string_view input) {
    std::string s(text::trim(input));
    if (s.empty()) return std::nullopt;
    std::replace(s.begin(), s.end(), ',', '.');
    std::string_view v = s;
    bool negative = false;
    if (v.front() == '+' || v.front() == '-') {
        negative = v.front() == '-';
        v.remove_prefix(1);
    }
    if (v.empty() || v.front() == '+' || v.front() == '-') return std::nullopt;
    // Only digits, one point and an exponent: no "inf", "nan" or hexadecimal forms.
    for (char c : v) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::general);
    if (end != v.data() + v.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range && underflows(v)) {
        value = 0.0;
    } else if (ec != std::errc() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::optional<double> parse_decimal(std::string_view input) {
    const std::optional<double> value = read_decimal(input);
    if (!value || *value > 1'000'000.0) return std::nullopt;
    if (*value <= 0.0) return 0.0;
    return value;
}

StartModeChoice parse_start_mode(bool timers_running, std::optional<std::string_view> mode) {
    if (mode) {
        const std::string lower = text::to_lower(*mode);
        if (lower == "parallel") return StartModeChoice::parallel;
        if (lower == "replace") return StartModeChoice::replace;
    }
    return timers_running ? StartModeChoice::undecided : StartModeChoice::replace;
}

std::vector<std::string> keys_by_recency(std::span<const RecencyRecord> records) {
    std::vector<const RecencyRecord*> sorted;
    sorted.reserve(records.size());
    for (const RecencyRecord& r : records) sorted.push_back(&r);
    std::stable_sort(sorted.begin(), sorted.end(), [](const RecencyRecord* a, const RecencyRecord* b) {
        if (a->last_used && b->last_used) {
            if (*a->last_used != *b->last_used) return *a->last_used > *b->last_used;
            return cmp_ignore_case(a->label, b->label) < 0;
        }
        if (a->last_used.has_value() != b->last_used.has_value()) return a->last_used.has_value();
        return cmp_ignore_case(a->label, b->label) < 0;
    });
    std::vector<std::string> keys;
    keys.reserve(sorted.size());
    for (const RecencyRecord* r : sorted) keys.push_back(r->key);
    return keys;
}

std::int64_t sampled_minutes_in_span(const std::set<std::int64_t>& minutes, time::UtcDateTime start,
                                     time::UtcDateTime end, time::UtcDateTime reference) {
    if (!(start < end)) return 0;
    const std::int64_t lo = detail::saturating_i64(seconds_between(reference, start) / 60.0);
    const std::int64_t hi = detail::saturating_i64(std::ceil(seconds_between(reference, end) / 60.0));
    if (lo >= hi) return 0;
    return static_cast<std::int64_t>(std::distance(minutes.lower_bound(lo), minutes.lower_bound(hi)));
}

std::vector<std::string> split_list(std::string_view text, char32_t separator) {
    std::string sep;
    text::append_utf8(sep, separator);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        const std::string_view piece = text.substr(start, at == std::string_view::npos ? at : at - start);
        const std::string_view stripped = text::trim_if(piece, &tab_or_space_separator);
        if (!stripped.empty()) out.emplace_back(stripped);
        if (at == std::string_view::npos) break;
        start = at + sep.size();
    }
    return out;
}

}  // namespace rure::core::calc
