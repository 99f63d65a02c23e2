#include <rerud/mcp/suite_time.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <span>

#include <fmt/format.h>

#include <rerud/base/time_difference.hpp>
#include <rerud/graph/text.hpp>

namespace rerud::mcp::suite_time {

namespace {

constexpr std::int64_t kDay = 86400;
// Far enough from the instant that a transition near it lies between the two looks.
constexpr std::int64_t kZoneProbe = kDay;

std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Last Sunday of the month (31 days) of the year, as days.
Days last_sunday_of(std::int64_t year, unsigned month) {
    const Days last = days_from_civil(year, month, 31);
    return last - static_cast<Days>((weekday_from_days(last) + 1) % 7);
}

std::int64_t cet_offset(std::int64_t utc) {
    const Civil civil = civil_from_days(floor_div(utc, kDay));
    const std::int64_t spring = last_sunday_of(civil.year, 3) * kDay + 3600;
    const std::int64_t autumn = last_sunday_of(civil.year, 10) * kDay + 3600;
    return utc >= spring && utc < autumn ? 7200 : 3600;
}

struct TimeScanner {
    std::string_view text;
    std::size_t pos = 0;

    bool done() const { return pos == text.size(); }
    bool literal(char c) {
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    // min..max decimal digits.
    std::optional<std::int64_t> digits(std::size_t min, std::size_t max) {
        std::size_t n = 0;
        std::int64_t value = 0;
        while (pos < text.size() && n < max && text[pos] >= '0' && text[pos] <= '9') {
            value = value * 10 + (text[pos] - '0');
            ++pos;
            ++n;
        }
        if (n < min) return std::nullopt;
        return value;
    }
};

unsigned days_in(std::int64_t year, unsigned month) {
    static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

std::optional<Days> scan_date(TimeScanner& s) {
    auto year = s.digits(4, 6);
    if (!year || !s.literal('-')) return std::nullopt;
    auto month = s.digits(1, 2);
    if (!month || !s.literal('-')) return std::nullopt;
    auto day = s.digits(1, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    return days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day));
}

// "H:M" or "H:M:S"; seconds only when `with_seconds`.
std::optional<std::int64_t> scan_clock(TimeScanner& s, bool with_seconds) {
    auto hour = s.digits(1, 2);
    if (!hour || !s.literal(':')) return std::nullopt;
    auto minute = s.digits(1, 2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    std::int64_t second = 0;
    if (with_seconds) {
        if (!s.literal(':')) return std::nullopt;
        auto sec = s.digits(1, 2);
        if (!sec || *sec > 59) return std::nullopt;
        second = *sec;
    }
    return *hour * 3600 + *minute * 60 + second;
}

// Local "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M".
std::optional<std::pair<Days, std::int64_t>> scan_local(std::string_view text) {
    struct Form {
        char separator;
        bool seconds;
    };
    for (const Form form : {Form{'T', true}, Form{'T', false}, Form{' ', false}}) {
        TimeScanner s{text};
        auto date = scan_date(s);
        if (!date || !s.literal(form.separator)) continue;
        auto clock = scan_clock(s, form.seconds);
        if (clock && s.done()) return std::make_pair(*date, *clock);
    }
    return std::nullopt;
}

// Relative day words give a shift; weekday words the weekday (Monday = 0).
constexpr std::array<std::pair<std::string_view, int>, 7> kRelativeWords = {{
    {"heute", 0}, {"today", 0}, {"morgen", 1}, {"tomorrow", 1}, {"gestern", -1}, {"yesterday", -1}, {"vorgestern", -2},
}};
constexpr std::array<std::pair<std::string_view, unsigned>, 14> kWeekdayWords = {{
    {"montag", 0}, {"monday", 0}, {"dienstag", 1}, {"tuesday", 1}, {"mittwoch", 2}, {"wednesday", 2},
    {"donnerstag", 3}, {"thursday", 3}, {"freitag", 4}, {"friday", 4}, {"samstag", 5}, {"saturday", 5},
    {"sonntag", 6}, {"sunday", 6},
}};
constexpr std::array<std::string_view, 6> kFillerWords = {"um", "at", "ab", "uhr", "von", "from"};

std::optional<Days> day_of_word(std::string_view word, Days today) {
    for (const auto& [text, shift] : kRelativeWords) {
        if (text == word) return today + shift;
    }
    for (const auto& [text, weekday] : kWeekdayWords) {
        if (text == word) return today - static_cast<Days>((weekday_from_days(today) + 7 - weekday) % 7);
    }
    return std::nullopt;
}

std::optional<std::int64_t> word_time(std::string_view word) {
    while (word.ends_with('h')) word.remove_suffix(1);
    {
        TimeScanner s{word};
        auto clock = scan_clock(s, false);
        if (clock && s.done()) return clock;
    }
    if (word.starts_with('+')) word.remove_prefix(1);
    if (word.empty() || word.size() > 18) return std::nullopt;
    std::int64_t hour = 0;
    for (char c : word) {
        if (c < '0' || c > '9') return std::nullopt;
        hour = hour * 10 + (c - '0');
    }
    if (hour >= 24) return std::nullopt;
    return hour * 3600;
}

// The time of the words after a day word. A 12-hour clock's marker, attached ("3pm",
// "11:30p.m.") or as the next word ("3 pm"), moves the hour into its half of the day.
std::optional<std::int64_t> clock_of_words(std::span<const std::string> words) {
    std::string_view word = words.front();
    std::optional<bool> after_noon;
    const auto marker = [](std::string_view text) -> std::optional<bool> {
        if (text == "am" || text == "a.m.") return false;
        if (text == "pm" || text == "p.m.") return true;
        return std::nullopt;
    };
    for (const std::string_view suffix : {"a.m.", "p.m.", "am", "pm"}) {
        if (word.size() > suffix.size() && word.ends_with(suffix)) {
            after_noon = marker(suffix);
            word.remove_suffix(suffix.size());
            break;
        }
    }
    if (!after_noon && words.size() > 1) after_noon = marker(words[1]);
    const auto clock = word_time(word);
    if (!clock || !after_noon) return clock;
    const std::int64_t hour = *clock / 3600;
    const std::int64_t rest = *clock % 3600;
    if (!*after_noon) {
        if (hour > 12) return std::nullopt;
        return (hour % 12) * 3600 + rest;
    }
    if (hour == 0) return std::nullopt;
    return (hour < 12 ? hour + 12 : hour) * 3600 + rest;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t cp = rerud::graph::text::next_code_point(text, pos);
        if (rerud::graph::text::is_unicode_white_space(cp)) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(text, at, pos - at);
        }
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

bool holds(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

void add_once(std::vector<std::string>& list, const std::string& key) {
    if (!holds(list, key)) list.push_back(key);
}

bool stated(const CandidateView& candidate, std::string_view key) {
    return candidate.params.is_object() && candidate.params.contains(std::string(key)) && !holds(candidate.assumed, key);
}

// The value moved by some seconds. A value in the zone's own time stays in it, so a span across
// a clock change shows the wall clock of its new instant; one in another offset keeps that offset.
OffsetDateTime shifted(const SuiteZone& zone, OffsetDateTime value, std::int64_t seconds) {
    const bool zone_time = value.offset == zone.offset_at(value.utc);
    value.utc += seconds;
    if (zone_time) value.offset = static_cast<std::int32_t>(zone.offset_at(value.utc));
    return value;
}

bool before(const OffsetDateTime& a, const OffsetDateTime& b) {
    return a.utc != b.utc ? a.utc < b.utc : a.nanos < b.nanos;
}

// An end before its start lies on a later day, as the entry forms read "23:30 to 00:15": moved
// by the fewest whole local days that put it past the start, keeping its wall-clock time.
OffsetDateTime end_past_start(const SuiteZone& zone, const OffsetDateTime& start, const OffsetDateTime& end) {
    const bool zone_time = end.offset == zone.offset_at(end.utc);
    const auto moved = [&](std::int64_t days) {
        if (!zone_time) return OffsetDateTime{end.utc + days * kDay, end.nanos, end.offset};
        return to_suite_time(zone, end.local_date() + days, end.local_seconds_of_day(), end.nanos);
    };
    // Whole days between them, less at most the hour a clock change takes; then step past it.
    std::int64_t days = floor_div(start.utc - end.utc, kDay);
    OffsetDateTime out = moved(days);
    while (!before(start, out)) out = moved(++days);
    return out;
}

}  // namespace

SuiteZone SuiteZone::central_european() { return SuiteZone{"Europe/Berlin", cet_offset}; }

Days days_from_civil(std::int64_t year, unsigned month, unsigned day) noexcept {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yoe = year - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Civil civil_from_days(Days z) noexcept {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yoe + era * 400 + (month <= 2), month, day};
}

unsigned weekday_from_days(Days days) noexcept {
    // 1970-01-01 was a Thursday (3 when Monday is 0).
    return static_cast<unsigned>(((days % 7) + 7 + 3) % 7);
}

Days OffsetDateTime::local_date() const noexcept { return floor_div(local_seconds(), kDay); }
std::int64_t OffsetDateTime::local_seconds_of_day() const noexcept { return local_seconds() - local_date() * kDay; }

OffsetDateTime to_suite_time(const SuiteZone& zone, Days date, std::int64_t seconds_of_day, std::uint32_t nanos) {
    const std::int64_t local = date * kDay + seconds_of_day;
    const std::int64_t before = zone.offset_at(local - kZoneProbe);
    const std::int64_t after = zone.offset_at(local + kZoneProbe);
    std::optional<OffsetDateTime> best;
    for (const std::int64_t offset : {before, after}) {
        const std::int64_t utc = local - offset;
        if (zone.offset_at(utc) != offset) continue;
        if (!best || utc < best->utc) best = OffsetDateTime{utc, nanos, static_cast<std::int32_t>(offset)};
    }
    if (best) return *best;
    // A skipped wall-clock time: read with the offset before the gap, shown after it.
    const std::int64_t utc = local - before;
    return OffsetDateTime{utc, nanos, static_cast<std::int32_t>(zone.offset_at(utc))};
}

OffsetDateTime suite_now(const SuiteZone& zone, std::int64_t now_utc) {
    const std::int64_t offset = zone.offset_at(now_utc);
    const std::int64_t local = now_utc + offset;
    return OffsetDateTime{local - (local - floor_div(local, 60) * 60) - offset, 0, static_cast<std::int32_t>(offset)};
}

Days suite_today(const SuiteZone& zone, std::int64_t now_utc) {
    return floor_div(now_utc + zone.offset_at(now_utc), kDay);
}

std::string format_rfc3339(const OffsetDateTime& value) {
    const Civil c = civil_from_days(value.local_date());
    const std::int64_t sod = value.local_seconds_of_day();
    const std::int32_t abs_offset = value.offset < 0 ? -value.offset : value.offset;
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", c.year, c.month, c.day, sod / 3600,
                       sod / 60 % 60, sod % 60, value.offset < 0 ? '-' : '+', abs_offset / 3600, abs_offset / 60 % 60);
}

std::string format_local(const OffsetDateTime& value, bool german) {
    const Civil c = civil_from_days(value.local_date());
    const std::int64_t sod = value.local_seconds_of_day();
    if (german) return fmt::format("{:02}.{:02}.{:04}, {:02}:{:02}", c.day, c.month, c.year, sod / 3600, sod / 60 % 60);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", c.year, c.month, c.day, sod / 3600, sod / 60 % 60);
}

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
    TimeScanner s{text};
    auto year = s.digits(4, 4);
    if (!year || !s.literal('-')) return std::nullopt;
    auto month = s.digits(2, 2);
    if (!month || !s.literal('-')) return std::nullopt;
    auto day = s.digits(2, 2);
    if (!day || *month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, static_cast<unsigned>(*month))) {
        return std::nullopt;
    }
    if (!(s.literal('T') || s.literal('t') || s.literal(' '))) return std::nullopt;
    auto hour = s.digits(2, 2);
    if (!hour || !s.literal(':')) return std::nullopt;
    auto minute = s.digits(2, 2);
    if (!minute || !s.literal(':')) return std::nullopt;
    auto second = s.digits(2, 2);
    if (!second || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    std::uint32_t nanos = 0;
    if (s.literal('.')) {
        std::size_t count = 0;
        while (!s.done() && s.text[s.pos] >= '0' && s.text[s.pos] <= '9') {
            if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s.text[s.pos] - '0');
            ++count;
            ++s.pos;
        }
        if (count == 0) return std::nullopt;
        for (std::size_t i = count; i < 9; ++i) nanos *= 10;
    }
    std::int64_t offset = 0;
    if (!(s.literal('Z') || s.literal('z'))) {
        const bool negative = s.literal('-');
        if (!negative && !s.literal('+')) return std::nullopt;
        auto oh = s.digits(2, 2);
        if (!oh || !s.literal(':')) return std::nullopt;
        auto om = s.digits(2, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        offset = (*oh * 3600 + *om * 60) * (negative ? -1 : 1);
    }
    if (!s.done()) return std::nullopt;
    const std::int64_t local =
        days_from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * kDay + *hour * 3600 +
        *minute * 60 + *second;
    return OffsetDateTime{local - offset, nanos, static_cast<std::int32_t>(offset)};
}

DateValue parse_date_value(const SuiteZone& zone, std::string_view raw, std::int64_t now_utc) {
    const std::string_view text = rerud::graph::text::trim_unicode(raw);
    if (auto full = parse_rfc3339(text)) return *full;
    if (auto local = scan_local(text)) return to_suite_time(zone, local->first, local->second);
    {
        TimeScanner s{text};
        auto date = scan_date(s);
        if (date && s.done()) return *date;
    }
    std::vector<std::string> words;
    for (auto& word : split_words(rerud::graph::text::to_lower_unicode(text))) {
        if (std::find(kFillerWords.begin(), kFillerWords.end(), word) == kFillerWords.end()) {
            words.push_back(std::move(word));
        }
    }
    if (words.empty()) return std::monostate{};
    const auto day = day_of_word(words[0], suite_today(zone, now_utc));
    if (!day) return std::monostate{};
    if (words.size() > 1) {
        if (auto clock = clock_of_words(std::span<const std::string>(words).subspan(1))) {
            return to_suite_time(zone, *day, *clock);
        }
    }
    return *day;
}

bool run_date_step(const SuiteZone& zone, const std::vector<std::string>& date_time_keys,
                   const std::vector<std::string>& required, const CandidateView& candidate, std::int64_t now_utc,
                   nlohmann::json& params, std::vector<std::string>& assumed,
                   std::map<std::string, OffsetDateTime>& full_values) {
    std::map<std::string, Days> date_only;
    for (const auto& key : date_time_keys) {
        auto it = params.find(key);
        if (it == params.end() || !it->is_string()) continue;
        const DateValue value = parse_date_value(zone, it->get<std::string>(), now_utc);
        if (std::holds_alternative<std::monostate>(value)) return false;
        if (const auto* full = std::get_if<OffsetDateTime>(&value)) full_values[key] = *full;
        else date_only[key] = std::get<Days>(value);
    }

    std::vector<std::string> derived;
    // The day the start-end step took for the span.
    std::optional<Days> d0;
    const bool has_pair = holds(date_time_keys, "start") && holds(date_time_keys, "end");
    const bool wanted = holds(required, "start") || holds(required, "end") || candidate.durationMinutes.has_value() ||
                        !full_values.empty() || !date_only.empty();
    if (has_pair && wanted) {
        const std::int64_t duration = candidate.durationMinutes.value_or(60) * 60;
        const bool no_duration = !candidate.durationMinutes.has_value();
        const OffsetDateTime now = suite_now(zone, now_utc);
        if (auto it = date_only.find("start"); it != date_only.end()) {
            d0 = it->second;
            date_only.erase(it);
        } else if (auto end_it = date_only.find("end"); end_it != date_only.end()) {
            d0 = end_it->second;
            date_only.erase(end_it);
        }
        const auto start = full_values.find("start");
        const auto end = full_values.find("end");
        if (start == full_values.end() && end != full_values.end()) {
            full_values["start"] = shifted(zone, end->second, -duration);
            derived.push_back("start");
            if (no_duration) add_once(assumed, "start");
        } else if (start != full_values.end() && end == full_values.end()) {
            full_values["end"] = shifted(zone, start->second, duration);
            derived.push_back("end");
            if (no_duration) add_once(assumed, "end");
        } else if (start == full_values.end() && end == full_values.end()) {
            OffsetDateTime s;
            OffsetDateTime e;
            if (d0 && *d0 != now.local_date()) {
                s = to_suite_time(zone, *d0, 9 * 3600);
                e = shifted(zone, s, duration);
            } else {
                e = now;
                s = shifted(zone, now, -duration);
            }
            full_values["start"] = s;
            full_values["end"] = e;
            derived = {"start", "end"};
            add_once(assumed, "start");
            if (no_duration) add_once(assumed, "end");
        }
    }
    // Date-only values left become 09:00 of their day, unless the start-end step filled the key: an
    // end on the start's day is the hour from the start, one on a later day keeps its own day.
    for (const auto& [key, date] : date_only) {
        if (holds(derived, key) && !(d0 && date > *d0)) continue;
        full_values[key] = to_suite_time(zone, date, 9 * 3600);
        add_once(assumed, key);
    }
    if (has_pair) {
        const auto start = full_values.find("start");
        const auto end = full_values.find("end");
        if (start != full_values.end() && end != full_values.end() && before(end->second, start->second)) {
            end->second = end_past_start(zone, start->second, end->second);
            add_once(assumed, "end");
        }
    }
    for (const auto& key : date_time_keys) {
        if (auto it = full_values.find(key); it != full_values.end()) params[key] = format_rfc3339(it->second);
    }
    return true;
}

std::vector<DateFact> date_facts(const std::map<std::string, OffsetDateTime>& full_values,
                                 const CandidateView& candidate, const std::vector<std::string>& assumed, bool german) {
    const auto start = full_values.find("start");
    const auto end = full_values.find("end");
    if (start == full_values.end() || end == full_values.end()) return {};
    const OffsetDateTime& s = start->second;
    const OffsetDateTime& e = end->second;
    if (s.local_date() != e.local_date()) return {};
    static constexpr std::array<const char*, 7> kGermanDays = {"Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa.", "So."};
    static constexpr std::array<const char*, 7> kEnglishDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    const Civil c = civil_from_days(s.local_date());
    const unsigned weekday = weekday_from_days(s.local_date());
    std::vector<DateFact> facts;
    facts.push_back(DateFact{
        "day",
        german ? fmt::format("{}, {:02}.{:02}.{:04}", kGermanDays[weekday], c.day, c.month, c.year)
               : fmt::format("{}, {:04}-{:02}-{:02}", kEnglishDays[weekday], c.year, c.month, c.day),
        !(stated(candidate, "start") || stated(candidate, "end"))});
    // Whole seconds of the span, truncated toward zero.
    const std::int64_t span = rerud::base::whole_units_between({s.utc, s.nanos}, {e.utc, e.nanos}, std::chrono::seconds(1));
    // From the times given only when neither had its time filled in (a date alone, or the default
    // hour); the assumed list holds the keys the date step filled.
    const bool duration_stated =
        candidate.durationMinutes.has_value() || (stated(candidate, "start") && stated(candidate, "end") &&
                                                  !holds(assumed, "start") && !holds(assumed, "end"));
    facts.push_back(DateFact{"duration", fmt::format("{}:{:02}", span / 3600, (span / 60) % 60), !duration_stated});
    const std::int64_t sod = s.local_seconds_of_day();
    facts.push_back(DateFact{"start", fmt::format("{:02}:{:02}", sod / 3600, sod / 60 % 60), holds(assumed, "start")});
    return facts;
}

}  // namespace rerud::mcp::suite_time
