#include <rure/reports/text.hpp>

#include <cmath>

#include <gtest/gtest.h>
#include <rerud/base/log.hpp>

#include "test_support.hpp"

namespace {

using namespace rure::reports::text;

class Fonts : public ::testing::Test {
protected:
    static FontSet load(std::span<const FallbackFont> fallbacks = {}) {
        auto set = FontSet::load(fallbacks);
        EXPECT_TRUE(set.has_value());
        return std::move(*set);
    }
    static FallbackFont system_font(const std::string& path, std::uint32_t index = 0) {
        const std::string bytes = rure::reports::test_support::read_file(path);
        return FallbackFont{std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()), index};
    }
    // An embedded font's bytes as a fallback font holds them.
    static std::shared_ptr<const std::vector<std::uint8_t>> embedded_bytes(EmbeddedFont font) {
        const std::span<const std::uint8_t> data = embedded_font_data(font);
        return std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
    }
    static constexpr const char* kNotoCjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
};

TEST_F(Fonts, EmbeddedFontsLoadWithTheirMetrics) {
    const FontSet set = load();
    for (std::size_t i = 0; i < kEmbeddedFontCount; ++i) {
        const auto which = static_cast<EmbeddedFont>(i);
        EXPECT_FALSE(embedded_font_data(which).empty()) << embedded_font_name(which);
        EXPECT_GT(set.embedded(which).units_per_em(), 0) << embedded_font_name(which);
    }
    EXPECT_FLOAT_EQ(set.embedded(EmbeddedFont::JostBold).units_per_em(), 1000);
    EXPECT_NEAR(set.embedded(EmbeddedFont::JostBold).descender_ratio(), 0.375, 0.03);
    EXPECT_NEAR(set.embedded(EmbeddedFont::HankenRegular).descender_ratio(), 0.303, 0.03);
    EXPECT_FLOAT_EQ(set.embedded(EmbeddedFont::FallbackRegular).units_per_em(), 2048);
    EXPECT_FLOAT_EQ(set.embedded(EmbeddedFont::FallbackRegular).descender_ratio(), 483.0f / 2048.0f);
    EXPECT_EQ(set.embedded(EmbeddedFont::JostBold).variations(), "wght=700");
    EXPECT_EQ(set.embedded(EmbeddedFont::HankenSemiBold).variations(), "wght=600");
    EXPECT_EQ(set.embedded(EmbeddedFont::HankenRegular).variations(), "wght=400");
    EXPECT_TRUE(set.embedded(EmbeddedFont::FallbackBold).variations().empty());
}

TEST_F(Fonts, WeightsChangeTheAdvances) {
    const FontSet set = load();
    const float regular = measure_text(set, TextStyle::Regular, "Hamburg", 10, 0);
    const float strong = measure_text(set, TextStyle::Strong, "Hamburg", 10, 0);
    EXPECT_GT(regular, 20);
    EXPECT_GT(strong, regular);
}

TEST_F(Fonts, ChainsRunFromPrimaryThroughFallbacksToDejaVu) {
    const FontSet set = load();
    for (TextStyle style : {TextStyle::Wordmark, TextStyle::Strong, TextStyle::Regular}) EXPECT_EQ(set.chain(style).size(), 3u);
    EXPECT_EQ(set.chain(TextStyle::Regular)[0], &set.embedded(EmbeddedFont::HankenRegular));
    EXPECT_EQ(set.chain(TextStyle::Regular)[1], &set.embedded(EmbeddedFont::HankenRegularLatinExt));
    EXPECT_EQ(set.chain(TextStyle::Regular)[2], &set.embedded(EmbeddedFont::FallbackRegular));
    EXPECT_EQ(set.chain(TextStyle::Wordmark)[2], &set.embedded(EmbeddedFont::FallbackBold));
    EXPECT_EQ(font_chain(set, TextStyle::Strong)[0], &set.embedded(EmbeddedFont::HankenSemiBold));

    // Cyrillic and Greek are set in DejaVu Sans runs between Hanken runs; Latin-extended
    // letters in the Latin-extended file.
    const std::string text = "Abc Жук Ωμέγα ő";
    const auto runs = split_runs(set, TextStyle::Regular, text);
    std::vector<std::size_t> fonts;
    for (const FontRun& run : runs) fonts.push_back(run.font);
    EXPECT_EQ(fonts, (std::vector<std::size_t>{0, 2, 1}));  // "Abc ", "Жук Ωμέγα ", "ő"
    EXPECT_EQ(runs.front().start, 0u);
    EXPECT_EQ(runs.back().end, text.size());
    for (std::size_t i = 1; i < runs.size(); ++i) EXPECT_EQ(runs[i].start, runs[i - 1].end);
}

TEST_F(Fonts, CoverageUsesTheUnicodeCharacterMaps) {
    const FontSet set = load();
    const LoadedFont& hanken = set.embedded(EmbeddedFont::HankenRegular);
    EXPECT_TRUE(has_glyph(hanken, U'A'));
    EXPECT_TRUE(has_glyph(hanken, U'\u00A0'));
    EXPECT_FALSE(has_glyph(hanken, U'Ж'));
    EXPECT_FALSE(has_glyph(hanken, U'\u0151'));  // ő lives in the Latin-extended file
    EXPECT_TRUE(has_glyph(set.embedded(EmbeddedFont::HankenRegularLatinExt), U'\u0151'));
    EXPECT_TRUE(has_glyph(set.embedded(EmbeddedFont::FallbackRegular), U'Ж'));
    EXPECT_FALSE(has_glyph(set.embedded(EmbeddedFont::FallbackRegular), U'日'));
    // Beyond the BMP DejaVu Sans maps its characters in a later Unicode map than the first.
    EXPECT_TRUE(has_glyph(set.embedded(EmbeddedFont::FallbackRegular), U'\U0001F600'));
}

TEST_F(Fonts, PreparationReplacesOnlyWhatNoFontCovers) {
    const FontSet set = load();
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"a\u00A0b", "a\u00A0b"},          // covered: stays
        {"1\u202F000", "1\u202F000"},      // DejaVu has the narrow no-break space
        {"\uFFE5100", "\u00A5100"},        // fullwidth yen: no font has it
        {"e\u0301", "e\u0301"},            // marks stay
        {"a\u200Db\uFE0F", "a\u200Db\uFE0F"},
        {"x\x01y", "x\x01y"},              // control characters stay
        {"日本", "日本"},                   // not covered, no candidates: stays
        {"bad\xff", "bad\uFFFD"},
    };
    for (const Case& c : cases) EXPECT_EQ(prepare_text(set, TextStyle::Regular, c.in), c.out) << c.in;
}

TEST_F(Fonts, CombiningMarksAndCoveredSpacesStayInTheOpenRun) {
    const FontSet set = load();
    // "Жа" with a combining acute that Hanken lacks stays with the DejaVu run; a space after a
    // DejaVu run stays in DejaVu (which has it).
    const auto runs = split_runs(set, TextStyle::Regular, "a\u0301 Ж\u0301 b");
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0], (FontRun{0, 0, 4}));   // "a" + U+0301 + " "
    EXPECT_EQ(runs[1], (FontRun{2, 4, 9}));   // "Ж" + U+0301 + " "
    EXPECT_EQ(runs[2], (FontRun{0, 9, 10}));  // "b"

    // White space the open run's font lacks goes to a font that has it: the narrow no-break
    // space of "1 000" (Hanken has none) is set in DejaVu Sans, not as a missing-glyph box.
    EXPECT_EQ(split_runs(set, TextStyle::Regular, "1\u202F000"),
              (std::vector<FontRun>{{0, 0, 1}, {2, 1, 4}, {0, 4, 7}}));
    // A character no font of the chain has is set in the primary font, with its neighbours.
    EXPECT_EQ(split_runs(set, TextStyle::Regular, "ok \u65E5\u672C"), (std::vector<FontRun>{{0, 0, 9}}));
    // Joiners, variation selectors and skin tones stay with the emoji before them, though only
    // DejaVu Sans has the first two: an emoji sequence is not split across fonts.
    EXPECT_EQ(split_runs(set, TextStyle::Regular, "\U0001F469\u200D\U0001F4BB\uFE0F\U0001F3FD"),
              (std::vector<FontRun>{{0, 0, 18}}));
}

// DejaVu Sans sets both Hebrew and Arabic, so "שלום مرحبا" is one run of one font and one
// direction; the Arabic word must still be shaped as Arabic, its letters joined exactly as when
// it stands alone, whichever script comes first.
TEST_F(Fonts, EachScriptInARunIsShapedByItsOwnRules) {
    const FontSet set = load();
    struct Case {
        std::string_view text, word;
    };
    const Case cases[] = {
        {"\u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627", "\u0645\u0631\u062D\u0628\u0627"},
        {"Client: \u00C6r\u00F8 \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627", "\u0645\u0631\u062D\u0628\u0627"},
        {"\u0645\u0631\u062D\u0628\u0627 \u05E9\u05DC\u05D5\u05DD", "\u0645\u0631\u062D\u0628\u0627"},
    };
    auto glyph_ids = [&](std::string_view text, std::size_t from, std::size_t to) {
        std::vector<std::uint32_t> ids;
        for (const ShapedRun& run : shape_text(set, TextStyle::Regular, text, 10, 0))
            for (const ShapedGlyph& g : run.glyphs)
                if (g.start >= from && g.start < to) ids.push_back(g.id);
        return ids;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const std::size_t at = c.text.find(c.word);
        ASSERT_NE(at, std::string_view::npos);
        const auto alone = glyph_ids(c.word, 0, c.word.size());
        ASSERT_EQ(alone.size(), 5u);
        EXPECT_EQ(glyph_ids(c.text, at, at + c.word.size()), alone);
    }
}

TEST_F(Fonts, LetterSpacingShortensEveryAdvance) {
    const FontSet set = load();
    const auto plain = shape_text(set, TextStyle::Wordmark, "Rure", 18, 0);
    const auto tight = shape_text(set, TextStyle::Wordmark, "Rure", 18, -0.18f);
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(tight.size(), 1u);
    ASSERT_EQ(plain[0].glyphs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR((plain[0].glyphs[i].x_advance - tight[0].glyphs[i].x_advance) * 18, 0.18, 1e-4);
    EXPECT_NEAR(plain[0].width - tight[0].width, 0.72, 1e-3);
    EXPECT_EQ(tight[0].glyphs[1].start, 1u);
    EXPECT_EQ(tight[0].glyphs[1].end, 2u);
    EXPECT_EQ(tight[0].glyphs[3].end, 4u);
}

// A truncated file, and a bitmap font (as fontconfig offers where bitmap fonts are enabled)
// that FreeType opens but whose glyphs the shaper cannot read: left out, its Hebrew letter
// is set by DejaVu Sans instead of as the bitmap font's glyph 0.
TEST_F(Fonts, AnUnparsableFallbackFontIsSkippedWithAWarning) {
    const std::string bitmap_font =
        "STARTFONT 2.1\nFONT -misc-tiny-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\n"
        "FONTBOUNDINGBOX 8 8 0 -1\nSTARTPROPERTIES 4\nCHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\n"
        "FONT_ASCENT 7\nFONT_DESCENT 1\nENDPROPERTIES\nCHARS 1\nSTARTCHAR uni05D0\nENCODING 1488\nSWIDTH 1000 0\n"
        "DWIDTH 8 0\nBBX 8 8 0 -1\nBITMAP\nFF\n81\n81\n81\n81\n81\n81\nFF\nENDCHAR\nENDFONT\n";
    const std::pair<std::vector<std::uint8_t>, std::uint32_t> cases[] = {
        {{0, 1, 0, 0, 0, 9}, 3},
        {{bitmap_font.begin(), bitmap_font.end()}, 0},
    };
    for (const auto& [bytes, index] : cases) {
        SCOPED_TRACE(bytes.size());
        rerud::base::log::Capture capture;
        const std::vector<FallbackFont> fonts = {FallbackFont{std::make_shared<const std::vector<std::uint8_t>>(bytes), index}};
        const FontSet set = load(fonts);
        EXPECT_EQ(set.fallback_count(), 0u);
        EXPECT_EQ(set.chain(TextStyle::Regular).size(), 3u);
        const auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], fmt::format("warning rure_reports::text: fallback font skipped: not a parsable font index={} len={}",
                                        index, bytes.size()));
        const auto runs = shape_text(set, TextStyle::Regular, "\u05D0", 10, 0);
        ASSERT_EQ(runs.size(), 1u);
        ASSERT_EQ(runs[0].glyphs.size(), 1u);
        EXPECT_NE(runs[0].glyphs[0].id, 0u);
    }
}

// fontconfig lists each named instance of a variable font as a face of its own, the instance
// in the upper half of the index (Bold, the seventh instance of Jost, is 7 << 16): such a
// system font takes its place in the chains; an instance the font does not have is skipped.
TEST_F(Fonts, ANamedInstanceOfAVariableFallbackFontIsLoaded) {
    const auto shared = embedded_bytes(EmbeddedFont::JostBold);
    rerud::base::log::Capture capture;
    const std::vector<FallbackFont> fonts = {FallbackFont{shared, 7u << 16}, FallbackFont{shared, 99u << 16}};
    const FontSet set = load(fonts);
    EXPECT_EQ(set.fallback_count(), 1u);
    ASSERT_EQ(set.chain(TextStyle::Regular).size(), 4u);
    EXPECT_TRUE(set.chain(TextStyle::Regular)[2]->covers(U'J'));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], fmt::format("warning rure_reports::text: fallback font skipped: not a parsable font index={} len={}",
                                    99u << 16, shared->size()));
}

// The fallback fonts stand in every chain in the caller's order of preference: Jost has 1000
// units per em, DejaVu Sans Bold 2048.
TEST_F(Fonts, FallbackFontsKeepTheCallersOrderInEveryChain) {
    const FallbackFont jost{embedded_bytes(EmbeddedFont::JostBold), 7u << 16};
    const FallbackFont dejavu{embedded_bytes(EmbeddedFont::FallbackBold), 0};
    const std::pair<std::vector<FallbackFont>, std::vector<float>> cases[] = {
        {{jost, dejavu}, {1000, 2048}},
        {{dejavu, jost}, {2048, 1000}},
    };
    for (const auto& [fonts, units] : cases) {
        const FontSet set = load(fonts);
        for (TextStyle style : {TextStyle::Wordmark, TextStyle::Strong, TextStyle::Regular}) {
            const auto chain = set.chain(style);
            ASSERT_EQ(chain.size(), 5u);
            EXPECT_EQ(chain[2]->units_per_em(), units[0]);
            EXPECT_EQ(chain[3]->units_per_em(), units[1]);
        }
    }
}

TEST_F(Fonts, SystemFallbackFontsJoinEveryChainInOrder) {
    if (!std::filesystem::exists(kNotoCjk)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    const std::vector<FallbackFont> fonts = {system_font(kNotoCjk, 0)};
    const FontSet set = load(fonts);
    ASSERT_EQ(set.fallback_count(), 1u);
    ASSERT_EQ(set.chain(TextStyle::Strong).size(), 4u);
    EXPECT_EQ(set.chain(TextStyle::Strong)[3], &set.embedded(EmbeddedFont::FallbackBold));
    // A space between Japanese words stays in the CJK font's run, which has a space glyph.
    const auto runs = split_runs(set, TextStyle::Regular, "日本 東京 ok");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].font, 2u);
    EXPECT_EQ(runs[1].font, 0u);
    EXPECT_EQ(runs[1].start, std::string_view("日本 東京 ").size());
    EXPECT_EQ(prepare_text(set, TextStyle::Regular, "\uFFE5"), "\uFFE5");  // the CJK font has it
}

}  // namespace
