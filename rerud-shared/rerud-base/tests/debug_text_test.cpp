// Debug-quoted text: which characters are escaped, and how.
#include <rerud/base/debug_text.hpp>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DebugText, EscapesQuotesBackslashesControlAndInvisibleCharactersOnly) {
    const struct {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", R"("")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"Zoë 東京 ~", "\"Zoë 東京 ~\""},
        // C1 controls and the format characters that show nothing, by their code point.
        {"next\u0085line", R"("next\u{85}line")"},
        {"zero\u200bwidth\u2028break\ufeff", R"("zero\u{200b}width\u{2028}break\u{feff}")"},
        // A byte that is no UTF-8 reads as the replacement character; a real one stays.
        {"bad \xff \xe2\x82 \ufffd", "\"bad \\u{fffd} \\u{fffd}\\u{fffd} \ufffd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(rerud::base::debug_quoted(c.text), c.quoted) << c.quoted;

    std::string out = "kept ";
    rerud::base::append_debug_quoted(out, "x");
    EXPECT_EQ(out, R"(kept "x")");
}

}  // namespace
