// The periods the panel, the reports and the exports show, resolved to instants in the
// user's calendar: a preset period is the local week, month or year holding now (or the one
// before); "custom" without chosen days is the month holding now; "allTime" has no bounds. A
// custom range runs from local midnight of its first day to local midnight after its last.
#pragma once

#include <optional>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/panel.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/time.hpp>

namespace rure::app::services {

using core::calc::calendar::LocalCalendar;
using core::time::Date;
using core::time::UtcDateTime;

ipc::DateRange preset_range(ipc::Period period, const LocalCalendar& calendar, UtcDateTime now);

// The local day, week, month or year holding `instant`.
ipc::DateRange period_holding(const LocalCalendar& calendar, core::calc::calendar::CalendarUnit unit,
                              UtcDateTime instant);

// The instant of local midnight starting `day`.
UtcDateTime local_midnight(const LocalCalendar& calendar, Date day);

// From local midnight of the earlier-listed day to local midnight after the later of the
// two; a second day before the first covers the first day only.
ipc::DateRange local_day_span(const LocalCalendar& calendar, UtcDateTime a, UtcDateTime b);

// The end of a report timeline bucket of one day, week or month starting at `start`: the end
// of its local period when `start` begins one (a period that begins at a skipped midnight,
// shown as 01:00, still ends at the next midnight), else `start` moved by one unit.
UtcDateTime bucket_end(const LocalCalendar& calendar, core::calc::calendar::CalendarUnit unit, UtcDateTime start);

// A period with its chosen days: "custom" spans from the start day (else today) to the end
// day (else the start day, else today); every other period is its preset range.
ipc::DateRange query_range(ipc::Period period, std::optional<Date> custom_start, std::optional<Date> custom_end,
                           const LocalCalendar& calendar, UtcDateTime now);

}  // namespace rure::app::services
