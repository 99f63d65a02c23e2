#include <rure/reports/locale.hpp>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "detail/strings.hpp"
#include "locale/locale_table.hpp"

namespace rure::reports {
namespace {

bool is_ascii_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// `value` in decimal, zero-padded to two digits when the run asks for it.
void append_number(std::string& out, std::int64_t value, std::size_t run) {
    if (run >= 2) fmt::format_to(std::back_inserter(out), "{:02}", value);
    else fmt::format_to(std::back_inserter(out), "{}", value);
}

std::string_view day_period(std::span<const std::string_view> names, std::uint32_t seconds_of_day) {
    const std::uint32_t hour = seconds_of_day / 3600;
    if (names.size() == 2) return names[hour < 12 ? 0 : 1];
    if (names.size() == 24) return names[std::min<std::uint32_t>(hour, 23)];
    return hour < 12 ? "AM" : "PM";
}

// The value of one letter run (`letter` repeated `run` times) appended to `out`.
void append_field(std::string& out, char letter, std::size_t run, Date date, std::uint32_t seconds_of_day,
                  std::span<const std::string_view> day_periods) {
    const std::uint32_t hour = seconds_of_day / 3600 % 24;
    const std::uint32_t minute = seconds_of_day / 60 % 60;
    switch (letter) {
        case 'y':
            if (run == 2) append_number(out, ((date.year % 100) + 100) % 100, 2);
            else append_number(out, date.year, 1);
            return;
        case 'M': append_number(out, date.month, run); return;
        case 'd': append_number(out, date.day, run); return;
        case 'H': append_number(out, hour, run); return;
        case 'k': append_number(out, hour == 0 ? 24 : hour, run); return;
        case 'h': append_number(out, hour % 12 == 0 ? 12 : hour % 12, run); return;
        case 'K': append_number(out, hour % 12, run); return;
        case 'm': append_number(out, minute, run); return;
        case 'a':
        case 'B': out.append(day_period(day_periods, seconds_of_day)); return;
        default: out.append(run, letter); return;
    }
}

}  // namespace

std::span<const LocaleData> locale_table() noexcept { return detail::kLocaleTable; }

const LocaleData* lookup_locale(std::string_view tag) noexcept {
    const auto table = locale_table();
    const auto it = std::lower_bound(table.begin(), table.end(), tag,
                                     [](const LocaleData& record, std::string_view t) { return record.tag < t; });
    if (it == table.end() || it->tag != tag) return nullptr;
    return &*it;
}

const LocaleData& resolve_locale(std::string_view tag) noexcept {
    std::array<std::string_view, 3> pieces{};
    std::size_t count = 0;
    std::string_view rest = tag;
    while (true) {
        const auto dash = rest.find('-');
        if (count < pieces.size()) pieces[count] = rest.substr(0, dash);
        ++count;
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    std::string_view language = pieces[0];
    if (language == "no") language = "nb";
    else if (language == "iw") language = "he";
    else if (language == "in") language = "id";

    // The whole tag with the language replaced, then language + third piece, language +
    // second piece (tags of three or more pieces), then the language alone.
    std::string candidate;
    candidate.reserve(tag.size() + 2);
    candidate.append(language).append(tag.substr(pieces[0].size()));
    if (const LocaleData* found = lookup_locale(candidate)) return *found;
    if (count >= 3) {
        for (std::string_view piece : {pieces[2], pieces[1]}) {
            candidate.assign(language).append("-").append(piece);
            if (const LocaleData* found = lookup_locale(candidate)) return *found;
        }
    }
    if (const LocaleData* found = lookup_locale(language)) return *found;
    return *lookup_locale("en");
}

std::string format_pattern(std::string_view pattern, Date date, std::uint32_t seconds_of_day,
                           std::span<const std::string_view> day_periods) {
    std::string out;
    out.reserve(pattern.size() + 8);
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                out.push_back('\'');
                i += 2;
                continue;
            }
            // Quoted text up to the next single apostrophe; "''" inside gives one apostrophe.
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == '\'') {
                    if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                        out.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out.push_back(pattern[i++]);
            }
            continue;
        }
        if (!is_ascii_letter(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < pattern.size() && pattern[i + run] == c) ++run;
        append_field(out, c, run, date, seconds_of_day, day_periods);
        i += run;
    }
    return out;
}

std::string_view time_pattern(const LocaleData& record, HourCycle cycle) noexcept {
    return cycle == HourCycle::h23 ? record.time_h23 : record.time_h12;
}

std::string format_time(const LocalDateTime& value, const DisplayLocale& locale) {
    const LocaleData& record = resolve_locale(locale.locale);
    return format_pattern(time_pattern(record, locale.hour_cycle), value.date, value.seconds_of_day,
                          record.day_periods);
}

std::string format_date_time(const LocalDateTime& value, const DisplayLocale& locale) {
    const LocaleData& record = resolve_locale(locale.locale);
    const std::string date = format_pattern(record.short_date, value.date, 0, record.day_periods);
    const std::string time = format_pattern(time_pattern(record, locale.hour_cycle), value.date,
                                            value.seconds_of_day, record.day_periods);
    std::string joined(record.join);
    detail::replace_all(joined, "{1}", date);
    detail::replace_all(joined, "{0}", time);
    return joined;
}

SpanTexts format_span(const LocalDateTime& start, const LocalDateTime& end, const DisplayLocale& locale) {
    return SpanTexts{format_date_time(start, locale),
                     end.date == start.date ? format_time(end, locale) : format_date_time(end, locale)};
}

std::string format_date(Date date, const DisplayLocale& locale) {
    const LocaleData& record = resolve_locale(locale.locale);
    return format_pattern(record.numeric_date, date, 0, record.day_periods);
}

std::string format_duration(std::int64_t minutes) {
    // A negative count (a duration another program stored) keeps one sign in front of the
    // hours instead of a minus on each number.
    const std::uint64_t magnitude =
        minutes < 0 ? 0 - static_cast<std::uint64_t>(minutes) : static_cast<std::uint64_t>(minutes);
    return fmt::format("{}{:02}:{:02}", minutes < 0 ? "-" : "", magnitude / 60, magnitude % 60);
}

}  // namespace rure::reports
