// The rule a zone follows after its last listed transition, as the POSIX TZ string in
// the footer of a TZif file ("CET-1CEST,M3.5.0,M10.5.0/3").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace rure::core::calc::calendar::detail {

struct PosixTz {
    struct DateRule {
        enum class Kind : std::uint8_t { julian_no_leap, zero_based, month_week_day } kind = Kind::month_week_day;
        int day = 0;    // Jn: 1..365; n: 0..365; Mm.w.d: weekday 0 (Sunday)..6
        int month = 0;  // Mm.w.d
        int week = 0;   // Mm.w.d: 1..5 (5 = last)
        std::int64_t time = 7200;  // seconds after local midnight, may be negative or beyond 24 h
    };

    std::int64_t std_offset = 0;  // seconds east of UTC
    std::int64_t dst_offset = 0;
    bool has_dst = false;
    DateRule start;  // DST begins (wall time in standard time)
    DateRule end;    // DST ends (wall time in daylight time)

    // Total UTC offset in force at a UTC instant (seconds since the epoch).
    std::int64_t offset_at(std::int64_t unix_seconds) const noexcept;
};

// Nothing when the text is not a POSIX TZ string this reader understands.
std::optional<PosixTz> parse_posix_tz(std::string_view text) noexcept;

// The footer of a TZif (version 2 or later) file's bytes, or nothing.
std::optional<std::string_view> tzif_footer(std::string_view file) noexcept;

}  // namespace rure::core::calc::calendar::detail
