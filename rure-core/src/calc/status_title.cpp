#include "rure/core/calc/status_title.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "detail/model_text.hpp"
#include "rure/core/calc/calendar.hpp"
#include "rure/core/calc/l10n.hpp"
#include "rure/core/text.hpp"

namespace rure::core::calc::status_title {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kDot = " \u00B7 ";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string dot_color(const StatusTimer& timer) { return dot_color_text(timer.color); }

// The longest head of the text within `budget`, each code point counted by `width`, that ends
// between two grapheme clusters: a letter keeps its marks, and a flag or an emoji sequence is
// kept whole or left out.
template <class Width>
std::string_view whole_clusters_within(std::string_view input, std::size_t budget, Width width) {
    std::size_t used = 0;
    std::size_t pos = 0;
    std::size_t next = 0;
    while (pos < input.size()) {
        next = pos;
        const std::size_t w = width(text::next_code_point(input, next));
        if (used + w > budget) break;
        used += w;
        pos = next;
    }
    if (pos == input.size()) return input;
    // Whether a cluster ends at a place depends only on the text before it and the code point
    // after it, so the clusters of the head and that one code point are enough.
    std::size_t cut = 0;
    for (const std::size_t end : text::grapheme_ends(input.substr(0, next))) {
        if (end > pos) break;
        cut = end;
    }
    return input.substr(0, cut);
}

std::string lookup_format(const TextLookup& lookup, std::string_view key, std::initializer_list<std::string_view> args) {
    const std::string tmpl = lookup ? lookup(key) : std::string(key);
    return l10n::format(tmpl, args);
}

}  // namespace

std::string_view to_text(TrayIconState state) noexcept { return record::name_of(state); }

std::string dot_color_text(const std::optional<std::string>& color) {
    std::optional<Rgba> parsed;
    if (color) parsed = parse_hex_color(*color);
    return color_text(parsed.value_or(kDefaultDotColor));
}

std::string color_text(Rgba c) {
    char buf[16];
    if (c.a < 0xFF) {
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X%02X", c.r, c.g, c.b, c.a);
    } else {
        std::snprintf(buf, sizeof buf, "#%02X%02X%02X", c.r, c.g, c.b);
    }
    return buf;
}

std::string elapsed_text(const std::optional<UtcDateTime>& start, UtcDateTime now) {
    std::int64_t s = 0;
    if (start) {
        const double seconds = seconds_between(*start, now);
        if (std::isfinite(seconds) && seconds > 0) {
            s = seconds >= 9.2e18 ? static_cast<std::int64_t>(9.2e18) : static_cast<std::int64_t>(seconds);
        }
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s % 3600 / 60));
    return buf;
}

std::string day_total_text(std::int64_t minutes) {
    const std::int64_t m = std::max<std::int64_t>(minutes, 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(m / 60), static_cast<long long>(m % 60));
    return buf;
}

std::string timer_label(const StatusTimer& timer, const TextLookup& lookup) {
    if (timer.description) {
        const std::string line = text::one_line(*timer.description);
        const std::string_view trimmed = text::trim(line);
        if (!trimmed.empty()) return std::string(trimmed);
    }
    if (timer.project_name) return text::one_line(*timer.project_name);
    return lookup_format(lookup, "menubar.project.unknown", {});
}

std::string title_parts(const std::vector<StatusTimer>& timers, UtcDateTime now, const TextLookup& lookup) {
    if (timers.empty()) return {};
    if (timers.size() == 1) return timer_label(timers.front(), lookup) + " - " + elapsed_text(timers.front().start, now);
    std::optional<UtcDateTime> earliest;
    for (const StatusTimer& t : timers) {
        if (t.start && (!earliest || *t.start < *earliest)) earliest = t.start;
    }
    if (!earliest) return {};
    return elapsed_text(earliest, now);
}

StatusTitle build(const std::vector<StatusTimer>& timers, std::int64_t today_minutes, UtcDateTime now,
                  TrayLabelMode mode, const TextLookup& lookup) {
    StatusTitle out;
    out.title = title_parts(timers, now, lookup);
    const std::size_t n = timers.size();
    if (n == 0) {
        out.icon_state = TrayIconState::idle;
        const std::string total = day_total_text(today_minutes);
        out.tooltip = truncate_utf16(lookup_format(lookup, "status.tooltip.idle", {total}), kTooltipMaxUnits);
        out.window_title = std::string(kProductName);
        return out;
    }
    if (n == 1) {
        out.icon_state = TrayIconState::running;
        const StatusTimer& timer = timers.front();
        const std::string label = timer_label(timer, lookup);
        const std::string elapsed = elapsed_text(timer.start, now);
        // The desktop draws these texts as one line each: a task written right to left, or one
        // carrying direction marks, is isolated from the product name and the time beside it (the
        // isolate's two marks come out of the tooltip's budget).
        const bool isolated = text::needs_isolation(label);
        const std::size_t fixed = detail::utf16_length(kProductName) + detail::utf16_length(kDot) +
                                  detail::utf16_length(" - ") + detail::utf16_length(elapsed) + (isolated ? 2 : 0);
        const std::size_t budget = fixed > kTooltipMaxUnits ? 0 : kTooltipMaxUnits - fixed;
        out.tooltip = std::string(kProductName) + std::string(kDot) + text::isolated_name(truncate_utf16(label, budget)) +
                      " - " + elapsed;
        switch (mode) {
            case TrayLabelMode::taskAndTime:
                out.label = text::isolated_name(truncate(label, kLabelTaskMaxChars)) + " - " + elapsed;
                break;
            case TrayLabelMode::timeOnly: out.label = elapsed; break;
            case TrayLabelMode::off: break;
        }
        out.window_title =
            std::string(kProductName) + std::string(kDot) + text::isolated_name(label) + std::string(kDot) + elapsed;
        out.dot_colors.push_back(dot_color(timer));
        return out;
    }
    out.icon_state = TrayIconState::multi;
    const std::string elapsed = out.title;
    const std::string count = std::to_string(n);
    const std::string text = lookup_format(lookup, "status.tooltip.multi", {count, elapsed});
    out.tooltip = truncate_utf16(text, kTooltipMaxUnits);
    out.window_title = text;
    if (mode != TrayLabelMode::off) out.label = elapsed;
    const std::size_t dots = std::min(n, kMaxDots);
    for (std::size_t i = 0; i < dots; ++i) out.dot_colors.push_back(dot_color(timers[i]));
    out.hidden_timers = static_cast<std::uint32_t>(n - dots);
    return out;
}

std::string truncate(std::string_view input, std::size_t n) {
    if (text::char_count(input) <= n) return std::string(input);
    const std::string_view head =
        n == 0 ? std::string_view{} : whole_clusters_within(input, n - 1, [](char32_t) -> std::size_t { return 1; });
    return std::string(text::trim_end(head)) + std::string(kEllipsis);
}

std::string truncate_utf16(std::string_view input, std::size_t n) {
    if (detail::utf16_length(input) <= n) return std::string(input);
    if (n == 0) return {};
    const std::string_view head =
        whole_clusters_within(input, n - 1, [](char32_t cp) -> std::size_t { return cp > 0xFFFF ? 2 : 1; });
    return std::string(text::trim_end(head)) + std::string(kEllipsis);
}

std::optional<Rgba> parse_hex_color(std::string_view input) {
    // Strip everything that is not a letter or digit from both ends.
    std::size_t begin = input.size();
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < input.size();) {
        const std::size_t here = pos;
        if (detail::is_alphanumeric(text::next_code_point(input, pos))) {
            if (begin == input.size()) begin = here;
            end = pos;
        }
    }
    if (begin >= end) return std::nullopt;
    const std::string_view digits = input.substr(begin, end - begin);
    for (const char c : digits) {
        if (hex_value(c) < 0) return std::nullopt;
    }
    auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(hex_value(digits[i]) * 16 + hex_value(digits[i + 1]));
    };
    switch (digits.size()) {
        case 3: {
            auto twice = [&](std::size_t i) { return static_cast<std::uint8_t>(hex_value(digits[i]) * 17); };
            return Rgba{twice(0), twice(1), twice(2), 0xFF};
        }
        case 6: return Rgba{byte(0), byte(2), byte(4), 0xFF};
        case 8: return Rgba{byte(2), byte(4), byte(6), byte(0)};
        default: return std::nullopt;
    }
}

}  // namespace rure::core::calc::status_title
