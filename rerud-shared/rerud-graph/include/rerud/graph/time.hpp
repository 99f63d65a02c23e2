// Times as the graph databases store them: UTC text "%Y-%m-%d %H:%M:%S%.3f", rounded to the
// nearest millisecond (halves up), read back leniently.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rerud::graph {

// A UTC instant with nanosecond resolution.
using GraphTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline GraphTime graph_now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

namespace db {

// Rounds to the nearest whole millisecond, halves up, on integer nanoseconds; a time whose
// nearest millisecond lies beyond 64-bit nanoseconds stays as it is.
GraphTime round_to_millis(GraphTime t) noexcept;
// "%Y-%m-%d %H:%M:%S%.3f" in UTC after rounding, e.g. "2025-03-04 05:06:07.089".
std::string format_time(GraphTime t);
// Lenient text reading: "%Y-%m-%d %H:%M:%S%.f", "%Y-%m-%d %H:%M:%S", the "T" forms, RFC 3339 with
// offset, "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d". Surrounding white space is ignored.
std::optional<GraphTime> parse_time_text(std::string_view text);
// Unix seconds (with fraction for the float form).
std::optional<GraphTime> time_from_unix_seconds(std::int64_t seconds);
std::optional<GraphTime> time_from_unix_seconds(double seconds);
// Civil UTC date-time to instant (no range checks beyond the representable span).
std::optional<GraphTime> make_utc(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                                  unsigned second, std::uint32_t nanos);

}  // namespace db

// The time text every graph writer stores.
inline std::string format_graph_time(GraphTime t) { return db::format_time(t); }

}  // namespace rerud::graph
