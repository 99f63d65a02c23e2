#include <rure/reports/locale.hpp>

#include <algorithm>
#include <limits>
#include <set>

#include <gtest/gtest.h>

namespace {

using namespace rure::reports;

Date ymd(int y, unsigned m, unsigned d) { return Date{y, m, d}; }
constexpr std::uint32_t at(unsigned h, unsigned m) { return h * 3600 + m * 60; }

TEST(LocaleTable, HoldsEveryRecordOnceInByteOrder) {
    const auto table = locale_table();
    ASSERT_EQ(table.size(), 352u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const LocaleData& a, const LocaleData& b) { return a.tag < b.tag; }));
    EXPECT_EQ(std::adjacent_find(table.begin(), table.end(),
                                 [](const LocaleData& a, const LocaleData& b) { return a.tag == b.tag; }),
              table.end());
    EXPECT_NE(lookup_locale("en"), nullptr);
    EXPECT_EQ(table.front().tag, "af");
    EXPECT_EQ(table.back().tag, "zu");
}

TEST(LocaleTable, ColumnsHaveTheirShapes) {
    std::set<std::string_view> decimals, groups;
    std::size_t indian = 0, min_two = 0, periods_24 = 0, periods_none = 0;
    for (const LocaleData& r : locale_table()) {
        decimals.insert(r.decimal);
        groups.insert(r.group);
        if (r.secondary_grouping == 2) ++indian;
        if (r.min_grouping_digits == 2) ++min_two;
        EXPECT_EQ(r.primary_grouping, 3) << r.tag;
        EXPECT_TRUE(r.day_periods.size() == 0 || r.day_periods.size() == 2 || r.day_periods.size() == 24) << r.tag;
        if (r.day_periods.size() == 24) ++periods_24;
        if (r.day_periods.empty()) ++periods_none;
        EXPECT_TRUE(std::is_sorted(r.currency_symbols.begin(), r.currency_symbols.end(),
                                   [](auto& a, auto& b) { return a.code < b.code; }))
            << r.tag;
        EXPECT_NE(r.currency_positive.find('#'), std::string_view::npos) << r.tag;
        EXPECT_NE(r.currency_negative.find('#'), std::string_view::npos) << r.tag;
    }
    EXPECT_EQ(decimals, (std::set<std::string_view>{".", ",", "$"}));
    EXPECT_EQ(groups, (std::set<std::string_view>{",", ".", "\u00A0", "\u202F", "\u2019"}));
    EXPECT_EQ(indian, 7u);
    EXPECT_EQ(min_two, 28u);
    EXPECT_EQ(periods_24, 2u);  // zh-Hant and zh-TW
    EXPECT_EQ(periods_none, 1u);  // fr-CM
}

TEST(LocaleTable, TellingRecordsHoldTheirValues) {
    struct Case {
        std::string_view tag, numeric, short_date, h23, h12, join, decimal, group, positive, negative;
    };
    const Case cases[] = {
        {"en", "MM/dd/y", "M/d/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", ".", ",", "¤#", "-¤#"},
        {"de-CH", "dd.MM.y", "dd.MM.yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", ".", "’", "¤\u00A0#", "¤-#"},
        {"fr-CA", "y-MM-dd", "y-MM-dd", "HH' h 'mm", "h' h 'mm\u202Fa", "{1} {0}", ",", "\u00A0", "#\u00A0¤", "-#\u00A0¤"},
        {"fi", "dd.MM.y", "d.M.y", "H.mm", "h.mm\u202Fa", "{1} klo {0}", ",", "\u00A0", "#\u00A0¤", "\u2212#\u00A0¤"},
        {"he", "dd.MM.y", "d.M.y", "H:mm", "h:mm a", "{1}, {0}", ".", ",", "\u200F#\u00A0\u200F¤",
         "\u200F\u200E-#\u00A0\u200F¤"},
        {"nl", "dd-MM-y", "dd-MM-y", "HH:mm", "h:mm a", "{1}, {0}", ",", ".", "¤\u00A0#", "¤\u00A0-#"},
        {"pt-CV", "dd/MM/y", "dd/MM/yy", "HH:mm", "h:mm\u202Fa", "{1}, {0}", "$", "\u00A0", "#\u00A0¤", "-#\u00A0¤"},
        {"zh-Hant", "y/MM/dd", "y/M/d", "HH:mm", "Bh:mm", "{1} {0}", ".", ",", "¤#", "-¤#"},
    };
    for (const Case& c : cases) {
        const LocaleData* r = lookup_locale(c.tag);
        ASSERT_NE(r, nullptr) << c.tag;
        EXPECT_EQ(r->numeric_date, c.numeric) << c.tag;
        EXPECT_EQ(r->short_date, c.short_date) << c.tag;
        EXPECT_EQ(r->time_h23, c.h23) << c.tag;
        EXPECT_EQ(r->time_h12, c.h12) << c.tag;
        EXPECT_EQ(r->join, c.join) << c.tag;
        EXPECT_EQ(r->decimal, c.decimal) << c.tag;
        EXPECT_EQ(r->group, c.group) << c.tag;
        EXPECT_EQ(r->currency_positive, c.positive) << c.tag;
        EXPECT_EQ(r->currency_negative, c.negative) << c.tag;
    }
    const LocaleData& zh_tw = *lookup_locale("zh-TW");
    ASSERT_EQ(zh_tw.day_periods.size(), 24u);
    EXPECT_EQ(zh_tw.day_periods[0], "凌晨");
    EXPECT_EQ(zh_tw.day_periods[4], "凌晨");
    EXPECT_EQ(zh_tw.day_periods[5], "清晨");
    EXPECT_EQ(zh_tw.day_periods[8], "上午");
    EXPECT_EQ(zh_tw.day_periods[12], "中午");
    EXPECT_EQ(zh_tw.day_periods[18], "下午");
    EXPECT_EQ(zh_tw.day_periods[23], "晚上");
    EXPECT_EQ(lookup_locale("es")->day_periods[0], "a.\u00A0m.");
}

TEST(LocaleResolution, FallsBackThroughRegionsToTheLanguageAndEnglish) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"en-US", "en"},       {"de-DE", "de"},         {"de-ch", "de"},        {"de_DE", "en"},
        {"", "en"},            {"no-NO", "nb"},         {"iw", "he"},           {"in-ID", "id"},
        {"NO", "en"},          {"zh-Hant-TW", "zh-TW"}, {"zh-Hans-CN", "zh"},   {"sr-Latn-BA", "sr-Latn-BA"},
        {"en-US-posix", "en"}, {"de-CH", "de-CH"},      {"xx-YY-ZZ", "en"},     {"-", "en"},
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(resolve_locale(tag).tag, expected) << "tag " << tag;
    EXPECT_EQ(lookup_locale("de-ch"), nullptr);
    EXPECT_EQ(lookup_locale("d"), nullptr);
}

TEST(PatternFormatting, WritesEveryFieldAndQuote) {
    const std::string_view ampm[] = {"AM", "PM"};
    struct Case {
        std::string_view pattern;
        Date date;
        std::uint32_t time;
        std::string_view expected;
    };
    const Case cases[] = {
        {"yy", ymd(2005, 1, 1), 0, "05"},
        {"y", ymd(5, 1, 1), 0, "5"},
        {"yyyy", ymd(5, 1, 1), 0, "5"},
        {"yyy", ymd(2024, 1, 1), 0, "2024"},
        {"y", ymd(-44, 3, 15), 0, "-44"},
        {"yy", ymd(-44, 3, 15), 0, "56"},
        {"d.M.y", ymd(2024, 3, 5), 0, "5.3.2024"},
        {"dd.MM.yy", ymd(2024, 3, 5), 0, "05.03.24"},
        {"h:mm a", ymd(2024, 1, 1), at(0, 5), "12:05 AM"},
        {"h:mm a", ymd(2024, 1, 1), at(11, 59), "11:59 AM"},
        {"h:mm a", ymd(2024, 1, 1), at(12, 0), "12:00 PM"},
        {"K", ymd(2024, 1, 1), at(12, 30), "0"},
        {"k", ymd(2024, 1, 1), at(0, 30), "24"},
        {"kk", ymd(2024, 1, 1), at(13, 30), "13"},
        {"HH", ymd(2024, 1, 1), at(9, 0), "09"},
        {"H", ymd(2024, 1, 1), at(9, 0), "9"},
        {"'o''clock'", ymd(2024, 1, 1), 0, "o'clock"},
        {"''", ymd(2024, 1, 1), 0, "'"},
        {"hh 'h", ymd(2024, 1, 1), at(14, 7), "02 h"},
        {"HH'", ymd(2024, 1, 1), at(14, 7), "14"},
        {"ss", ymd(2024, 1, 1), at(14, 7) + 9, "ss"},
        {"y年M月d日", ymd(2024, 3, 5), 0, "2024年3月5日"},
        {"HH' h 'mm", ymd(2024, 3, 5), at(14, 7), "14 h 07"},
        {"aaaa h", ymd(2024, 3, 5), at(14, 7), "PM 2"},
        {"EEE", ymd(2024, 3, 5), 0, "EEE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_pattern(c.pattern, c.date, c.time, ampm), c.expected) << "pattern " << c.pattern;

    const LocaleData& zh_hant = *lookup_locale("zh-Hant");
    EXPECT_EQ(format_pattern("Bh:mm", ymd(2024, 1, 1), at(13, 30), zh_hant.day_periods), "下午1:30");
    const LocaleData& fr_cm = *lookup_locale("fr-CM");
    EXPECT_EQ(format_pattern(fr_cm.time_h12, ymd(2024, 1, 1), at(13, 30), fr_cm.day_periods), "1:30");
    EXPECT_EQ(format_pattern("h a", ymd(2024, 1, 1), at(13, 30), {}), "1 PM");
    EXPECT_EQ(format_pattern("h a", ymd(2024, 1, 1), at(0, 30), {}), "12 AM");
}

TEST(DateTimeFormatting, JoinsShortDateAndTimeInTheLocalesPattern) {
    using rure::core::locale::LocaleFacts;
    const LocalDateTime value = LocalDateTime::at(ymd(2024, 3, 5), 14, 7);
    struct Case {
        std::string_view tag;
        HourCycle cycle;
        std::string_view expected;
    };
    const Case cases[] = {
        {"en", HourCycle::h12, "3/5/24, 2:07\u202FPM"},
        {"en-US", HourCycle::h23, "3/5/24, 14:07"},
        {"de", HourCycle::h23, "05.03.24, 14:07"},
        {"fi", HourCycle::h23, "5.3.2024 klo 14.07"},
        {"fr-CA", HourCycle::h23, "2024-03-05 14 h 07"},
        {"ja", HourCycle::h12, "2024/03/05 午後2:07"},
    };
    for (const Case& c : cases) {
        const LocaleFacts locale{std::string(c.tag), c.cycle, 2};
        EXPECT_EQ(format_date_time(value, locale), c.expected) << c.tag;
    }
    EXPECT_EQ(format_date(ymd(2024, 3, 5), LocaleFacts{"de", HourCycle::h23, 2}), "05.03.2024");
    EXPECT_EQ(format_date(ymd(2024, 3, 5), LocaleFacts{"en-GB", HourCycle::h23, 2}), "05/03/2024");
    EXPECT_EQ(format_time(value, LocaleFacts{"de", HourCycle::h12, 2}), "2:07\u202FPM");
    const LocaleFacts de{"de", HourCycle::h23, 2};
    const auto same_day = format_span(value, LocalDateTime::at(ymd(2024, 3, 5), 16, 30), de);
    EXPECT_EQ(same_day.start, "05.03.24, 14:07");
    EXPECT_EQ(same_day.end, "16:30");
    EXPECT_EQ(format_span(value, LocalDateTime::at(ymd(2024, 3, 6), 1, 0), de).end, "06.03.24, 01:00");
}

TEST(DurationFormatting, HoursAndMinutesWithTwoDigits) {
    const std::pair<std::int64_t, std::string_view> cases[] = {
        {0, "00:00"}, {5, "00:05"}, {125, "02:05"}, {6000, "100:00"}, {59, "00:59"}, {60, "01:00"},
        // Negative counts carry one sign: never "00:-5" or "-1:-5".
        {-5, "-00:05"}, {-65, "-01:05"}, {std::numeric_limits<std::int64_t>::min(), "-153722867280912930:08"}};
    for (const auto& [minutes, expected] : cases) EXPECT_EQ(format_duration(minutes), expected) << minutes;
}

}  // namespace
