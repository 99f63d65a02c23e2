// The times of a meeting link: reading a query value as an instant, and the two texts of the
// meeting's span in the user's locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/time.hpp>

namespace rure::app::orchestrator::deeplink {

// An RFC 3339 date-time with its offset, or a decimal number of seconds since the Unix epoch
// (cut toward zero to whole milliseconds), blanks around it allowed; none for anything else,
// for an empty value and for a number outside the calendar.
std::optional<core::time::UtcDateTime> parse_meeting_time(std::optional<std::string_view> value);

// The start as date and time; the end as time only when it falls on the start's date, else
// as date and time, in the report locale (its tag and hour cycle).
std::pair<std::string, std::string> meeting_time_span(const core::calc::calendar::LocalDateTime& start,
                                                      const core::calc::calendar::LocalDateTime& end,
                                                      const core::locale::LocaleFacts& locale);

}  // namespace rure::app::orchestrator::deeplink
