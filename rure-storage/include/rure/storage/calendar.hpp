// Local-time duration helpers of the entry writes.
#pragma once

#include <cstdint>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/time.hpp>

namespace rure::storage::calendar {

using core::calc::calendar::LocalCalendar;
using core::time::UtcDateTime;

// An end before its start moves forward by whole local days (keeping its wall-clock time)
// until it lies after the start, so 22:00 to 02:00 means an interval across midnight.
// An end at or after the start comes back unchanged. Local times go through the core
// calendar (earlier instant in a fold, the gap rule in a gap).
UtcDateTime roll_end_past_start(UtcDateTime start, UtcDateTime end, const LocalCalendar& calendar);

// Whole minutes from start to the rolled end, truncated, limited to 0 … 2,147,483,647.
std::int32_t local_minutes_between(UtcDateTime start, UtcDateTime end, const LocalCalendar& calendar);

}  // namespace rure::storage::calendar
