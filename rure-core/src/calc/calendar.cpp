#include <rure/core/calc/calendar.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>

#include <fstream>
#include <iterator>
#include <mutex>
#include <unordered_map>

#include <date/tz.h>

#include "calc/posix_tz.hpp"

namespace rure::core::calc {
namespace {

constexpr std::int64_t kMaxMicros = std::int64_t{1} << 62;

// Microseconds of a float amount of seconds: rounded half away from zero, limited to ±2^62.
std::int64_t to_micros(double seconds) noexcept {
    const double micros = std::round(seconds * 1'000'000.0);
    if (micros >= static_cast<double>(kMaxMicros)) return kMaxMicros;
    if (micros <= -static_cast<double>(kMaxMicros)) return -kMaxMicros;
    return static_cast<std::int64_t>(micros);
}

UtcDateTime move_by_micros(UtcDateTime instant, std::int64_t micros) noexcept {
    std::int64_t secs = micros / 1'000'000;
    std::int64_t rem = micros % 1'000'000;
    if (rem < 0) {
        rem += 1'000'000;
        --secs;
    }
    if (auto moved = instant.plus(secs, rem * 1000)) return *moved;
    return instant;
}

}  // namespace

double seconds_between(UtcDateTime from, UtcDateTime to) noexcept {
    std::int64_t s = to.unix_seconds() - from.unix_seconds();
    std::int64_t n = static_cast<std::int64_t>(to.nanos()) - static_cast<std::int64_t>(from.nanos());
    if (n < 0) {
        n += time::kNanosPerSecond;
        --s;
    }
    if (s < 0 && n > 0) {
        s += 1;
        n -= time::kNanosPerSecond;
    }
    return static_cast<double>(s) + static_cast<double>(n) / 1'000'000'000.0;
}

UtcDateTime offset_by_seconds(UtcDateTime instant, double seconds) noexcept {
    if (!std::isfinite(seconds)) return instant;
    return move_by_micros(instant, to_micros(seconds));
}

UtcDateTime shift_back_clamped(UtcDateTime instant, UtcDateTime lower, double seconds) noexcept {
    UtcDateTime candidate = instant;
    if (std::isfinite(seconds)) candidate = move_by_micros(instant, to_micros(-seconds));
    const UtcDateTime m = std::max(lower, candidate);
    return std::min(instant, m);
}

UtcDateTime clamp_time(UtcDateTime a, UtcDateTime b, UtcDateTime upper) noexcept {
    return std::min(std::max(a, b), upper);
}

}  // namespace rure::core::calc

namespace rure::core::calc::calendar {
namespace {

using time::kSecondsPerDay;

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The zone database covers years well inside date's year range; instants beyond it are
// looked up at the nearest end (the offsets there are the zone's first or last rule).
constexpr std::int64_t kLookupMin = time::days_from_civil(-30000, 1, 1) * kSecondsPerDay;
constexpr std::int64_t kLookupMax = time::days_from_civil(30000, 1, 1) * kSecondsPerDay;

// Periods that end this late are the open-ended last period of a zone file.
const date::sys_seconds kOpenEnded = date::sys_days(date::year(9000) / 1 / 1);

std::int64_t zone_offset(const date::time_zone* zone, const detail::PosixTz* tail, std::int64_t unix_seconds) {
    if (zone == nullptr) return 0;
    const std::int64_t s = std::clamp(unix_seconds, kLookupMin, kLookupMax);
    const date::sys_info info = zone->get_info(date::sys_seconds(std::chrono::seconds(s)));
    // Zone files list transitions up to 2037 only; after the last one the zone follows
    // the rule in the file's footer.
    if (tail != nullptr && info.end >= kOpenEnded) return tail->offset_at(s);
    return info.offset.count();
}

// The footer rule of a zone, read once per zone from the system zone database.
const detail::PosixTz* tail_rule(const date::time_zone* zone) {
    if (zone == nullptr) return nullptr;
    static std::mutex mutex;
    static std::unordered_map<const date::time_zone*, std::optional<detail::PosixTz>> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(zone);
    if (it == cache.end()) {
        std::optional<detail::PosixTz> rule;
        std::ifstream in("/usr/share/zoneinfo/" + std::string(zone->name()), std::ios::binary);
        if (in) {
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (auto footer = detail::tzif_footer(bytes)) rule = detail::parse_posix_tz(*footer);
        }
        it = cache.emplace(zone, rule).first;
    }
    return it->second ? &*it->second : nullptr;
}

// Seconds since the epoch of a wall-clock time read as if it were UTC.
std::int64_t local_seconds(const LocalDateTime& l) noexcept {
    return l.date.days_since_epoch() * kSecondsPerDay + l.seconds_of_day;
}

LocalDateTime local_from_seconds(std::int64_t s, std::uint32_t nanos) noexcept {
    const std::int64_t days = floor_div(s, kSecondsPerDay);
    const auto sod = static_cast<std::uint32_t>(s - days * kSecondsPerDay);
    auto date = time::Date::from_days(days);
    if (!date) {
        date = days < 0 ? time::UtcDateTime::min().date() : time::UtcDateTime::max().date();
    }
    return LocalDateTime{*date, sod, nanos};
}

UtcDateTime instant_or_bound(std::int64_t seconds, std::uint32_t nanos) noexcept {
    if (auto t = UtcDateTime::from_unix(seconds, nanos)) return *t;
    return seconds < 0 ? UtcDateTime::min() : UtcDateTime::max();
}

UtcDateTime at_midnight(const LocalCalendar& cal, std::optional<Date> date, UtcDateTime fallback) {
    if (!date) return fallback;
    return from_local(cal, LocalDateTime{*date, 0, 0});
}

}  // namespace

std::uint32_t days_in_month(std::int32_t year, std::uint32_t month) noexcept {
    if (month < 1 || month > 12) return 30;
    const auto first = Date::from_ymd(year, month, 1);
    const auto next = month == 12 ? (year < time::kMaxYear ? Date::from_ymd(year + 1, 1, 1) : std::nullopt)
                                  : Date::from_ymd(year, month + 1, 1);
    if (!first || !next) return 30;
    return static_cast<std::uint32_t>(next->days_since_epoch() - first->days_since_epoch());
}

Date add_months(Date date, std::int32_t months) noexcept {
    const std::int64_t total = static_cast<std::int64_t>(date.month) + months + static_cast<std::int64_t>(date.year) * 12 - 1;
    const std::int64_t new_year = floor_div(total, 12);
    const auto new_month = static_cast<std::uint32_t>(total - new_year * 12 + 1);
    if (new_year < time::kMinYear || new_year > time::kMaxYear) return date;
    const std::uint32_t limit = days_in_month(static_cast<std::int32_t>(new_year), new_month);
    if (auto d = Date::from_ymd(static_cast<std::int32_t>(new_year), new_month, std::min(date.day, limit))) return *d;
    return date;
}

std::ostream& operator<<(std::ostream& os, const LocalDateTime& l) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", l.hour(), l.minute(), l.second());
    return os << l.date << ' ' << buf << " local";
}

// ---- LocalCalendar ----

namespace {
// A first weekday outside 1 (Sunday) … 7 (Saturday) starts weeks on Sunday.
constexpr std::uint8_t known_weekday(std::uint8_t first_weekday) noexcept {
    return first_weekday >= 1 && first_weekday <= 7 ? first_weekday : 1;
}
}  // namespace

LocalCalendar::LocalCalendar(const date::time_zone* zone, std::uint8_t first_weekday)
    : zone_(zone), tail_(tail_rule(zone)), first_weekday_(known_weekday(first_weekday)) {}

std::optional<LocalCalendar> LocalCalendar::for_zone(std::string_view iana_name, std::uint8_t first_weekday) {
    if (iana_name == "UTC") return utc(first_weekday);
    try {
        const date::time_zone* zone = date::locate_zone(iana_name);
        return LocalCalendar(zone, first_weekday);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

LocalCalendar LocalCalendar::system(std::uint8_t first_weekday) {
    try {
        return LocalCalendar(date::current_zone(), first_weekday);
    } catch (const std::exception&) {
        return utc(first_weekday);
    }
}

LocalCalendar LocalCalendar::utc(std::uint8_t first_weekday) noexcept {
    LocalCalendar cal;
    cal.first_weekday_ = known_weekday(first_weekday);
    return cal;
}

std::string LocalCalendar::zone_name() const { return zone_ ? std::string(zone_->name()) : std::string("UTC"); }

std::int64_t LocalCalendar::offset_at(UtcDateTime instant) const {
    return zone_offset(zone_, tail_, instant.unix_seconds());
}

// ---- conversions ----

LocalDateTime to_local(const LocalCalendar& cal, UtcDateTime instant) {
    const std::int64_t s = instant.unix_seconds() + cal.offset_at(instant);
    return local_from_seconds(s, instant.nanos());
}

UtcDateTime from_local(const LocalCalendar& cal, const LocalDateTime& local) {
    const std::int64_t l = local_seconds(local);
    if (cal.zone() == nullptr) return instant_or_bound(l, local.nanos);
    auto offset = [&](std::int64_t unix_seconds) {
        return cal.offset_at(instant_or_bound(unix_seconds, 0));
    };
    // The offsets in force a day before and a day after, each tried as the offset of
    // the wall-clock time.
    const std::int64_t before = offset(l - kSecondsPerDay);
    const std::int64_t after = offset(l + kSecondsPerDay);
    const bool before_fits = offset(l - before) == before;
    const bool after_fits = after != before && offset(l - after) == after;
    if (before_fits && after_fits) {
        // Shown twice: the first pass, under the larger offset, is the earlier instant.
        return instant_or_bound(l - std::max(before, after), local.nanos);
    }
    if (before_fits) return instant_or_bound(l - before, local.nanos);
    if (after_fits) return instant_or_bound(l - after, local.nanos);
    // Skipped: the wall-clock time read 24 hours earlier as a UTC instant gives the offset
    // in force before the gap; applying it moves the time forward by the gap's length.
    return instant_or_bound(l - before, local.nanos);
}

UtcDateTime add_local(const LocalCalendar& cal, CalendarUnit unit, std::int32_t n, UtcDateTime instant) {
    if (unit == CalendarUnit::hour) {
        if (auto t = instant.plus(static_cast<std::int64_t>(n) * 3600)) return *t;
        return instant;
    }
    LocalDateTime local = to_local(cal, instant);
    switch (unit) {
        case CalendarUnit::day:
        case CalendarUnit::week: {
            const std::int64_t days = static_cast<std::int64_t>(n) * (unit == CalendarUnit::week ? 7 : 1);
            const auto d = local.date.plus_days(days);
            if (!d) return instant;
            local.date = *d;
            break;
        }
        case CalendarUnit::month:
            local.date = add_months(local.date, n);
            break;
        case CalendarUnit::year: {
            const std::int64_t m = std::clamp<std::int64_t>(static_cast<std::int64_t>(n) * 12,
                                                            std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max());
            local.date = add_months(local.date, static_cast<std::int32_t>(m));
            break;
        }
        case CalendarUnit::hour:
            break;
    }
    return from_local(cal, local);
}

PeriodBounds period_bounds(const LocalCalendar& cal, CalendarUnit kind, UtcDateTime instant) {
    const LocalDateTime local = to_local(cal, instant);
    const Date d = local.date;
    switch (kind) {
        case CalendarUnit::hour: {
            UtcDateTime start = from_local(cal, LocalDateTime{d, local.seconds_of_day / 3600 * 3600, 0});
            UtcDateTime end = start.plus(3600).value_or(UtcDateTime::max());
            if (instant < start || !(instant < end)) {
                // The second pass of a repeated hour: the wall-clock hour resolves to its
                // first pass, which does not hold the instant. Count back from the instant.
                start = instant.plus(-static_cast<std::int64_t>(local.seconds_of_day % 3600),
                                     -static_cast<std::int64_t>(local.nanos))
                            .value_or(start);
                end = start.plus(3600).value_or(UtcDateTime::max());
            }
            return {start, end};
        }
        case CalendarUnit::day: {
            const UtcDateTime start = from_local(cal, LocalDateTime{d, 0, 0});
            return {start, at_midnight(cal, d.plus_days(1), UtcDateTime::max())};
        }
        case CalendarUnit::week: {
            const int w = d.weekday();
            const int f = cal.first_weekday();
            const auto back = static_cast<std::int64_t>((w - f + 7) % 7);
            const auto first = d.plus_days(-back);
            const UtcDateTime start = at_midnight(cal, first, UtcDateTime::min());
            const auto next = first ? first->plus_days(7) : std::nullopt;
            return {start, at_midnight(cal, next, UtcDateTime::max())};
        }
        case CalendarUnit::month: {
            const Date first{d.year, d.month, 1};
            const UtcDateTime start = from_local(cal, LocalDateTime{first, 0, 0});
            const Date next = add_months(first, 1);
            return {start, next == first ? UtcDateTime::max() : from_local(cal, LocalDateTime{next, 0, 0})};
        }
        case CalendarUnit::year: {
            const UtcDateTime start = from_local(cal, LocalDateTime{Date{d.year, 1, 1}, 0, 0});
            const auto next = d.year < time::kMaxYear ? Date::from_ymd(d.year + 1, 1, 1) : std::nullopt;
            return {start, at_midnight(cal, next, UtcDateTime::max())};
        }
    }
    return {instant, instant};
}

UtcDateTime local_day_start(const LocalCalendar& cal, UtcDateTime instant, std::int32_t days) {
    const Date today = to_local(cal, instant).date;
    return from_local(cal, LocalDateTime{today.plus_days(days).value_or(today), 0, 0});
}

std::uint32_t local_day_of_month(const LocalCalendar& cal, UtcDateTime instant) {
    return to_local(cal, instant).date.day;
}

std::uint32_t local_month_length(const LocalCalendar& cal, UtcDateTime instant) {
    const Date d = to_local(cal, instant).date;
    return days_in_month(d.year, d.month);
}

std::int64_t local_days_between(const LocalCalendar& cal, UtcDateTime a, UtcDateTime b) {
    const LocalDateTime la = to_local(cal, a);
    const LocalDateTime lb = to_local(cal, b);
    std::int64_t d = lb.date.days_since_epoch() - la.date.days_since_epoch();
    const auto time_a = std::pair(la.seconds_of_day, la.nanos);
    const auto time_b = std::pair(lb.seconds_of_day, lb.nanos);
    if (d > 0 && time_b < time_a) d -= 1;
    if (d < 0 && time_b > time_a) d += 1;
    return d;
}

bool same_local_day(const LocalCalendar& cal, UtcDateTime a, UtcDateTime b) {
    return to_local(cal, a).date == to_local(cal, b).date;
}

std::uint8_t local_weekday(const LocalCalendar& cal, UtcDateTime instant) {
    return to_local(cal, instant).date.weekday();
}

std::vector<OffsetChange> offset_changes(const LocalCalendar& cal, UtcDateTime from, UtcDateTime until) {
    std::vector<OffsetChange> rows;
    if (until < from) return rows;
    const auto offset_at = [&](std::int64_t s) { return cal.offset_at(instant_or_bound(s, 0)); };
    std::int64_t s = from.unix_seconds();
    const std::int64_t end = until.unix_seconds();
    std::int64_t offset = offset_at(s);
    rows.push_back({from, offset});
    while (cal.zone() != nullptr && s < end) {
        const date::sys_info info =
            cal.zone()->get_info(date::sys_seconds(std::chrono::seconds(std::clamp(s, kLookupMin, kLookupMax))));
        if (info.end < kOpenEnded) {
            s = info.end.time_since_epoch().count();
        } else {
            // After the file's last transition the footer rule decides; its changes lie months
            // apart, so a day's step finds each and halving the step pins it to the second.
            const std::int64_t step = std::min(s + kSecondsPerDay, end);
            if (offset_at(step) == offset) {
                s = step;
                continue;
            }
            std::int64_t lo = s;
            std::int64_t hi = step;
            while (hi - lo > 1) {
                const std::int64_t mid = lo + (hi - lo) / 2;
                (offset_at(mid) == offset ? lo : hi) = mid;
            }
            s = hi;
        }
        // A change at `until` is past the span.
        if (s >= end) break;
        const std::int64_t next = offset_at(s);
        if (next == offset) continue;
        offset = next;
        rows.push_back({instant_or_bound(s, 0), offset});
    }
    return rows;
}

}  // namespace rure::core::calc::calendar
