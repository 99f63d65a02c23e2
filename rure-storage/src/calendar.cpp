#include "rure/storage/calendar.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <rure/core/calc/calendar.hpp>

namespace rure::storage::calendar {

namespace cal = core::calc::calendar;

UtcDateTime roll_end_past_start(UtcDateTime start, UtcDateTime end, const LocalCalendar& calendar) {
    if (end >= start) return end;
    const double d = core::calc::seconds_between(end, start) / 86400.0;
    std::int64_t first = 1;
    if (!std::isnan(d)) {
        const double t = std::trunc(d);
        const double limited = std::clamp(t, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                                          static_cast<double>(std::numeric_limits<std::int32_t>::max()));
        first = static_cast<std::int64_t>(limited) + 1;
    }
    const cal::LocalDateTime local = cal::to_local(calendar, end);
    auto roll = [&](std::int64_t n) -> std::optional<UtcDateTime> {
        const auto moved = local.date.plus_days(n);
        if (!moved) return std::nullopt;
        cal::LocalDateTime shifted = local;
        shifted.date = *moved;
        return cal::from_local(calendar, shifted);
    };
    // The whole-day estimate can be one day off across a night whose clocks change; the
    // end moves by the smallest number of local days that puts it after the start.
    std::int64_t n = first;
    while (n > 1) {
        const auto earlier = roll(n - 1);
        if (!earlier || *earlier <= start) break;
        --n;
    }
    for (;;) {
        const auto rolled = roll(n);
        if (!rolled) return end;
        if (*rolled > start || n >= first + 2) return *rolled;
        ++n;
    }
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
