#include "rure/app/services/period_range.hpp"

namespace rure::app::services {

namespace cal = core::calc::calendar;

ipc::DateRange period_holding(const LocalCalendar& calendar, cal::CalendarUnit unit, UtcDateTime instant) {
    const cal::PeriodBounds b = cal::period_bounds(calendar, unit, instant);
    return {b.start, b.end};
}

UtcDateTime local_midnight(const LocalCalendar& calendar, Date day) {
    return cal::from_local(calendar, cal::LocalDateTime::at(day, 0));
}

ipc::DateRange preset_range(ipc::Period period, const LocalCalendar& calendar, UtcDateTime now) {
    using ipc::Period;
    switch (period) {
        case Period::thisWeek: return period_holding(calendar, cal::CalendarUnit::week, now);
        case Period::lastWeek:
            return period_holding(calendar, cal::CalendarUnit::week,
                                  cal::add_local(calendar, cal::CalendarUnit::week, -1, now));
        case Period::lastMonth:
            return period_holding(calendar, cal::CalendarUnit::month,
                                  cal::add_local(calendar, cal::CalendarUnit::month, -1, now));
        case Period::thisYear: return period_holding(calendar, cal::CalendarUnit::year, now);
        case Period::allTime: return {};
        case Period::thisMonth:
        case Period::custom: break;
    }
    return period_holding(calendar, cal::CalendarUnit::month, now);
}

ipc::DateRange local_day_span(const LocalCalendar& calendar, UtcDateTime a, UtcDateTime b) {
    const UtcDateTime first = local_midnight(calendar, cal::to_local(calendar, a).date);
    const UtcDateTime second = local_midnight(calendar, cal::to_local(calendar, b).date);
    const UtcDateTime last = second < first ? first : second;
    return {first, cal::local_day_start(calendar, last, 1)};
}

UtcDateTime bucket_end(const LocalCalendar& calendar, cal::CalendarUnit unit, UtcDateTime start) {
    const cal::PeriodBounds own = cal::period_bounds(calendar, unit, start);
    return own.start == start ? own.end : cal::add_local(calendar, unit, 1, start);
}

ipc::DateRange query_range(ipc::Period period, std::optional<Date> custom_start, std::optional<Date> custom_end,
                           const LocalCalendar& calendar, UtcDateTime now) {
    if (period != ipc::Period::custom) return preset_range(period, calendar, now);
    const Date today = cal::to_local(calendar, now).date;
    const Date start = custom_start.value_or(today);
    const Date end = custom_end ? *custom_end : custom_start.value_or(today);
    return local_day_span(calendar, local_midnight(calendar, start), local_midnight(calendar, end));
}

}  // namespace rure::app::services
