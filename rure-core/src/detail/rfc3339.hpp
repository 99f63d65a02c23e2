// The RFC 3339 reader shared by the store timestamps and the runtime-state times.
#pragma once

#include <optional>
#include <string_view>

#include "rure/core/time.hpp"

namespace rure::core::detail {

// An RFC 3339 date-time: date, "T", "t" or a space, time with an optional fraction
// (digits after the ninth ignored), then "Z", "z" or "±hh:mm"; converted to UTC. With
// `relaxed_zone` the zone may follow white space and may also be "UTC" in any letter case
// or an offset without its colon ("±hhmm").
std::optional<time::UtcDateTime> parse_rfc3339(std::string_view text, bool relaxed_zone);

}  // namespace rure::core::detail
