// The one reckoning of a civil date-time written at a UTC offset into a graph instant, shared by
// the graph's time readers: the offset is applied in whole seconds before the instant has to fit
// in 64-bit nanoseconds, so no reader overflows on a far year.
#pragma once

#include <cstdint>
#include <optional>

#include <rerud/graph/time.hpp>

namespace rerud::graph::db {

// The instant of the fields at `offset_seconds` east of UTC; none for a field out of range or an
// instant outside about 1677-09-21 to 2262-04-11.
std::optional<GraphTime> utc_at_offset(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                       unsigned second, std::uint32_t nanos, std::int64_t offset_seconds);

}  // namespace rerud::graph::db
