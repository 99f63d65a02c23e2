// Dates, times of day and durations written the way the user's locale writes them, without
// asking the operating system: a compiled table of 352 CLDR locale records (read from ICU by
// tools/locale_table_gen.cpp) and a small formatter for CLDR date and time patterns.
//
// Everything here is a pure function over static data: no state, no locks, any thread.
// Formatting never fails; a tag the table does not know ends in the record "en".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/time.hpp>

namespace rure::reports {

// The locale every export formats with: the tag ("de-CH", "en-US"), the hour cycle and the
// first weekday (not read here), built by the application with core::locale::with_system_region.
using DisplayLocale = core::locale::LocaleFacts;
using core::locale::HourCycle;
using core::calc::calendar::LocalDateTime;
using core::time::Date;

// A currency's own pattern and separators in one locale ("#" number, "¤" symbol).
struct CurrencyOverride {
    std::string_view code;  // ISO 4217
    std::string_view positive;
    std::string_view negative;
    std::string_view decimal;
    std::string_view group;
};

struct CurrencySymbol {
    std::string_view code;    // ISO 4217
    std::string_view symbol;  // an empty text stands for the code
};

// One locale record; all texts UTF-8, patterns in CLDR notation.
struct LocaleData {
    std::string_view tag;
    std::string_view numeric_date;  // full year, zero-padded day and month ("dd.MM.y")
    std::string_view short_date;    // "dd.MM.yy"
    std::string_view time_h23;      // "HH:mm"
    std::string_view time_h12;      // "h:mm a"
    std::string_view join;          // date at "{1}", time at "{0}"
    std::span<const std::string_view> day_periods;  // 0, 2 (before noon, from noon) or 24 (per hour)
    std::string_view decimal;
    std::string_view group;
    std::string_view currency_positive;  // "#" number, "¤" symbol, all else literal
    std::string_view currency_negative;
    std::span<const CurrencySymbol> currency_symbols;      // ascending by code
    std::span<const CurrencyOverride> currency_overrides;  // ascending by code
    std::uint8_t primary_grouping = 3;    // the group nearest the decimal separator
    std::uint8_t secondary_grouping = 3;  // every further group
    std::uint8_t min_grouping_digits = 1; // grouping starts at primary + this many digits
};

// The whole table, ascending by tag in byte order.
std::span<const LocaleData> locale_table() noexcept;

// The record whose tag equals `tag` byte for byte, or nothing.
const LocaleData* lookup_locale(std::string_view tag) noexcept;

// The record for a tag: the whole tag, then language + third piece, language + second piece,
// then the language alone ("no", "iw", "in" read as "nb", "he", "id"); "en" when none exists.
const LocaleData& resolve_locale(std::string_view tag) noexcept;

// Formats a CLDR date/time pattern (y M d H k h K m a B and quoting). The time of day is in
// seconds since midnight; a date-only pattern passes 0, a time-only pattern ignores the date.
std::string format_pattern(std::string_view pattern, Date date, std::uint32_t seconds_of_day,
                           std::span<const std::string_view> day_periods);

// The record's time pattern for the hour cycle (24-hour for h23, else 12-hour).
std::string_view time_pattern(const LocaleData& record, HourCycle cycle) noexcept;

// The time of day of a local date-time in the locale's pattern for its hour cycle.
std::string format_time(const LocalDateTime& value, const DisplayLocale& locale);

// The short date and the time of day in the locale's join pattern ("05.03.24, 14:07").
std::string format_date_time(const LocalDateTime& value, const DisplayLocale& locale);

// The two ends of a span as alerts write them: the start as a full date-time; the end as the
// time of day alone when it falls on the start's date, else as a full date-time.
struct SpanTexts {
    std::string start;
    std::string end;
};
SpanTexts format_span(const LocalDateTime& start, const LocalDateTime& end, const DisplayLocale& locale);

// A date in the locale's numeric pattern ("05.03.2024").
std::string format_date(Date date, const DisplayLocale& locale);

// Minutes as hours and minutes, each at least two digits ("02:05", "100:00").
std::string format_duration(std::int64_t minutes);

}  // namespace rure::reports
