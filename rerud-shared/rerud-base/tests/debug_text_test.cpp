// Debug-quoted text: which bytes are escaped, and how.
#include <rerud/base/debug_text.hpp>

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(DebugText, EscapesQuotesBackslashesAndControlCharactersOnly) {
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
    };
    for (const auto& c : cases) EXPECT_EQ(rerud::base::debug_quoted(c.text), c.quoted) << c.quoted;

    std::string out = "kept ";
    rerud::base::append_debug_quoted(out, "x");
    EXPECT_EQ(out, R"(kept "x")");
}

}  // namespace
