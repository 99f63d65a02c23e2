#include "calc/posix_tz.hpp"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using rure::core::calc::calendar::detail::parse_posix_tz;

// Sets TZ for the C library's own reading of a rule, and puts back what was there.
class TzVariable {
public:
    explicit TzVariable(const std::string& value) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", value.c_str(), 1);
        ::tzset();
    }
    ~TzVariable() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    TzVariable(const TzVariable&) = delete;
    TzVariable& operator=(const TzVariable&) = delete;

private:
    std::optional<std::string> old_;
};

TEST(PosixTzRule, ZoneNamesAreLettersOrBracketedLettersDigitsAndSigns) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> std_offset;  // nothing: refused
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", 3600},
        {"<+0530>-5:30", 19800},
        {"<-03>3<-02>,M3.5.0/-2,M10.5.0/-1", -10800},
        {"<UTC+1x>-1", 3600},
        // Anything else between the brackets is no zone name.
        {"<A B>5", std::nullopt},
        {"<A*B>5", std::nullopt},
        {"<+03>-3<A,B>,M3.5.0,M10.5.0", std::nullopt},
        {"<+0\n3>-3", std::nullopt},
        {"<ab>5", std::nullopt},  // fewer than three characters
        {"<abc5", std::nullopt},  // never closed
        {"AB5", std::nullopt},
        {"A1B5", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto rule = parse_posix_tz(c.text);
        EXPECT_EQ(rule.has_value(), c.std_offset.has_value()) << c.text;
        if (rule && c.std_offset) {
            EXPECT_EQ(rule->std_offset, *c.std_offset) << c.text;
        }
    }
}

// Every quarter hour of 2038 to 2041 (the years past the zone files' listed transitions, where
// their footer rules hold) has the offset the C library gives for the same rule.
TEST(PosixTzRule, OffsetsAgreeWithTheCLibraryAcrossTheYears) {
    const char* rules[] = {
        // Southern hemisphere: daylight time spans the turn of the year.
        "AEST-10AEDT,M10.1.0,M4.1.0/3",
        "NZST-12NZDT,M9.5.0,M4.1.0/3",
        "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
        "<-04>4<-03>,M9.1.6/24,M4.1.6/24",
        // Northern hemisphere, with changes at negative hours and past midnight.
        "CET-1CEST,M3.5.0,M10.5.0/3",
        "EST5EDT,M3.2.0,M11.1.0",
        "<-02>2<-01>,M3.5.0/-1,M10.5.0/0",
        "IST-2IDT,M3.4.4/26,M10.5.0",
        // Day-of-year forms, with and without 29 February.
        "ABC5DEF,J60/2,J300/2",
        "ABC5DEF,59/2,299/2",
        "<+0545>-5:45",
    };
    constexpr std::int64_t kFrom = 2145916800;  // 2038-01-01T00:00:00Z
    constexpr std::int64_t kTo = kFrom + std::int64_t{4} * 365 * 86400;
    for (const char* text : rules) {
        const auto rule = parse_posix_tz(text);
        ASSERT_TRUE(rule) << text;
        const TzVariable tz(text);
        int differing = 0;
        for (std::int64_t t = kFrom; t < kTo && differing < 3; t += 900) {
            const std::time_t at = t;
            std::tm tm{};
            ASSERT_NE(::localtime_r(&at, &tm), nullptr);
            if (rule->offset_at(t) != tm.tm_gmtoff) {
                ADD_FAILURE() << text << " at " << t << ": " << rule->offset_at(t) << " where the C library gives "
                              << tm.tm_gmtoff;
                ++differing;
            }
        }
    }
}

}  // namespace
