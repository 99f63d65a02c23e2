#include <rure/core/calc/source_key.hpp>
#include <rure/core/time.hpp>

#include <optional>

#include <gtest/gtest.h>

#include "detail/db_timestamp.hpp"
#include "model/model_test_util.hpp"

namespace {

using rure::core::ProposalKind;
using rure::core::calc::entry_source_key;
using rure::core::time::Date;
using rure::core::time::format_db_timestamp;
using rure::core::time::parse_db_timestamp;
using rure::core::time::truncate_to_millis;
using rure::core::time::UtcDateTime;

using rure::core::testing::at;

TEST(StoreTimestamp, FormatsFixedWidthAndCutsMilliseconds) {
    struct Case {
        UtcDateTime instant;
        const char* text;
    };
    const Case cases[] = {
        {at(2024, 5, 1, 8, 30, 5, 250'000'000), "2024-05-01 08:30:05.250"},
        {at(2024, 5, 1, 8, 30, 5, 999'999'999), "2024-05-01 08:30:05.999"},
        {at(2024, 5, 1, 8, 30, 5), "2024-05-01 08:30:05.000"},
        {at(999, 12, 31, 23, 59, 59, 1'000'000), "0999-12-31 23:59:59.001"},
        {at(0, 1, 1, 0, 0, 0), "0000-01-01 00:00:00.000"},
        {at(9999, 12, 31, 23, 59, 59, 999'999'999), "9999-12-31 23:59:59.999"},
        {at(10000, 1, 1, 0, 0, 0), "+10000-01-01 00:00:00.000"},
        {at(-1, 6, 15, 12, 0, 0), "-0001-06-15 12:00:00.000"},
        {at(1969, 12, 31, 23, 59, 59, 500'000'000), "1969-12-31 23:59:59.500"},
        {UtcDateTime(), "1970-01-01 00:00:00.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_db_timestamp(c.instant), c.text);
    }
}

TEST(StoreTimestamp, TextOrderIsTimeOrder) {
    const UtcDateTime a = at(2024, 5, 1, 8, 30, 5, 250'000'000);
    const UtcDateTime b = at(2024, 5, 1, 8, 30, 5, 251'000'000);
    const UtcDateTime c = at(2024, 12, 1, 0, 0, 0);
    EXPECT_LT(format_db_timestamp(a), format_db_timestamp(b));
    EXPECT_LT(format_db_timestamp(b), format_db_timestamp(c));
}

TEST(StoreTimestamp, ReadsAcceptedForms) {
    struct Case {
        const char* text;
        UtcDateTime expected;
    };
    const Case cases[] = {
        {"2024-05-01 08:30:05.250", at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"2024-05-01 08:30:05", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01T08:30:05", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01T08:30:05.007", at(2024, 5, 1, 8, 30, 5, 7'000'000)},
        {"  2024-05-01 08:30:05.250\n", at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"\u00A0\u30002024-05-01 08:30:05\u2029", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01T08:30:05.123456Z", at(2024, 5, 1, 8, 30, 5, 123'456'000)},
        {"2024-05-01T08:30:05.1234567891234Z", at(2024, 5, 1, 8, 30, 5, 123'456'789)},
        {"2024-05-01 08:30:05+02:00", at(2024, 5, 1, 6, 30, 5)},
        {"2024-05-01T10:00:00+02:00", at(2024, 5, 1, 8, 0, 0)},
        {"2024-05-01T00:30:00-01:30", at(2024, 5, 1, 2, 0, 0)},
        {"2024-05-01t08:30:05z", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01T08:30:05Z", at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01 08:30:05.123456+00:00", at(2024, 5, 1, 8, 30, 5, 123'456'000)},
        {"2024-02-29 00:00:00", at(2024, 2, 29, 0, 0, 0)},
        {"+10000-01-01 00:00:00.000", at(10000, 1, 1, 0, 0, 0)},
        {"-0001-06-15 12:00:00.000", at(-1, 6, 15, 12, 0, 0)},
    };
    for (const Case& c : cases) {
        const auto got = parse_db_timestamp(c.text);
        ASSERT_TRUE(got.has_value()) << c.text;
        EXPECT_EQ(*got, c.expected) << c.text;
    }
}

TEST(StoreTimestamp, RefusesOtherTexts) {
    const char* cases[] = {
        "2024-05-01 08:30:05.25",      // two fraction digits
        "2024-05-01 08:30:05.123456",  // six digits, no offset
        "2024-05-01 08:30:05.2500",    // four digits
        "2024-05-01 08:30:05.",        // point without digits
        "",
        "   \n\t",
        "yesterday",
        "2024-13-01 08:30:05",
        "2023-02-29 08:30:05",
        "2024-05-01 24:00:00",
        "2024-05-01 08:60:00",
        "2024-05-01 08:30:60",
        "2024-05-01 08:30",
        "2024-05-01",
        "2024-05-01  08:30:05",
        "2024-05-01x08:30:05",
        "2024-05-01 08:30:05 UTC",
        "2024-05-01 08:30:05 +02:00",  // no blank before the zone
        "2024-05-01T08:30:05 Z",
        "2024-05-01 08:30:05UTC",            // the zone is Z or a numeric offset
        "2024-05-01T08:30:05\u221202:00",  // a minus sign other than the hyphen
        "2024-05-01T08:30:05+0200",
        "2024-05-01T08:30:05+24:00",
        "2024-5-01 08:30:05",
        "2024-05-01 08:30:05Zjunk",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parse_db_timestamp(text).has_value()) << '"' << text << '"';
    }
}

// The reader of the written form is only a shortcut: for any text it takes, the general reader
// gives the same instant, and parse_db_timestamp gives what the general reader gives for every
// text, taken by the shortcut or not.
TEST(StoreTimestamp, WrittenFormShortcutGivesWhatTheGeneralReaderGives) {
    using rure::core::detail::read_any_db_timestamp;
    using rure::core::detail::read_written_db_timestamp;
    struct Case {
        const char* text;
        bool shortcut;  // the written-form reader takes the text itself
        std::optional<UtcDateTime> instant;
    };
    const Case cases[] = {
        {"2024-05-01 08:30:05.250", true, at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"1970-01-01 00:00:00.000", true, UtcDateTime()},
        {"1969-12-31 23:59:59.999", true, at(1969, 12, 31, 23, 59, 59, 999'000'000)},
        {"2024-02-29 23:59:59.999", true, at(2024, 2, 29, 23, 59, 59, 999'000'000)},
        {"2000-02-29 12:00:00.000", true, at(2000, 2, 29, 12, 0, 0)},
        {"2023-02-29 00:00:00.000", false, std::nullopt},
        {"1900-02-29 00:00:00.000", false, std::nullopt},
        {"0999-12-31 23:59:59.001", true, at(999, 12, 31, 23, 59, 59, 1'000'000)},
        {"0000-01-01 00:00:00.000", true, at(0, 1, 1, 0, 0, 0)},
        {"9999-12-31 23:59:59.999", true, at(9999, 12, 31, 23, 59, 59, 999'000'000)},
        // Padded, zoned, signed or with another separator: the general reader's.
        {" 2024-05-01 08:30:05.250", false, at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"2024-05-01 08:30:05.250\n", false, at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"2024-05-01T08:30:05.250", false, at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"2024-05-01 08:30:05.250+02:00", false, at(2024, 5, 1, 6, 30, 5, 250'000'000)},
        {"2024-05-01 08:30:05.250Z", false, at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"+2024-05-01 08:30:05.250", false, at(2024, 5, 1, 8, 30, 5, 250'000'000)},
        {"-001-05-01 08:30:05.250", false, std::nullopt},
        {"2024-05-01\t08:30:05.250", false, std::nullopt},
        {"2024-05-01 08:30:05,250", false, std::nullopt},
        // Impossible times and fields out of range.
        {"2024-05-01 08:30:60.000", false, std::nullopt},
        {"2024-05-01 24:00:00.000", false, std::nullopt},
        {"2024-05-01 23:60:00.000", false, std::nullopt},
        {"2024-13-01 08:30:05.250", false, std::nullopt},
        {"2024-00-10 08:30:05.250", false, std::nullopt},
        {"2024-04-31 08:30:05.250", false, std::nullopt},
        {"2024-05-00 08:30:05.250", false, std::nullopt},
        {"2024-05-01 08:3a:05.250", false, std::nullopt},
        // Trailing text and other numbers of fraction digits.
        {"2024-05-01 08:30:05.250x", false, std::nullopt},
        {"2024-05-01 08:30:05.25x", false, std::nullopt},
        {"2024-05-01 08:30:05.2500", false, std::nullopt},
        {"2024-05-01 08:30:05.25", false, std::nullopt},
        {"2024-05-01 08:30:05", false, at(2024, 5, 1, 8, 30, 5)},
        {"2024-05-01 08:30:05.123456Z", false, at(2024, 5, 1, 8, 30, 5, 123'456'000)},
    };
    for (const Case& c : cases) {
        const auto general = read_any_db_timestamp(c.text);
        const auto shortcut = read_written_db_timestamp(c.text);
        EXPECT_EQ(general, c.instant) << '"' << c.text << '"';
        EXPECT_EQ(shortcut.has_value(), c.shortcut) << '"' << c.text << '"';
        if (shortcut) {
            EXPECT_EQ(shortcut, general) << '"' << c.text << '"';
        }
        EXPECT_EQ(parse_db_timestamp(c.text), general) << '"' << c.text << '"';
    }
}

TEST(StoreTimestamp, WriteThenReadGivesInstantCutToMilliseconds) {
    const UtcDateTime instants[] = {
        at(2024, 5, 1, 8, 30, 5, 123'456'789), at(1969, 12, 31, 23, 59, 59, 999'999'999), at(1, 1, 1, 0, 0, 0, 1),
        at(9999, 12, 31, 23, 59, 59, 999'000'000), at(12345, 6, 7, 8, 9, 10, 11'000'000),
    };
    for (const UtcDateTime& t : instants) {
        const auto back = parse_db_timestamp(format_db_timestamp(t));
        ASSERT_TRUE(back.has_value()) << format_db_timestamp(t);
        EXPECT_EQ(*back, truncate_to_millis(t));
    }
}

TEST(StoreTimestamp, TruncateToMillis) {
    EXPECT_EQ(truncate_to_millis(at(2024, 5, 1, 8, 30, 5, 123'456'789)), at(2024, 5, 1, 8, 30, 5, 123'000'000));
    EXPECT_EQ(truncate_to_millis(at(2024, 5, 1, 8, 30, 5, 123'000'000)), at(2024, 5, 1, 8, 30, 5, 123'000'000));
    EXPECT_EQ(truncate_to_millis(at(1969, 12, 31, 23, 59, 59, 999'999'999)),
              at(1969, 12, 31, 23, 59, 59, 999'000'000));
    EXPECT_EQ(truncate_to_millis(UtcDateTime::max()).nanos(), 999'000'000u);
    EXPECT_EQ(truncate_to_millis(UtcDateTime::min()), UtcDateTime::min());
}

TEST(UtcDateTime, RangeAndFields) {
    EXPECT_EQ(UtcDateTime::min().date(), (Date{-262143, 1, 1}));
    EXPECT_EQ(UtcDateTime::max().date(), (Date{262143, 12, 31}));
    EXPECT_FALSE(UtcDateTime::from_unix(UtcDateTime::max().unix_seconds() + 1).has_value());
    EXPECT_FALSE(UtcDateTime::from_unix(UtcDateTime::min().unix_seconds() - 1).has_value());
    EXPECT_FALSE(UtcDateTime::from_unix(0, 1'000'000'000).has_value());
    EXPECT_FALSE(UtcDateTime::max().plus(0, 1).has_value());
    EXPECT_EQ(UtcDateTime().plus(0, -1).value(), at(1969, 12, 31, 23, 59, 59, 999'999'999));
    EXPECT_EQ(UtcDateTime::from_unix_millis(-1).value(), at(1969, 12, 31, 23, 59, 59, 999'000'000));
    const UtcDateTime t = at(2024, 2, 29, 13, 14, 15, 16);
    EXPECT_EQ(t.date(), (Date{2024, 2, 29}));
    EXPECT_EQ(t.seconds_of_day(), 13u * 3600 + 14 * 60 + 15);
    EXPECT_EQ(UtcDateTime::from_sys(t.to_sys()), t);
    EXPECT_EQ(at(2025, 3, 30, 12, 0, 0).date().weekday(), 1);  // Sunday
    EXPECT_EQ(at(2025, 3, 31, 12, 0, 0).date().weekday(), 2);
    EXPECT_EQ(at(1969, 12, 31, 12, 0, 0).date().weekday(), 4);  // Wednesday
    EXPECT_EQ(at(1969, 12, 27, 12, 0, 0).date().weekday(), 7);  // Saturday
    EXPECT_EQ(at(1969, 12, 26, 12, 0, 0).date().weekday(), 6);
    EXPECT_FALSE(Date::from_ymd(2023, 2, 29).has_value());
    EXPECT_FALSE(Date::from_ymd(262144, 1, 1).has_value());
}

TEST(EntrySourceKey, Kinds) {
    const UtcDateTime any = at(2024, 5, 1, 8, 30, 5);
    EXPECT_EQ(entry_source_key(ProposalKind::meeting, any, "abc"), "meeting-abc");
    EXPECT_EQ(entry_source_key(ProposalKind::aiSession, any, "s1"), "ai-s1");
    EXPECT_EQ(entry_source_key(ProposalKind::meeting, at(1970, 1, 1, 0, 1, 59), std::nullopt), "range-1");
    EXPECT_EQ(entry_source_key(ProposalKind::aiSession, at(1970, 1, 1, 0, 2, 0), std::nullopt), "range-2");
    EXPECT_EQ(entry_source_key(ProposalKind::gap, at(1969, 12, 31, 23, 59, 30), "x"), "range--1");
    EXPECT_EQ(entry_source_key(ProposalKind::activity, at(1970, 1, 1, 0, 0, 59, 999'999'999), "x"), "range-0");
    EXPECT_EQ(entry_source_key(ProposalKind::gap, at(1969, 12, 31, 23, 59, 0), std::nullopt), "range--1");
    EXPECT_EQ(entry_source_key(ProposalKind::gap, at(1969, 12, 31, 23, 58, 59), std::nullopt), "range--2");
    EXPECT_EQ(entry_source_key(ProposalKind::meeting, any, "MiXeD Id"), "meeting-MiXeD Id");
}

TEST(ProposalKindNames, RoundTrip) {
    for (ProposalKind k : {ProposalKind::activity, ProposalKind::gap, ProposalKind::meeting, ProposalKind::aiSession}) {
        EXPECT_EQ(rure::core::parse_proposal_kind(rure::core::proposal_kind_name(k)), k);
    }
    EXPECT_EQ(rure::core::proposal_kind_name(ProposalKind::aiSession), "aiSession");
    EXPECT_FALSE(rure::core::parse_proposal_kind("AiSession").has_value());
}

}  // namespace

namespace rfc3339 {

using rure::core::time::format_rfc3339;
using rure::core::time::parse_date;
using rure::core::time::parse_rfc3339;
using rure::core::time::TimeParseError;
using rure::core::time::to_text;

struct Case {
    const char* text;
    std::optional<UtcDateTime> instant;
    TimeParseError error = TimeParseError::invalid;
};

TEST(RelaxedRfc3339, ReadsTheRelaxedFormAndNamesWhyATextIsRefused) {
    const UtcDateTime eight = at(2026, 5, 1, 8, 0, 0);
    const Case cases[] = {
        {"2026-05-01T10:00:00+02:00", eight},
        {"2026-05-01T01:30:00+02:00", at(2026, 4, 30, 23, 30, 0)},
        {"2026-05-01T08:00:00Z", eight},
        {"2026-05-01t08:00:00z", eight},
        {"2026-05-01 08:00:00Z", eight},
        {"2026-05-01T08:00:00 UTC", eight},
        {"2026-05-01T08:00:00uTc", eight},
        {"2026-05-01T08:00:00+0000", eight},
        {"2026-05-01T10:00:00+02 : 00", eight},
        {"2026-05-01T06:00:00\u221202:00", eight},
        {"2026-5-1T8:0:0Z", eight},
        {" 2026 - 05 - 01T 08 : 00 : 00 Z ", eight},
        {"2026-03-02 09:15:00+01:00", at(2026, 3, 2, 8, 15, 0)},
        {"2026-03-02T09:15:00.250+01:00", at(2026, 3, 2, 8, 15, 0, 250'000'000)},
        {"2026-05-01T08:00:00.1234567891Z", at(2026, 5, 1, 8, 0, 0, 123'456'789)},
        {"+2026-05-01T08:00:00Z", eight},
        {"2026-03-02T09:15:00", std::nullopt, TimeParseError::too_short},
        {"2026-05-01", std::nullopt, TimeParseError::too_short},
        {"2026-05-01T08:00:00+02:", std::nullopt, TimeParseError::too_short},
        {"2026-05-01T08:00:00.", std::nullopt, TimeParseError::too_short},
        {"2026-05-01T08:00:00.Z", std::nullopt, TimeParseError::invalid},
        {"2026-05-01_08:00:00Z", std::nullopt, TimeParseError::invalid},
        {"2026-05-01T08:00:00+x2:00", std::nullopt, TimeParseError::invalid},
        {"2026-05-01T08:00:00Zx", std::nullopt, TimeParseError::too_long},
        {"2026-05-01T08:00:00+24:00", std::nullopt, TimeParseError::out_of_range},
        {"2026-05-01T08:00:00+02:60", std::nullopt, TimeParseError::out_of_range},
        {"2026-02-30T08:00:00Z", std::nullopt, TimeParseError::out_of_range},
        {"2026-05-01T25:00:00Z", std::nullopt, TimeParseError::out_of_range},
        {"2026-13-01T08:00:00Z", std::nullopt, TimeParseError::out_of_range},
        {"2026-05-01T08:00:60Z", std::nullopt, TimeParseError::out_of_range},
        {"", std::nullopt, TimeParseError::too_short},
    };
    for (const Case& c : cases) {
        const auto got = parse_rfc3339(c.text);
        if (c.instant) {
            ASSERT_TRUE(got.has_value()) << c.text << ": " << to_text(got.error());
            EXPECT_EQ(*got, *c.instant) << c.text;
        } else {
            ASSERT_FALSE(got.has_value()) << c.text;
            EXPECT_EQ(to_text(got.error()), to_text(c.error)) << c.text;
        }
    }
    EXPECT_EQ(to_text(TimeParseError::too_short), "premature end of input");
}

TEST(RelaxedRfc3339, WritesUtcWithTheFewestFractionDigits) {
    EXPECT_EQ(format_rfc3339(at(2026, 3, 1, 8, 0, 0)), "2026-03-01T08:00:00Z");
    EXPECT_EQ(format_rfc3339(at(2026, 3, 1, 8, 0, 0, 250'000'000)), "2026-03-01T08:00:00.250Z");
    EXPECT_EQ(format_rfc3339(at(2026, 3, 1, 8, 0, 0, 123'456'000)), "2026-03-01T08:00:00.123456Z");
    EXPECT_EQ(format_rfc3339(at(2026, 3, 1, 8, 0, 0, 7)), "2026-03-01T08:00:00.000000007Z");
    EXPECT_EQ(format_rfc3339(at(10000, 1, 1, 0, 0, 0)), "+10000-01-01T00:00:00Z");
}

TEST(CalendarDate, ReadsExactlyYearMonthDayOfRealDays) {
    EXPECT_EQ(parse_date("2025-01-31").value(), (Date{2025, 1, 31}));
    EXPECT_EQ(parse_date("2024-02-29").value(), (Date{2024, 2, 29}));
    const std::pair<const char*, TimeParseError> refused[] = {
        {"2026-02-30", TimeParseError::out_of_range}, {"2025-02-29", TimeParseError::out_of_range},
        {"02.03.2026", TimeParseError::invalid},      {"2026-2-3", TimeParseError::invalid},
        {"2026-02", TimeParseError::too_short},       {"2026-02-03T", TimeParseError::too_long},
        {"", TimeParseError::too_short},
    };
    for (const auto& [text, error] : refused) {
        const auto got = parse_date(text);
        ASSERT_FALSE(got.has_value()) << text;
        EXPECT_EQ(to_text(got.error()), to_text(error)) << text;
    }
}

}  // namespace rfc3339
