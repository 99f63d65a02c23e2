#include <rure/reports/fonts.hpp>

#include <gtest/gtest.h>

namespace {

using rure::reports::fonts::FallbackScript;
using rure::reports::fonts::scripts_for_text;

TEST(ScriptsForText, HanFollowsTheLocaleAndEveryScriptCountsOnceInScriptOrder) {
    struct Case {
        std::optional<std::string> first;
        std::vector<std::string> texts;
        const char* tag;
        std::vector<FallbackScript> expected;
    } const cases[] = {
        {"\u4e2d", {}, "zh-TW", {FallbackScript::TraditionalChinese}},
        {"\u4e2d", {}, "zh-Hant", {FallbackScript::TraditionalChinese}},
        {"\u4e2d", {}, "ZH-hk", {FallbackScript::TraditionalChinese}},
        {"\u4e2d", {}, "zh-CN", {FallbackScript::SimplifiedChinese}},
        {"\u4e2d", {}, "ja", {FallbackScript::Japanese}},
        {"\u4e2d", {}, "ko-KR", {FallbackScript::Korean}},
        {"\u4e2d", {}, "de", {FallbackScript::SimplifiedChinese}},
        {"\u4e2d", {}, "", {FallbackScript::SimplifiedChinese}},
        // "tw" alone does not make a non-Chinese tag traditional; the tag must begin with "zh".
        {"\u4e2d", {}, "en-TW", {FallbackScript::SimplifiedChinese}},
        {"Kunde GmbH", {"Design, Überarbeitung"}, "zh-TW", {}},
        {std::nullopt, {}, "de", {}},
        {std::nullopt, {"\ud55c\uae00 \U0001F600"}, "de", {FallbackScript::Korean, FallbackScript::Emoji}},
        {std::nullopt, {"\u3042", "\u2764\ufe0f"}, "de", {FallbackScript::Japanese, FallbackScript::Emoji}},
        {"\u05e9\u05dc\u05d5\u05dd",
         {"\u0645\u0631\u062d\u0628\u0627", "\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", "\u0928\u092e\u0938\u094d\u0924\u0947"},
         "de",
         {FallbackScript::Arabic, FallbackScript::Hebrew, FallbackScript::Thai, FallbackScript::Devanagari}},
        // Hangul in conjoining jamo (as decomposed text carries it) and Arabic presentation forms.
        {std::nullopt, {"\u1100\u1161\u11A8"}, "de", {FallbackScript::Korean}},
        {std::nullopt, {"\uFEFB"}, "de", {FallbackScript::Arabic}},
        {std::nullopt, {"\uFB56"}, "de", {FallbackScript::Arabic}},
        // Full-width forms and CJK punctuation count as Han; a character beyond the BMP too.
        {"\uff21\u3001", {"\U00020000"}, "ja", {FallbackScript::Japanese}},
        // Broken UTF-8 needs nothing and does not stop the walk.
        {"\xff\xfe", {"\u0e01"}, "de", {FallbackScript::Thai}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scripts_for_text(c.first, c.texts, c.tag), c.expected)
            << (c.first ? *c.first : std::string("(none)")) << " / " << c.tag;
    }
}

}  // namespace
