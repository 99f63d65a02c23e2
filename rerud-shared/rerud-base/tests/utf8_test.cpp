// Repairing text that is no well-formed UTF-8: each breaking byte becomes U+FFFD, everything
// well-formed around it stays byte for byte.
#include <rerud/base/utf8.hpp>

#include <string_view>

#include <gtest/gtest.h>

namespace {

namespace utf8 = rerud::base::utf8;

TEST(Utf8Repaired, WritesEachBreakingByteAsReplacementCharacter) {
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},  // ä € 😀
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                                                   // a U+FFFD typed
        {"M\xFC" "ller", "M\xEF\xBF\xBDller"},                                              // Latin-1 byte
        {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz"},                       // a surrogate
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                           // overlong "/"
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},           // past U+10FFFF
        {"end\xE2\x82", "end\xEF\xBF\xBD\xEF\xBF\xBD"},                                     // cut off
        {"\x80x\xFF", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
        {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::repaired(c.in), c.out) << c.in;
    }
}

}  // namespace
