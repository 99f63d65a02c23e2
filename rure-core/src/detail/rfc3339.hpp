// The RFC 3339 reader behind the store timestamps, the runtime-state times and the web UI's
// channel; one grammar in three widths.
#pragma once

#include <cstdint>
#include <string_view>

#include "rure/core/time.hpp"

namespace rure::core::detail {

enum class Rfc3339Form : std::uint8_t {
    // Four-digit year, two-digit fields, "T", "t" or a space, then "Z", "z" or "±hh:mm".
    store,
    // As store, but the zone may follow white space and may also be "UTC" in any case or
    // "±hhmm"; white space may end the text.
    state,
    // The relaxed form of time::parse_rfc3339.
    relaxed,
};

// The instant in UTC, or why the text was refused.
rerud::base::expected<time::UtcDateTime, time::TimeParseError> read_rfc3339(std::string_view text, Rfc3339Form form);

}  // namespace rure::core::detail
