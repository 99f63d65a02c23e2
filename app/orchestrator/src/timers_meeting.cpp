// The times of a meeting link.
#include "rure/app/orchestrator/timers_meeting.hpp"

#include <cctype>
#include <charconv>
#include <cmath>

#include <rure/core/text.hpp>
#include <rure/reports/locale.hpp>

namespace rure::app::orchestrator::deeplink {

namespace {

// Seconds since the epoch written as a decimal number with an optional sign, fraction and
// exponent; none for anything else (infinity and not-a-number included).
std::optional<double> meeting_seconds_of(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // from_chars also reads "inf" and "nan"; a meeting time starts with a digit or a point.
    if (digits.empty() || !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.')) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

}  // namespace

std::optional<core::time::UtcDateTime> parse_meeting_time(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    const auto text = core::text::trim(*value);
    if (text.empty()) return std::nullopt;
    if (auto instant = core::time::parse_rfc3339(text)) return core::time::truncate_to_millis(*instant);
    const auto seconds = meeting_seconds_of(text);
    if (!seconds) return std::nullopt;
    const double millis = std::trunc(*seconds * 1000.0);
    // Beyond ±2^62 ms no calendar date exists; the conversion below stays defined.
    if (!(std::fabs(millis) < 4.0e18)) return std::nullopt;
    return core::time::UtcDateTime::from_unix_millis(static_cast<std::int64_t>(millis));
}

std::pair<std::string, std::string> meeting_time_span(const core::calc::calendar::LocalDateTime& start,
                                                      const core::calc::calendar::LocalDateTime& end,
                                                      const core::locale::LocaleFacts& locale) {
    auto texts = reports::format_span(start, end, locale);
    return {std::move(texts.start), std::move(texts.end)};
}

}  // namespace rure::app::orchestrator::deeplink
