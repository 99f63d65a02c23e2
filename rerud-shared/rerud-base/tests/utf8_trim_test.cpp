// Trimming UTF-8 text of Unicode white space: every White_Space character goes, look-alikes stay,
// and a byte that is no UTF-8 stops the trim at either end.
#include <rerud/base/utf8_trim.hpp>

#include <string_view>

#include <gtest/gtest.h>

namespace {

namespace utf8 = rerud::base::utf8;

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    const struct {
        std::string_view in, trimmed, trimmed_end;
    } cases[] = {
        {"", "", ""},
        {"  a b \n", "a b", "  a b"},
        {" \t\r\n\v\f", "", ""},
        {"\u00A0\u2003x\u3000\u0085", "x", "\u00A0\u2003x"},
        {"\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx y\u205F", "x y", "\u1680\u2000\u200A\u2028\u2029\u202F\u205Fx y"},
        {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {"\u180Ex", "\u180Ex", "\u180Ex"},                     // nor the Mongolian vowel separator
        {"\uFEFFx ", "\uFEFFx", "\uFEFFx"},                     // nor the byte-order mark
        {"\u00E4 ", "\u00E4", "\u00E4"},
        {" \U0001F600 ", "\U0001F600", " \U0001F600"},
        // Bytes that are no UTF-8 stop the trim and are kept.
        {" \xff ", "\xff", " \xff"},
        {" \xC2", "\xC2", " \xC2"},                // a no-break space cut off after its first byte
        {"\xA0 x", "\xA0 x", "\xA0 x"},            // ... or before its second
        {"\xE3\x80\x80\x80 ", "\x80", "\xE3\x80\x80\x80"},  // an ideographic space and a stray continuation
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong space
        {"\xED\xA0\x80 ", "\xED\xA0\x80", "\xED\xA0\x80"},  // an encoded surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8::trim(c.in), c.trimmed) << c.in;
        EXPECT_EQ(utf8::trim_end(c.in), c.trimmed_end) << c.in;
    }
}

TEST(Utf8Trim, TrimsWhatThePredicateNames) {
    constexpr auto is_x = [](char32_t c) noexcept { return c == U'x' || c == U'\u00E4'; };
    EXPECT_EQ(utf8::trim_if("x\u00E4ax\u00E4", is_x), "a");
    EXPECT_EQ(utf8::trim_if("x\u00E4x", is_x), "");
    EXPECT_EQ(utf8::trim_if("x\xC3", is_x), "\xC3");
}

}  // namespace
