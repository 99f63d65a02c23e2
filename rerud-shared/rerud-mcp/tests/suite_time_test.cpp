#include <algorithm>

#include <gtest/gtest.h>

#include <rerud/mcp/suite_time.hpp>

#include "zone_oracle.hpp"

namespace rerud::mcp::suite_time {
namespace {

using nlohmann::json;

std::int64_t utc_of(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    return days_from_civil(y, m, d) * 86400 + hh * 3600 + mm * 60 + ss;
}

std::string shown(const DateValue& value) {
    if (const auto* full = std::get_if<OffsetDateTime>(&value)) return format_rfc3339(*full);
    if (const auto* day = std::get_if<Days>(&value)) {
        const Civil c = civil_from_days(*day);
        return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
    }
    return "none";
}

TEST(SuiteTimeTest, CentralEuropeanSwitchesAtOneUtc) {
    const SuiteZone cet = SuiteZone::central_european();
    EXPECT_EQ(cet.name, "Europe/Berlin");
    EXPECT_EQ(cet.offset_at(utc_of(2026, 3, 29, 0, 59, 59)), 3600);
    EXPECT_EQ(cet.offset_at(utc_of(2026, 3, 29, 1, 0, 0)), 7200);
    EXPECT_EQ(cet.offset_at(utc_of(2026, 10, 25, 0, 59, 59)), 7200);
    EXPECT_EQ(cet.offset_at(utc_of(2026, 10, 25, 1, 0, 0)), 3600);
    EXPECT_EQ(format_rfc3339(to_suite_time(cet, days_from_civil(2026, 3, 29), 2 * 3600 + 1800)),
              "2026-03-29T03:30:00+02:00");
    EXPECT_EQ(to_suite_time(cet, days_from_civil(2026, 3, 29), 2 * 3600 + 1800).utc, utc_of(2026, 3, 29, 1, 30));
    EXPECT_EQ(format_rfc3339(to_suite_time(cet, days_from_civil(2026, 10, 25), 2 * 3600 + 1800)),
              "2026-10-25T02:30:00+02:00");
}

TEST(SuiteTimeTest, TheCallersZoneFollowsZoneinfo) {
    const std::vector<std::string> locals = {"2026-03-08T02:30:00", "2026-11-01T01:30:00", "2026-03-29T02:30:00",
                                             "2026-10-25T02:30:00", "2026-04-05T01:45:00", "2026-10-04T02:15:00",
                                             "2026-07-01T12:00:00", "2026-01-15T23:59:00"};
    for (const std::string name : {"America/New_York", "Australia/Lord_Howe"}) {
        const SuiteZone zone = testing::zoneinfo_zone(name);
        const auto readings = testing::zoneinfo_readings(name, locals);
        ASSERT_EQ(readings.size(), locals.size()) << name;
        for (std::size_t i = 0; i < locals.size(); ++i) {
            int y;
            unsigned mo, d, h, mi, s;
            ASSERT_EQ(std::sscanf(locals[i].c_str(), "%d-%u-%uT%u:%u:%u", &y, &mo, &d, &h, &mi, &s), 6);
            const OffsetDateTime value = to_suite_time(zone, days_from_civil(y, mo, d), h * 3600 + mi * 60 + s);
            EXPECT_EQ(fmt::format("{} {}", value.utc, value.offset), readings[i]) << name << " " << locals[i];
        }
    }
}

TEST(SuiteTimeTest, DateValuesFromTextAndWords) {
    const SuiteZone cet = SuiteZone::central_european();
    // Thursday 2026-03-12, 14:20:35 local (13:20:35 UTC).
    const std::int64_t now = utc_of(2026, 3, 12, 13, 20, 35);
    const std::pair<const char*, const char*> rows[] = {
        {"2026-03-12T09:00:00+05:30", "2026-03-12T09:00:00+05:30"},
        {" 2026-03-12t09:00:00.5Z ", "2026-03-12T09:00:00+00:00"},
        {"2026-03-12 09:00:00-01:00", "2026-03-12T09:00:00-01:00"},
        {"0001-01-01T00:00:00+01:00", "0001-01-01T00:00:00+01:00"},
        {"9999-12-31T23:59:59-01:00", "9999-12-31T23:59:59-01:00"},
        {"2026-03-12T09:00:07", "2026-03-12T09:00:07+01:00"},
        {"2026-07-12T09:00", "2026-07-12T09:00:00+02:00"},
        {"2026-03-12 09:00", "2026-03-12T09:00:00+01:00"},
        {"2026-03-10", "2026-03-10"},
        {"2026-02-30", "none"},
        {"heute", "2026-03-12"},
        {"Heute", "2026-03-12"},
        {"HEUTE um 9 Uhr", "2026-03-12T09:00:00+01:00"},
        {"morgen um 9 Uhr", "2026-03-13T09:00:00+01:00"},
        {"gestern 14:00", "2026-03-11T14:00:00+01:00"},
        {"yesterday at 14h", "2026-03-11T14:00:00+01:00"},
        {"vorgestern", "2026-03-10"},
        {"gestern 25", "2026-03-11"},
        {"gestern +7", "2026-03-11T07:00:00+01:00"},
        {"gestern -7", "2026-03-11"},
        {"donnerstag", "2026-03-12"},
        {"friday 14:30", "2026-03-06T14:30:00+01:00"},
        {"montag", "2026-03-09"},
        {"14:30", "none"},
        // Past the clock's or the calendar's bounds nothing is read as a time.
        {"gestern 24", "2026-03-11"},
        {"gestern 24:00", "2026-03-11"},
        {"gestern 23:60", "2026-03-11"},
        {"2026-03-12T24:00", "none"},
        {"2026-03-12T23:60:00", "none"},
        {"2026-03-12T23:59:60", "none"},
        {"2026-03-12T24:00:00Z", "none"},
        {"2026-03-12T23:60:00Z", "none"},
        {"2026-03-12T23:59:60Z", "none"},
        {"2026-03-12T09:00:00+24:00", "none"},
        {"2026-03-12T09:00:00+01:60", "none"},
        {"2026-13-01", "none"},
        {"2026-00-10", "none"},
        {"2026-03-00", "none"},
        {"2026-04-31", "none"},
        {"2024-02-29", "2024-02-29"},
        {"2000-02-29", "2000-02-29"},
        {"2100-02-29", "none"},
        {"2026-02-29T10:00:00Z", "none"},
        {"übermorgen", "none"},
        {"", "none"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(shown(parse_date_value(cet, text, now)), expected) << text;
    // A Sunday: "montag" is six days back, "sonntag" today.
    const std::int64_t sunday = utc_of(2026, 3, 15, 12, 0);
    EXPECT_EQ(shown(parse_date_value(cet, "montag", sunday)), "2026-03-09");
    EXPECT_EQ(shown(parse_date_value(cet, "sonntag", sunday)), "2026-03-15");
    // Day words count from the suite's own date: just past local midnight it is already the next
    // day there, while UTC is still on the one before.
    struct AfterMidnight {
        std::int64_t now;
        const char* text;
        const char* expected;
    };
    const AfterMidnight after_midnight[] = {
        {utc_of(2026, 3, 12, 23, 30), "heute", "2026-03-13"},
        {utc_of(2026, 3, 12, 23, 30), "gestern", "2026-03-12"},
        {utc_of(2026, 3, 12, 23, 30), "freitag", "2026-03-13"},
        {utc_of(2026, 3, 12, 23, 30), "heute 00:10", "2026-03-13T00:10:00+01:00"},
        {utc_of(2026, 7, 12, 22, 30), "heute", "2026-07-13"},
        {utc_of(2026, 7, 12, 22, 30), "montag", "2026-07-13"},
    };
    for (const auto& row : after_midnight) {
        EXPECT_EQ(shown(parse_date_value(cet, row.text, row.now)), row.expected) << row.text << " " << row.now;
    }
}

TEST(SuiteTimeTest, TimesOfTheTwelveHourClockAreReadWithTheirHalfOfTheDay) {
    const SuiteZone cet = SuiteZone::central_european();
    // Thursday 2026-03-12, 14:20:35 local.
    const std::int64_t now = utc_of(2026, 3, 12, 13, 20, 35);
    const std::pair<const char*, const char*> rows[] = {
        {"yesterday 3 pm", "2026-03-11T15:00:00+01:00"},
        {"yesterday at 3pm", "2026-03-11T15:00:00+01:00"},
        {"Yesterday 3 PM", "2026-03-11T15:00:00+01:00"},
        {"yesterday 11:30 pm", "2026-03-11T23:30:00+01:00"},
        {"yesterday 11:30p.m.", "2026-03-11T23:30:00+01:00"},
        {"today 9 am", "2026-03-12T09:00:00+01:00"},
        {"today 9 a.m.", "2026-03-12T09:00:00+01:00"},
        {"today 12 am", "2026-03-12T00:00:00+01:00"},
        {"today 12:15 am", "2026-03-12T00:15:00+01:00"},
        {"today 12 pm", "2026-03-12T12:00:00+01:00"},
        {"today 12:45pm", "2026-03-12T12:45:00+01:00"},
        // An hour past noon with its marker is read as written; a marker that contradicts the
        // hour leaves the day alone, as for any time that does not read.
        {"today 0:30 am", "2026-03-12T00:30:00+01:00"},
        {"today 15:00 pm", "2026-03-12T15:00:00+01:00"},
        {"today 13 am", "2026-03-12"},
        {"today 0 pm", "2026-03-12"},
        // Without a marker the hour stays the 24-hour one.
        {"gestern 3", "2026-03-11T03:00:00+01:00"},
        {"gestern 15 uhr", "2026-03-11T15:00:00+01:00"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(shown(parse_date_value(cet, text, now)), expected) << text;
}

TEST(SuiteTimeTest, DateStepFillsStartAndEnd) {
    const SuiteZone cet = SuiteZone::central_european();
    const std::int64_t now = utc_of(2026, 3, 12, 13, 20, 35);  // 14:20:35 local
    const std::vector<std::string> keys = {"end", "start"};
    struct Row {
        json params;
        std::vector<std::string> assumed;
        std::optional<std::int64_t> minutes;
        json expected;
        std::vector<std::string> expected_assumed;
    };
    const Row rows[] = {
        {{{"start", "2026-03-10"}}, {}, std::nullopt,
         {{"start", "2026-03-10T09:00:00+01:00"}, {"end", "2026-03-10T10:00:00+01:00"}}, {"start", "end"}},
        {{{"start", "2026-03-12"}}, {}, std::nullopt,
         {{"start", "2026-03-12T13:20:00+01:00"}, {"end", "2026-03-12T14:20:00+01:00"}}, {"start", "end"}},
        // One earlier date for both: 09:00 to 10:00, not an entry of no length.
        {{{"start", "2026-03-10"}, {"end", "2026-03-10"}}, {}, std::nullopt,
         {{"start", "2026-03-10T09:00:00+01:00"}, {"end", "2026-03-10T10:00:00+01:00"}}, {"start", "end"}},
        // An end on a later day than the start keeps its day; one on an earlier day is the hour
        // from the start.
        {{{"start", "montag"}, {"end", "mittwoch"}}, {}, std::nullopt,
         {{"start", "2026-03-09T09:00:00+01:00"}, {"end", "2026-03-11T09:00:00+01:00"}}, {"start", "end"}},
        {{{"start", "heute"}, {"end", "morgen"}}, {}, std::nullopt,
         {{"start", "2026-03-12T13:20:00+01:00"}, {"end", "2026-03-13T09:00:00+01:00"}}, {"start", "end"}},
        {{{"start", "mittwoch"}, {"end", "montag"}}, {}, std::nullopt,
         {{"start", "2026-03-11T09:00:00+01:00"}, {"end", "2026-03-11T10:00:00+01:00"}}, {"start", "end"}},
        {{{"end", "gestern 18:00"}}, {}, 90,
         {{"start", "2026-03-11T16:30:00+01:00"}, {"end", "2026-03-11T18:00:00+01:00"}}, {}},
        {{{"start", "gestern 14:00"}}, {"start"}, std::nullopt,
         {{"start", "2026-03-11T14:00:00+01:00"}, {"end", "2026-03-11T15:00:00+01:00"}}, {"start", "end"}},
        {{{"start", "2026-03-11T08:00"}, {"end", "2026-03-11"}}, {}, std::nullopt,
         {{"start", "2026-03-11T08:00:00+01:00"}, {"end", "2026-03-11T09:00:00+01:00"}}, {"end"}},
        {json::object(), {}, 120, {{"start", "2026-03-12T12:20:00+01:00"}, {"end", "2026-03-12T14:20:00+01:00"}},
         {"start"}},
    };
    for (const auto& row : rows) {
        json params = row.params;
        std::vector<std::string> assumed = row.assumed;
        std::map<std::string, OffsetDateTime> full;
        const CandidateView view{row.params, row.assumed, row.minutes};
        ASSERT_TRUE(run_date_step(cet, keys, {}, view, now, params, assumed, full)) << row.params.dump();
        EXPECT_EQ(params, row.expected) << row.params.dump();
        EXPECT_EQ(assumed, row.expected_assumed) << row.params.dump();
    }
    json bad = {{"start", "14:30"}};
    std::vector<std::string> assumed;
    std::map<std::string, OffsetDateTime> full;
    EXPECT_FALSE(run_date_step(cet, keys, {}, CandidateView{bad, assumed, std::nullopt}, now, bad, assumed, full));
    // Without both keys, or nothing asking for them, nothing is derived.
    json only = json::object();
    EXPECT_TRUE(run_date_step(cet, keys, {}, CandidateView{only, assumed, std::nullopt}, now, only, assumed, full));
    EXPECT_EQ(only, json::object());
}

TEST(SuiteTimeTest, TimesDerivedAcrossAClockChangeShowTheWallClockOfTheirOwnInstant) {
    const SuiteZone cet = SuiteZone::central_european();
    const std::vector<std::string> keys = {"end", "start"};
    struct Row {
        std::int64_t now;
        json params;
        std::int64_t minutes;
        json expected;
    };
    const Row rows[] = {
        // Sunday of the spring change, 10:00 summer time: ten hours back is 23:00 winter time.
        {utc_of(2026, 3, 29, 8, 0), json::object(), 600,
         {{"start", "2026-03-28T23:00:00+01:00"}, {"end", "2026-03-29T10:00:00+02:00"}}},
        {utc_of(2026, 3, 29, 8, 0), {{"end", "heute 10:00"}}, 600,
         {{"start", "2026-03-28T23:00:00+01:00"}, {"end", "2026-03-29T10:00:00+02:00"}}},
        {utc_of(2026, 3, 29, 8, 0), {{"start", "gestern 22:00"}}, 300,
         {{"start", "2026-03-28T22:00:00+01:00"}, {"end", "2026-03-29T04:00:00+02:00"}}},
        // Sunday of the autumn change: 00:30 summer time plus four hours is 03:30 winter time.
        {utc_of(2026, 10, 25, 12, 0), {{"start", "heute 00:30"}}, 240,
         {{"start", "2026-10-25T00:30:00+02:00"}, {"end", "2026-10-25T03:30:00+01:00"}}},
        // A value the model gave in another offset keeps it.
        {utc_of(2026, 3, 29, 8, 0), {{"start", "2026-03-28T20:00:00+05:30"}}, 600,
         {{"start", "2026-03-28T20:00:00+05:30"}, {"end", "2026-03-29T06:00:00+05:30"}}},
    };
    for (const auto& row : rows) {
        json params = row.params;
        std::vector<std::string> assumed;
        std::map<std::string, OffsetDateTime> full;
        const CandidateView view{row.params, {}, row.minutes};
        ASSERT_TRUE(run_date_step(cet, keys, {}, view, row.now, params, assumed, full)) << row.params.dump();
        EXPECT_EQ(params, row.expected) << row.params.dump();
    }
    // The shown start and day are those of the entry's real start: it began the evening before.
    const std::int64_t now = utc_of(2026, 3, 29, 8, 0);
    json params = json::object();
    std::vector<std::string> assumed;
    std::map<std::string, OffsetDateTime> full;
    const CandidateView view{params, {}, 600};
    ASSERT_TRUE(run_date_step(cet, keys, {}, view, now, params, assumed, full));
    EXPECT_TRUE(date_facts(full, view, assumed, false).empty());
    EXPECT_EQ(format_local(full.at("start"), false), "2026-03-28 23:00");
}

TEST(SuiteTimeTest, AnEndBeforeItsStartIsOnALaterDay) {
    const SuiteZone cet = SuiteZone::central_european();
    const std::vector<std::string> keys = {"end", "start"};
    const std::int64_t thursday = utc_of(2026, 3, 12, 13, 20, 35);
    const std::int64_t spring_sunday = utc_of(2026, 3, 29, 12, 0);
    struct Row {
        std::int64_t now;
        json params;
        json expected;
    };
    const Row rows[] = {
        // "yesterday 23:30 to 00:15": the end is past midnight, 45 minutes later.
        {thursday, {{"start", "gestern 23:30"}, {"end", "gestern 00:15"}},
         {{"start", "2026-03-11T23:30:00+01:00"}, {"end", "2026-03-12T00:15:00+01:00"}}},
        {thursday, {{"start", "gestern 17:00"}, {"end", "gestern 09:00"}},
         {{"start", "2026-03-11T17:00:00+01:00"}, {"end", "2026-03-12T09:00:00+01:00"}}},
        // Over the night the clocks go forward the end keeps its wall-clock time.
        {spring_sunday, {{"start", "gestern 23:30"}, {"end", "gestern 03:30"}},
         {{"start", "2026-03-28T23:30:00+01:00"}, {"end", "2026-03-29T03:30:00+02:00"}}},
        // A value in another offset keeps it.
        {thursday, {{"start", "2026-03-11T23:30:00+05:30"}, {"end", "2026-03-11T00:15:00+05:30"}},
         {{"start", "2026-03-11T23:30:00+05:30"}, {"end", "2026-03-12T00:15:00+05:30"}}},
    };
    for (const auto& row : rows) {
        json params = row.params;
        std::vector<std::string> assumed;
        std::map<std::string, OffsetDateTime> full;
        const CandidateView view{row.params, {}, std::nullopt};
        ASSERT_TRUE(run_date_step(cet, keys, {}, view, row.now, params, assumed, full)) << row.params.dump();
        EXPECT_EQ(params, row.expected) << row.params.dump();
        EXPECT_NE(std::find(assumed.begin(), assumed.end(), "end"), assumed.end()) << row.params.dump();
        // No negative duration is shown: start and end are now on two days.
        EXPECT_TRUE(date_facts(full, view, assumed, false).empty()) << row.params.dump();
    }
    // An end equal to the start stays; the action refuses an entry of no length itself.
    json same = {{"start", "gestern 14:00"}, {"end", "gestern 14:00"}};
    std::vector<std::string> assumed;
    std::map<std::string, OffsetDateTime> full;
    ASSERT_TRUE(run_date_step(cet, keys, {}, CandidateView{same, {}, std::nullopt}, thursday, same, assumed, full));
    EXPECT_EQ(same["end"], "2026-03-11T14:00:00+01:00");
    EXPECT_TRUE(assumed.empty());
}

// The duration shown is the user's only when it follows from times they gave or from the
// duration they said; a start or end whose time was filled in makes it an assumed one.
TEST(SuiteTimeTest, TheDurationIsAssumedWhenAStartOrEndTimeWasFilledIn) {
    struct Row {
        json params;
        std::optional<std::int64_t> minutes;
        std::string duration;
        bool assumed;
    };
    const Row rows[] = {
        // Only dates: the hour from 09:00 is the default, not said.
        {{{"start", "gestern"}, {"end", "gestern"}}, std::nullopt, "1:00", true},
        // Today's date for both: the last hour up to now, equally a default.
        {{{"start", "heute"}, {"end", "heute"}}, std::nullopt, "1:00", true},
        // A date for the start and a time for the end: the start is the end less the default.
        {{{"start", "gestern"}, {"end", "gestern 18:00"}}, std::nullopt, "1:00", true},
        {{{"start", "gestern 17:00"}, {"end", "gestern"}}, std::nullopt, "1:00", true},
        // Both times said, or the duration said: the user's.
        {{{"start", "gestern 14:00"}, {"end", "gestern 15:30"}}, std::nullopt, "1:30", false},
        {{{"start", "gestern"}, {"end", "gestern"}}, 90, "1:30", false},
        {{{"start", "gestern"}, {"end", "gestern 18:00"}}, 45, "0:45", false},
    };
    for (const auto& row : rows) {
        json params = row.params;
        std::vector<std::string> assumed;
        std::map<std::string, OffsetDateTime> full;
        const CandidateView view{row.params, {}, row.minutes};
        // Thursday 2026-03-12, 14:20:35 local.
        ASSERT_TRUE(run_date_step(SuiteZone::central_european(), {"end", "start"}, {}, view,
                                  utc_of(2026, 3, 12, 13, 20, 35), params, assumed, full))
            << row.params.dump();
        const auto facts = date_facts(full, view, assumed, false);
        ASSERT_EQ(facts.size(), 3u) << row.params.dump();
        EXPECT_EQ(facts[1].id, "duration");
        EXPECT_EQ(facts[1].value, row.duration) << row.params.dump();
        EXPECT_EQ(facts[1].assumed, row.assumed) << row.params.dump();
        // The day is the user's: they named it.
        EXPECT_FALSE(facts[0].assumed) << row.params.dump();
    }
}

TEST(SuiteTimeTest, DateFactsForOneLocalDay) {
    const SuiteZone cet = SuiteZone::central_european();
    const std::map<std::string, OffsetDateTime> full = {
        {"start", to_suite_time(cet, days_from_civil(2026, 3, 12), 9 * 3600)},
        {"end", to_suite_time(cet, days_from_civil(2026, 3, 12), 10 * 3600 + 1800)},
    };
    const json stated = {{"start", "x"}, {"end", "y"}};
    const std::vector<std::string> none;
    const std::vector<std::string> start_assumed = {"start"};
    auto facts = date_facts(full, CandidateView{stated, none, std::nullopt}, start_assumed, true);
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[0].value, "Do., 12.03.2026");
    EXPECT_FALSE(facts[0].assumed);
    EXPECT_EQ(facts[1].value, "1:30");
    // The start's time was filled in, so the span to the end is not the user's either.
    EXPECT_TRUE(facts[1].assumed);
    EXPECT_EQ(facts[2].value, "09:00");
    EXPECT_TRUE(facts[2].assumed);
    facts = date_facts(full, CandidateView{stated, none, std::nullopt}, none, true);
    EXPECT_FALSE(facts[1].assumed);
    EXPECT_FALSE(facts[2].assumed);
    const json empty = json::object();
    facts = date_facts(full, CandidateView{empty, none, std::nullopt}, none, false);
    EXPECT_EQ(facts[0].value, "Thu, 2026-03-12");
    EXPECT_TRUE(facts[0].assumed);
    EXPECT_TRUE(facts[1].assumed);
    facts = date_facts(full, CandidateView{empty, none, 45}, none, false);
    EXPECT_FALSE(facts[1].assumed);
    // Times the model gave but marked as its own guess leave the day and the span assumed.
    const std::vector<std::string> guessed = {"start", "end"};
    facts = date_facts(full, CandidateView{stated, guessed, std::nullopt}, none, false);
    EXPECT_TRUE(facts[0].assumed);
    EXPECT_TRUE(facts[1].assumed);
    auto two_days = full;
    two_days["end"] = to_suite_time(cet, days_from_civil(2026, 3, 13), 3600);
    EXPECT_TRUE(date_facts(two_days, CandidateView{empty, none, std::nullopt}, none, false).empty());
    EXPECT_EQ(format_local(full.at("start"), true), "12.03.2026, 09:00");
    EXPECT_EQ(format_local(full.at("start"), false), "2026-03-12 09:00");
}

}  // namespace
}  // namespace rerud::mcp::suite_time
