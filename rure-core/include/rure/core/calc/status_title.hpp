// Status titles: the texts the tray item, the status line and the mini timer show for
// the running timers (label, tooltip, window title, title, coloured dots).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/core/calc/text_lookup.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/time.hpp>

namespace rure::core::calc::status_title {

using settings::TrayLabelMode;
using time::UtcDateTime;

inline constexpr std::string_view kProductName = "Rure";
// Longest tooltip, in UTF-16 code units.
inline constexpr std::size_t kTooltipMaxUnits = 127;
// Longest task text in the tray label, in characters.
inline constexpr std::size_t kLabelTaskMaxChars = 24;
// Running timers that get a coloured dot.
inline constexpr std::size_t kMaxDots = 4;

struct StatusTimer {
    std::optional<std::string> description;
    std::optional<std::string> project_name;
    std::optional<std::string> color;  // "#3B82F6"
    std::optional<UtcDateTime> start;
};

enum class TrayIconState : std::uint8_t { idle, running, multi };
std::string_view to_text(TrayIconState state) noexcept;

struct StatusTitle {
    std::string title;
    std::string tooltip;
    std::string label;
    std::string window_title;
    std::vector<std::string> dot_colors;
    std::uint32_t hidden_timers = 0;
    TrayIconState icon_state = TrayIconState::idle;
    bool operator==(const StatusTitle&) const = default;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0xFF;
    bool operator==(const Rgba&) const = default;
};
inline constexpr Rgba kDefaultDotColor{0xE9, 0xB9, 0x49, 0xFF};

// "#RRGGBB", or "#RRGGBBAA" when alpha is below 0xFF; upper-case hexadecimal.
std::string color_text(Rgba color);

// Hours (at least two digits) and minutes from a start to now: "01:05"; "00:00" without a
// start or for a start after now.
std::string elapsed_text(const std::optional<UtcDateTime>& start, UtcDateTime now);
// "3:25" for 205 minutes; negative minutes count as 0.
std::string day_total_text(std::int64_t minutes);

// The trimmed description, else the project name, else "Unknown project"; as one line (line
// breaks and control characters become a space).
std::string timer_label(const StatusTimer& timer, const TextLookup& lookup);
std::string title_parts(const std::vector<StatusTimer>& timers, UtcDateTime now, const TextLookup& lookup);
StatusTitle build(const std::vector<StatusTimer>& timers, std::int64_t today_minutes, UtcDateTime now,
                  TrayLabelMode mode, const TextLookup& lookup);

// At most n characters: a longer text keeps at most n − 1 characters, cut where a grapheme
// cluster ends (a letter keeps its marks, a flag or an emoji sequence stays whole or goes),
// loses trailing white space and ends in "…".
std::string truncate(std::string_view text, std::size_t n);
// The same counted in UTF-16 code units (empty for n = 0).
std::string truncate_utf16(std::string_view text, std::size_t n);
// "#abc", "3b82f6", "803B82F6" (alpha first); nothing for anything else.
std::optional<Rgba> parse_hex_color(std::string_view text);
// The colour text of a timer's client colour, the default dot colour when it has none or
// it cannot be read: "803B82F6" → "#3B82F680", none → "#E9B949".
std::string dot_color_text(const std::optional<std::string>& color);

}  // namespace rure::core::calc::status_title

namespace rure::core::record {

template <>
struct Describe<calc::status_title::TrayIconState> {
    static constexpr auto value = enumeration<calc::status_title::TrayIconState>({"idle", "running", "multi"});
};

}  // namespace rure::core::record
