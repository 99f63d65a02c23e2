#include <rure/reports/texts.hpp>

#include <vector>

#include <gtest/gtest.h>

#include "report_texts.hpp"

namespace {

using rure::reports::fill_placeholders;

TEST(FillPlaceholders, TakesSequentialAndPositionalArgumentsAsTheyAre) {
    struct Case {
        std::string_view tmpl;
        std::vector<std::string> args;
        std::string_view expected;
    };
    const Case cases[] = {
        {"Client: %@", {"ACME"}, "Client: ACME"},
        {"%lld of %lld", {"1", "3"}, "1 of 3"},
        {"%2$@ then %1$@", {"a", "b"}, "b then a"},
        {"%2$@ %@", {"a", "b"}, "b a"},
        {"%@", {}, ""},
        {"%3$@", {"a", "b"}, ""},
        {"100%", {}, "100%"},
        {"%%", {"a"}, "%"},
        {"% x", {"a"}, "% x"},
        {"%x", {"a"}, "%x"},
        {"%1@", {"a"}, "%1@"},
        {"%1$", {"a"}, "%1$"},
        {"%d %i %f %s", {"1", "2", "3", "4"}, "1 2 3 4"},
        {"%l@ %llll@", {"a", "b"}, "a b"},
        {"%u", {"a"}, "%u"},
        {"%0$@ %@", {"a", "b"}, "a b"},
        {"%99999999999999999999$@", {"a"}, "a"},
        {"%1$@%1$@%@", {"a", "b"}, "aaa"},
        {"Seite %@ ✓", {"2"}, "Seite 2 ✓"},
    };
    for (const Case& c : cases) EXPECT_EQ(fill_placeholders(c.tmpl, c.args), c.expected) << c.tmpl;
}

TEST(ReportTexts, LooksUpTheLanguageThenEnglishThenTheKey) {
    const rure::reports::test_support::TableTexts german("de");
    EXPECT_EQ(german.text("pdf.col.duration"), "Dauer");
    EXPECT_EQ(german.text("no.such.key"), "no.such.key");
    EXPECT_EQ(german.format("pdf.titleContinued", std::vector<std::string>{"2"}),
              "Stundenbeleg \u2014 Fortsetzung (Seite 2)");
    const rure::reports::LookupTexts lookup([](std::string_view key) { return "[" + std::string(key) + "] %@"; });
    EXPECT_EQ(lookup.format("k", std::vector<std::string>{"x"}), "[k] x");
    EXPECT_EQ(rure::reports::LookupTexts(nullptr).text("k"), "k");
}

}  // namespace
