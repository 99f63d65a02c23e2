#include "rure/storage/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <rure/core/calc/calendar.hpp>

namespace rure::storage::calendar {

namespace cal = core::calc::calendar;

UtcDateTime roll_end_past_start(UtcDateTime start, UtcDateTime end, const LocalCalendar& calendar) {
    if (end >= start) return end;
    const double d = core::calc::seconds_between(end, start) / 86400.0;
    std::int64_t n = 1;
    if (!std::isnan(d)) {
        const double t = std::trunc(d);
        const double limited = std::clamp(t, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                          static_cast<double>(std::numeric_limits<std::int32_t>::max()));
        n = static_cast<std::int64_t>(limited) + 1;
    }
    cal::LocalDateTime local = cal::to_local(calendar, end);
    const auto moved = local.date.plus_days(n);
    if (!moved) return end;
    local.date = *moved;
    return cal::from_local(calendar, local);
}

std::int32_t local_minutes_between(UtcDateTime start, UtcDateTime end, const LocalCalendar& calendar) {
    const UtcDateTime rolled = roll_end_past_start(start, end, calendar);
    const double s = core::calc::seconds_between(start, rolled);
    const double m = s / 60.0;
    std::int64_t minutes = 0;
    if (std::isnan(m)) {
        minutes = 0;
    } else if (m >= 9223372036854775808.0) {
        minutes = std::numeric_limits<std::int64_t>::max();
    } else if (m <= -9223372036854775808.0) {
        minutes = std::numeric_limits<std::int64_t>::min();
    } else {
        minutes = static_cast<std::int64_t>(std::trunc(m));
    }
    if (minutes < 0) return 0;
    if (minutes > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(minutes);
}

}  // namespace rure::storage::calendar
