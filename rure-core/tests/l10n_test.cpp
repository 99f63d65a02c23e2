#include <rure/core/calc/l10n.hpp>

#include <gtest/gtest.h>

namespace {

using rure::core::calc::l10n::format;

TEST(L10nFormat, Templates) {
    struct Case {
        const char* tmpl;
        std::vector<std::string> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%1$lld of %2$lld", {"3", "7"}, "3 of 7"},
        {"You’ve been working in %2$@ for %1$lld min — with no timer running.", {"12", "Editor"},
         "You’ve been working in Editor for 12 min — with no timer running."},
        {"Rure · %lld timers · %@", {"3", "01:05"}, "Rure · 3 timers · 01:05"},
        {"%%", {}, "%"},
        {"100%", {}, "100%"},
        {"% x", {"a"}, "% x"},
        {"%s %x %-d %.2f", {"a"}, "%s %x %-d %.2f"},
        {"%5d", {"a"}, "%5d"},
        {"%@ and %@", {"a"}, "a and "},
        {"no placeholders", {"a", "b"}, "no placeholders"},
        {"%1$@%@", {"a", "b"}, "aa"},
        {"%0$@ %@", {"a", "b"}, "a b"},
        {"%9$@", {"a"}, ""},
        {"end %1$", {"a"}, "end %1$"},
        {"%1$x", {"a"}, "%1$x"},
        {"%@", {"%@"}, "%@"},
        {"%d %u %ld %lu %lld %llu", {"1", "2", "3", "4", "5", "6"}, "1 2 3 4 5 6"},
        {"%99999999999999999999$@|%@", {"a", "b"}, "a|b"},  // position too large: sequential
        {"%l", {"a"}, "%l"},
        {"%%@", {"a"}, "%@"},
        {"", {"a"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format(c.tmpl, c.args), c.expected) << c.tmpl;
    }
}

TEST(L10nFormat, ZeroPositionAsTheFirstArgument) {
    using rure::core::calc::l10n::format_with;
    using rure::core::calc::l10n::ZeroPosition;
    const std::vector<std::string> args = {"a", "b"};
    auto text_only = [](std::string_view rest) noexcept -> std::size_t { return rest.starts_with("@") ? 1 : 0; };
    EXPECT_EQ(format_with("%0$@ %@", args, text_only, ZeroPosition::First), "a a");
    EXPECT_EQ(format_with("%0$@ %@", args, text_only, ZeroPosition::Sequential), "a b");
    EXPECT_EQ(format_with("%0$x", args, text_only, ZeroPosition::First), "%0$x");
}

TEST(L10nFormat, ViewArguments) {
    EXPECT_EQ(format("%2$@-%1$@", {"x", "y"}), "y-x");
    const std::vector<std::string_view> views = {"p", "q"};
    EXPECT_EQ(format("%@%@", std::span<const std::string_view>(views)), "pq");
}

}  // namespace
