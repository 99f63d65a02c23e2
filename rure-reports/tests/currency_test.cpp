#include <rure/reports/currency.hpp>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using namespace rure::reports;
using test_support::display_locale;

struct Case {
    std::string_view tag, code;
    double amount;
    std::string_view expected;
};

TEST(CurrencyFormatting, FollowsTheLocalesSymbolPatternGroupingAndDecimals) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"en", "EUR", 1234.5, "€1,234.50"},
        {"en", "EUR", -1234.5, "-€1,234.50"},
        {"en", "EUR", -5, "-€5.00"},
        {"ja", "JPY", -1234.5, "-￥1,234"},
        {"de", "EUR", 1234.5, "1.234,50\u00A0€"},
        {"de", "EUR", -1234.5, "-1.234,50\u00A0€"},
        {"en", "CHF", 1234.5, "CHF\u00A01,234.50"},
        {"en", "TWD", 1234.5, "NT$1,234.50"},
        {"de-CH", "EUR", 1234.5, "EUR\u00A01’234.50"},
        {"de-CH", "CHF", 1234.5, "CHF\u00A01’234.50"},
        {"de-CH", "CHF", -1234.5, "CHF-1’234.50"},
        {"en-GB", "EUR", 1234.5, "€1,234.50"},
        {"de-AT", "USD", 1234.5, "$\u00A01.234,50"},
        {"en-150", "USD", 1234.5, "1,234.50\u00A0US$"},
        {"en-150", "EUR", 1234.5, "€1,234.50"},
        {"en-150", "GBP", 1234.5, "1,234.50\u00A0£"},
        {"en-DK", "GBP", 1234.5, "1.234,50\u00A0£"},
        {"en-DK", "EUR", 1234.5, "€1,234.50"},
        {"es-AR", "ARS", 1234.5, "$\u00A01.234,50"},
        {"ja", "JPY", 1234.5, "￥1,234"},
        {"ja", "JPY", 1235.5, "￥1,236"},
        {"en", "KWD", 1.2345, "KWD\u00A01.234"},
        {"en-IN", "INR", 1234567.891, "₹12,34,567.89"},
        {"es", "EUR", 1234, "1234,00\u00A0€"},
        {"es", "EUR", 12345, "12.345,00\u00A0€"},
        {"en", "EUR", 0.125, "€0.12"},
        {"en", "EUR", 0.135, "€0.14"},
        {"en", "EUR", 0.1251, "€0.13"},
        {"en", "EUR", 2.675, "€2.68"},
        {"en", "EUR", 9.995, "€10.00"},
        {"en", "EUR", -0.001, "€0.00"},
        {"en", "EUR", -0.0, "€0.00"},
        {"en", "EUR", 0.1 + 0.2, "€0.30"},
        {"en", "EUR", 1e21, "€1,000,000,000,000,000,000,000.00"},
        {"en", " usd ", 5, "$5.00"},
        {"en", "usd", 5, "$5.00"},
        {"en", "EUR", nan, "€NaN"},
        {"en", "EUR", -inf, "€∞"},
        {"sv", "SEK", -1234.5, "\u22121\u00A0234,50\u00A0kr"},
        {"he", "CNY", 12.5, "\u200F12.50\u00A0\u200F\u200E\u200ECN¥\u200E\u200E"},
        {"pt-CV", "CVE", 1234.5, "1234$50\u00A0\u200B"},
        {"pt-CV", "CVE", 12345.5, "12\u00A0345$50\u00A0\u200B"},
        {"sr-Latn-BA", "EUR", 1.5, "1,50\u00A0€"},
        {"en-US", "XOF", 100, "F\u202FCFA\u00A0100"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format_currency(c.code, "EUR", display_locale(std::string(c.tag)), c.amount), c.expected)
            << c.tag << " " << c.code << " " << c.amount;
}

TEST(CurrencyFormatting, BlankCodesFallBackToTheDefaultThenEuro) {
    EXPECT_EQ(format_currency("", "gbp", display_locale("en"), 1), "£1.00");
    EXPECT_EQ(format_currency(" \u00A0", "  ", display_locale("en"), 1), "€1.00");
    EXPECT_EQ(format_currency("", "", display_locale("xx"), 1), "€1.00");
}

TEST(CurrencySpacing, LettersAndDigitsNeedASpaceSignsAndBlanksDoNot) {
    EXPECT_FALSE(needs_currency_space(std::nullopt));
    for (char32_t c : {U'$', U'€', U'\u20B9', U'\uFFE6', U'\u00A0', U' ', U'\u202F', U'\u3000'})
        EXPECT_FALSE(needs_currency_space(c)) << static_cast<unsigned>(c);
    for (char32_t c : {U'C', U'k', U'1', U'.', U'\u20B2', U'\u200B', U'元'})
        EXPECT_TRUE(needs_currency_space(c)) << static_cast<unsigned>(c);
    EXPECT_EQ(currency_decimals("JPY"), 0);
    EXPECT_EQ(currency_decimals("TND"), 3);
    EXPECT_EQ(currency_decimals("EUR"), 2);
}

}  // namespace
