#include <rure/core/calc/helpers.hpp>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "model/model_test_util.hpp"

namespace {

using namespace rure::core::calc;
using rure::core::time::UtcDateTime;

using rure::core::testing::at;

TEST(IgnoreCase, Equality) {
    EXPECT_TRUE(eq_ignore_case("ACME", "acme"));
    EXPECT_TRUE(eq_ignore_case("ÄRA", "ära"));
    EXPECT_TRUE(eq_ignore_case("ΟΔΟΣ", "οδος"));
    EXPECT_TRUE(eq_ignore_case("İx", "i\u0307X"));  // different byte lengths
    EXPECT_FALSE(eq_ignore_case("abc", "abc "));
    EXPECT_FALSE(eq_ignore_case("abc", "abd"));
}

TEST(IgnoreCase, Ordering) {
    std::vector<std::string> names = {"cherry", "Banana", "apple"};
    std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return cmp_ignore_case(a, b) < 0; });
    EXPECT_EQ(names, (std::vector<std::string>{"apple", "Banana", "cherry"}));
    EXPECT_EQ(cmp_ignore_case("Ab", "aB"), std::strong_ordering::equal);
    EXPECT_EQ(cmp_ignore_case("ab", "abc"), std::strong_ordering::less);
    EXPECT_EQ(cmp_ignore_case("Zeta", "äpfel"), std::strong_ordering::less);  // byte order of lower-case forms
}

TEST(ParseDecimal, Amounts) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"12,5", 12.5},       {"  80  ", 80.0},   {"-5", 0.0},          {"-0", 0.0},
        {"1000000", 1e6},     {"1000000.01", {}}, {"1.000,50", {}},     {"abc", {}},
        {"inf", {}},          {"nan", {}},        {"", {}},             {"   ", {}},
        {"+7.25", 7.25},      {"1e3", 1000.0},    {".5", 0.5},          {"5.", 5.0},
        {"1e400", {}},        {"0x10", {}},       {"12 5", {}},         {"--5", {}},
        {"\u00A042\u2003", 42.0},
        // Too small for a double: the value reads as 0; too large: no amount.
        {"1e-400", 0.0},      {"-2,5e-999", 0.0}, {"0.001e-99999999999999999999", 0.0},
        {"1e99999999999999999999", {}},
        // An exponent at the edge of 64 bits, with more digits before the point or more zeros after it.
        {"10e9223372036854775807", {}},   {"0.0001e-9223372036854775807", 0.0},
    };
    for (const Case& c : cases) {
        const auto got = parse_decimal(c.text);
        EXPECT_EQ(got, c.expected) << '"' << c.text << '"';
        // A negative zero would be shown as "-0": it is raised to 0 as well.
        if (got && c.expected) {
            EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << '"' << c.text << '"';
        }
    }
}

TEST(StartMode, Choices) {
    EXPECT_EQ(parse_start_mode(true, "PARALLEL"), StartModeChoice::parallel);
    EXPECT_EQ(parse_start_mode(false, "Replace"), StartModeChoice::replace);
    EXPECT_EQ(parse_start_mode(true, " parallel"), StartModeChoice::undecided);
    EXPECT_EQ(parse_start_mode(false, " parallel"), StartModeChoice::replace);
    EXPECT_EQ(parse_start_mode(true, std::nullopt), StartModeChoice::undecided);
    EXPECT_EQ(parse_start_mode(false, std::nullopt), StartModeChoice::replace);
}

struct Entry {
    std::string id;
    std::optional<std::string> project_id;
    std::optional<UtcDateTime> start_time;
    bool billable = true;
};

TEST(EntrySelection, ProjectEntriesSince) {
    const UtcDateTime since = at(2024, 5, 1, 0, 0);
    const std::vector<Entry> entries = {
        {"a", "P1", at(2024, 5, 2, 9, 0), true},
        {"b", "P1", at(2024, 5, 2, 9, 0), false},           // not billable
        {"c", "p1", since, true},                           // exactly at since, other case
        {"d", "P1", at(2024, 4, 30, 23, 59, 59), true},     // one second early
        {"e", "P2", at(2024, 5, 3, 9, 0), true},
        {"f", std::nullopt, at(2024, 5, 3, 9, 0), true},
        {"g", "P1", std::nullopt, true},
    };
    const auto picked = project_entries_since(std::span<const Entry>(entries), "P1", since);
    std::vector<std::string> ids;
    for (const Entry* e : picked) ids.push_back(e->id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "c"}));
}

TEST(EntrySelection, EntriesWithoutIds) {
    const std::vector<Entry> entries = {{"a", {}, {}, true}, {"B", {}, {}, true}, {"c", {}, {}, true}};
    const std::unordered_set<std::string> ids = {"b", "c"};
    const auto kept = entries_without_ids(std::span<const Entry>(entries), ids);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0]->id, "a");
    EXPECT_EQ(kept[1]->id, "B");  // exact comparison
    EXPECT_EQ(entries_without_ids(std::span<const Entry>(entries), std::unordered_set<std::string>{}).size(), 3u);
}

TEST(KeysByRecency, NewestFirstThenLabels) {
    const UtcDateTime today = at(2024, 5, 2, 9, 0);
    const UtcDateTime yesterday = at(2024, 5, 1, 9, 0);
    const std::vector<RecencyRecord> records = {
        {"a", "Beta", yesterday}, {"b", "alpha", std::nullopt}, {"c", "Gamma", today}, {"d", "alpha2", yesterday},
        {"e", "Alpha", std::nullopt},
    };
    EXPECT_EQ(keys_by_recency(records), (std::vector<std::string>{"c", "d", "a", "b", "e"}));
}

TEST(SampledMinutes, CountsMinutesInSpan) {
    const UtcDateTime midnight = at(2024, 5, 1, 0, 0);
    const std::set<std::int64_t> minutes = {600, 601, 602, 660};
    EXPECT_EQ(sampled_minutes_in_span(minutes, at(2024, 5, 1, 10, 0, 30), at(2024, 5, 1, 10, 2, 10), midnight), 3);
    EXPECT_EQ(sampled_minutes_in_span(minutes, at(2024, 5, 1, 10, 2, 10), at(2024, 5, 1, 10, 0, 30), midnight), 0);
    EXPECT_EQ(sampled_minutes_in_span(minutes, at(2024, 5, 1, 10, 0), at(2024, 5, 1, 10, 0), midnight), 0);
    EXPECT_EQ(sampled_minutes_in_span(minutes, at(2024, 5, 1, 10, 0, 30), at(2024, 5, 1, 10, 0, 30), midnight), 0);
    EXPECT_EQ(sampled_minutes_in_span(minutes, at(2024, 5, 1, 10, 0), at(2024, 5, 1, 11, 0), midnight), 3);
    EXPECT_EQ(sampled_minutes_in_span(minutes, at(2024, 5, 1, 10, 0), at(2024, 5, 1, 11, 0, 1), midnight), 4);
    EXPECT_EQ(sampled_minutes_in_span({}, at(2024, 5, 1, 10, 0), at(2024, 5, 1, 11, 0), midnight), 0);
}

TEST(SplitList, PiecesTrimmedOfSpacesOnly) {
    EXPECT_EQ(split_list("  claude , \u00A0 ,codex,", U','), (std::vector<std::string>{"claude", "codex"}));
    EXPECT_EQ(split_list("a\n,b", U','), (std::vector<std::string>{"a\n", "b"}));
    EXPECT_EQ(split_list("\tx\u2003", U','), (std::vector<std::string>{"x"}));
    EXPECT_EQ(split_list("", U','), (std::vector<std::string>{}));
    EXPECT_EQ(split_list("a;b·c", U'·'), (std::vector<std::string>{"a;b", "c"}));
}

}  // namespace
