// The written PDF as other programs see it: poppler-utils' pdfinfo, pdftotext and pdffonts.
#include <rure/reports/export.hpp>

#include <array>
#include <cmath>
#include <sstream>
#include <tuple>

#include <gtest/gtest.h>
#include <rerud/base/log.hpp>

#include "report_texts.hpp"
#include "test_support.hpp"

namespace {

using namespace rure::reports;
using test_support::display_locale;
using test_support::TableTexts;
using test_support::TempDir;

pdf::TimesheetData written_sheet(std::size_t rows) {
    pdf::TimesheetData data;
    data.client_name = "Ærø Café";
    data.currency_code = "eur ";
    data.fallback_currency_code = "USD";
    for (std::size_t i = 0; i < rows; ++i) {
        data.rows.push_back(pdf::TimesheetRow{"Workshop " + std::to_string(i + 1), 60, 85.5, Date{2025, 3, 3}, i % 2 == 0});
        data.total_minutes += 60;
    }
    data.period_start = Date{2025, 3, 1};
    return data;
}

class PdfFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"pdfinfo", "pdftotext", "pdffonts"})
            if (!test_support::have_program(tool)) GTEST_SKIP() << tool << " is not installed (poppler-utils)";
    }
    std::string save(const pdf::PdfBytes& bytes) {
        const auto path = dir_ / "timesheet.pdf";
        test_support::write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return path.string();
    }
    std::string page_text(const std::string& file, int page) {
        const auto lines = test_support::tool("pdftotext", {"-f", std::to_string(page), "-l", std::to_string(page), file, "-"});
        return lines ? test_support::joined(*lines) : std::string();
    }
    // The words of the row that starts with `date`, each with its left and right x.
    std::vector<std::tuple<float, float, std::string>> row_words(const std::string& file, std::string_view date) {
        const auto lines = test_support::tool("pdftotext", {"-bbox", "-f", "1", "-l", "1", file, "-"});
        std::vector<std::tuple<float, float, std::string>> words;
        if (!lines) return words;
        auto attribute = [](const std::string& line, std::string_view name) {
            const auto at = line.find(std::string(name) + "=\"");
            return at == std::string::npos ? -1.0f : std::stof(line.substr(at + name.size() + 2));
        };
        float row_y = -1;
        for (const std::string& line : *lines) {
            const auto open = line.find("<word ");
            if (open == std::string::npos) continue;
            const auto text_start = line.find('>', open) + 1;
            const std::string word = line.substr(text_start, line.find("</word>") - text_start);
            const float y = attribute(line, "yMin");
            if (word == date) row_y = y;
            if (row_y >= 0 && std::abs(y - row_y) < 3.0f)
                words.emplace_back(attribute(line, "xMin"), attribute(line, "xMax"), word);
        }
        return words;
    }
    // The bounds of a page's ink (pixels darker than mid-grey) as pdftoppm renders it at one
    // pixel per point: left, top, right and bottom, y downward; nothing for a blank page.
    std::optional<std::array<int, 4>> ink_of(const std::string& file, int page) {
        const std::string number = std::to_string(page), image = (dir_ / ("page" + number)).string();
        if (!test_support::tool("pdftoppm", {"-gray", "-r", "72", "-f", number, "-l", number, "-singlefile", file, image}))
            return std::nullopt;
        const std::string pgm = test_support::read_file(image + ".pgm");
        std::istringstream header(pgm);
        std::string magic;
        int width = 0, height = 0, max = 0;
        header >> magic >> width >> height >> max;
        header.get();
        const auto start = static_cast<std::size_t>(header.tellg());
        if (magic != "P5" || pgm.size() < start + static_cast<std::size_t>(width) * height) return std::nullopt;
        std::optional<std::array<int, 4>> ink;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (static_cast<unsigned char>(pgm[start + static_cast<std::size_t>(y) * width + x]) >= 128) continue;
                if (!ink) ink = std::array<int, 4>{x, y, x, y};
                auto& [left, top, right, bottom] = *ink;
                left = std::min(left, x), top = std::min(top, y), right = std::max(right, x), bottom = std::max(bottom, y);
            }
        return ink;
    }
    TempDir dir_;
};

TEST_F(PdfFile, TwentyEightRowsMakeTwoA4PagesWithExtractableText) {
    const auto bytes = pdf::render_timesheet(written_sheet(28), display_locale("de"), TableTexts("en"), Date{2025, 3, 5}, {});
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    const std::string file = save(*bytes);

    const auto info = test_support::tool("pdfinfo", {file});
    ASSERT_TRUE(info.has_value());
    const std::string info_text = test_support::joined(*info);
    EXPECT_NE(info_text.find("595.28 x 841.89 pts (A4)"), std::string::npos) << info_text;
    EXPECT_TRUE(std::find_if(info->begin(), info->end(), [](const std::string& line) {
                    return line.starts_with("Pages:") && line.ends_with(" 2");
                }) != info->end())
        << info_text;

    const std::string first = page_text(file, 1);
    for (std::string_view expected : {"Timesheet", "Client: Ærø Café", "Period: since 01.03.2025", "DESCRIPTION",
                                      "Workshop 27", "85,50 €"})
        EXPECT_NE(first.find(expected), std::string::npos) << expected << " not in:\n" << first;
    EXPECT_EQ(first.find("Workshop 28"), std::string::npos);
    const std::string second = page_text(file, 2);
    for (std::string_view expected : {"Timesheet — continued (page 2)", "Workshop 28", "Total time", "28:00",
                                      "Created with Rure — ziduve.app"})
        EXPECT_NE(second.find(expected), std::string::npos) << expected << " not in:\n" << second;
    EXPECT_EQ(first.find("Created with Rure"), std::string::npos);
    if (test_support::have_program("pdftoppm")) {
        // The items are painted in order: the background first, the text over it.
        const auto ink = ink_of(file, 2);
        ASSERT_TRUE(ink.has_value());
        EXPECT_LT((*ink)[1], 100);  // the wordmark and title at the top of the page
    }

    const auto fonts = test_support::tool("pdffonts", {file});
    ASSERT_TRUE(fonts.has_value());
    for (std::size_t i = 2; i < fonts->size(); ++i)
        EXPECT_NE((*fonts)[i].find(" yes yes "), std::string::npos) << "not an embedded subset: " << (*fonts)[i];
}

TEST_F(PdfFile, GermanLabelsPrintUpperCased) {
    const auto bytes = pdf::render_timesheet(written_sheet(2), display_locale("de"), TableTexts("de"), Date{2025, 3, 5}, {});
    ASSERT_TRUE(bytes.has_value());
    const std::string text = page_text(save(*bytes), 1);
    for (std::string_view expected : {"Stundenbeleg", "DATUM", "BESCHREIBUNG", "DAUER", "BETRAG", "Gesamtzeit",
                                      "davon abrechenbar", "Erstellt am: 05.03.2025"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
}

// A text item's y is the bottom of its line box: its letters stand on the baseline, the
// primary font's descender above it. A combining accent is drawn where the shaper placed it:
// over its letter, as in a name typed or pasted in decomposed form, not beside it at the pen.
TEST_F(PdfFile, LettersStandOnTheBaselineAndAccentsOverTheirLetter) {
    if (!test_support::have_program("pdftoppm")) GTEST_SKIP() << "pdftoppm is not installed (poppler-utils)";
    const auto fonts = text::FontSet::load({});
    ASSERT_TRUE(fonts.has_value());
    auto page_with = [](std::string text) {
        return pdf::Page{pdf::TextItem{std::move(text), 100, 400, 100, 0, text::TextStyle::Regular, {0, 0, 0}}};
    };
    const pdf::Page pages[] = {page_with("Z"), page_with("Z\u0301")};
    const auto bytes = pdf::write_document(pages, *fonts);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    const std::string file = save(*bytes);
    const auto bare = ink_of(file, 1), accented = ink_of(file, 2);
    ASSERT_TRUE(bare && accented);
    const auto [left, top, right, bottom] = *bare;
    const auto [with_left, with_top, with_right, with_bottom] = *accented;
    const float descender = fonts->chain(text::TextStyle::Regular)[0]->descender_ratio();
    EXPECT_NEAR(bottom + 1, pdf::kPageHeight - (400 + 100 * descender), 1.5);  // the lower edge of its last row
    EXPECT_LT(with_top, top - 5);  // the accent stands above the letter
    EXPECT_GE(with_left, left - 1);  // and within its width
    EXPECT_LE(with_right, right + 1);
    EXPECT_NEAR(with_bottom, bottom, 1);
}

// Noncharacters are valid UTF-8 that the PDF writer refuses as glyph text; a description or
// client name carrying one (pasted, or from another program) must not cost the export.
TEST_F(PdfFile, NoncharactersInTextsLeaveTheRestOfTheTextExtractable) {
    for (std::string_view nonchar : {"\uFFFE", "\uFFFF", "\uFDD0", "\uFDEF", "\U0001FFFF", "\U0010FFFF"}) {
        SCOPED_TRACE(::testing::PrintToString(std::string(nonchar)));
        pdf::TimesheetData data = written_sheet(1);
        data.client_name = "Café " + std::string(nonchar) + " Nord";
        data.rows[0].description = "Kickoff" + std::string(nonchar) + "meeting notes";
        const auto bytes = pdf::render_timesheet(data, display_locale("de"), TableTexts("en"), Date{2025, 3, 5}, {});
        ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
        const std::string text = page_text(save(*bytes), 1);
        for (std::string_view expected : {"Client: Café", "Nord", "Kickoff", "meeting notes", "85,50 €"})
            EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
        EXPECT_EQ(text.find(nonchar), std::string::npos) << text;
    }
}

TEST_F(PdfFile, JapaneseDescriptionUsesAnEmbeddedSystemFallbackFont) {
    if (!test_support::have_program("fc-list") || !test_support::have_program("fc-match"))
        GTEST_SKIP() << "fontconfig tools are not installed";
    fonts::ProcessRunner runner;
    const fonts::FallbackScript scripts[] = {fonts::FallbackScript::Japanese};
    const auto fallbacks = fonts::system_fallback_fonts(scripts, runner);
    if (fallbacks.empty()) GTEST_SKIP() << "no installed font covers Japanese (install fonts-noto-cjk)";

    pdf::TimesheetData data = written_sheet(1);
    data.rows[0].description = "会議の準備 review";
    const auto bytes = render_pdf_with_font_fallback(data, display_locale("ja"), TableTexts("en"), Date{2025, 3, 5}, fallbacks);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
    const std::string file = save(*bytes);
    const std::string text = page_text(file, 1);
    EXPECT_NE(text.find("会議の準備 review"), std::string::npos) << text;
    const auto fonts = test_support::tool("pdffonts", {file});
    ASSERT_TRUE(fonts.has_value());
    const std::string listing = test_support::joined(*fonts);
    EXPECT_NE(listing.find("CJK"), std::string::npos) << listing;
    for (std::size_t i = 2; i < fonts->size(); ++i)
        if ((*fonts)[i].find("CJK") != std::string::npos) {
            EXPECT_NE((*fonts)[i].find(" yes yes "), std::string::npos) << (*fonts)[i];
        }
}

// A description cut to the column ends with the ellipsis where its reader reads on: at the
// left of a right-to-left text, at the right of a left-to-right one, whatever script the cut
// ends in. The words and their places come from the written file.
TEST_F(PdfFile, ACutDescriptionEndsWithTheEllipsisOnTheSideItsTextReadsTo) {
    struct Case {
        std::string description;
        bool right_to_left;
        std::vector<std::string> leftward = {};  // words that stand in this order from right to left
    };
    const std::string hebrew = "\u05e4\u05d2\u05d9\u05e9\u05ea \u05ea\u05db\u05e0\u05d5\u05df \u05e2\u05dd "
                               "\u05d4\u05dc\u05e7\u05d5\u05d7 \u05e2\u05dc \u05ea\u05e7\u05e6\u05d9\u05d1 ";
    const std::string arabic = "\u0627\u062c\u062a\u0645\u0627\u0639 \u0645\u0639 \u0627\u0644\u0639\u0645\u064a\u0644 "
                               "\u062d\u0648\u0644 \u0627\u0644\u0645\u064a\u0632\u0627\u0646\u064a\u0629 ";
    const Case cases[] = {
        {hebrew + hebrew + hebrew + hebrew, true},
        {arabic + arabic + arabic + arabic, true},
        {"\u05e4\u05d2\u05d9\u05e9\u05ea 3 \u05e2\u05dd Acme Corp " + hebrew + hebrew + hebrew, true,
         {"3", "Corp", "Acme"}},
        {"Planning with " + hebrew + hebrew + hebrew + hebrew, false},
        {"Planning the next quarter with the whole team and the client's accountants in Berlin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        pdf::TimesheetData data = written_sheet(1);
        data.rows[0].description = c.description;
        const auto bytes = pdf::render_timesheet(data, display_locale("en"), TableTexts("en"), Date{2025, 3, 5}, {});
        ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
        const auto words = row_words(save(*bytes), "03/03/2025");
        ASSERT_FALSE(words.empty());
        float ellipsis_x = -1, least_x = 1e9f, most_x = -1;
        for (const auto& [x_min, x_max, word] : words) {
            if (x_min < 136.0f || x_min > 389.0f) continue;  // the description column only
            const auto at = word.find("\u2026");
            if (at != std::string::npos) {
                // The ellipsis may be read as part of the word it touches.
                ellipsis_x = at == 0 ? x_min : x_max;
                if (word == "\u2026") ellipsis_x = (x_min + x_max) / 2;
            }
            least_x = std::min(least_x, x_min);
            most_x = std::max(most_x, x_max);
        }
        ASSERT_GE(ellipsis_x, 0) << "no ellipsis in the description";
        if (c.right_to_left) EXPECT_LT(ellipsis_x - least_x, 4.0f) << "ellipsis not at the left end";
        else EXPECT_LT(most_x - ellipsis_x, 4.0f) << "ellipsis not at the right end";
        float previous_x = 1e9f;
        for (const std::string& wanted : c.leftward) {
            const auto word = std::find_if(words.begin(), words.end(), [&](const auto& w) { return std::get<2>(w) == wanted; });
            ASSERT_NE(word, words.end()) << wanted;
            EXPECT_LT(std::get<0>(*word), previous_x) << wanted << " stands right of the word before it";
            previous_x = std::get<0>(*word);
        }
    }
}

TEST(FontFallback, ARefusedFirstRenderingIsRetriedOnceWithoutFallbackFonts) {
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
    const std::vector<text::FallbackFont> two = {{bytes, 0}, {bytes, 1}};
    std::vector<std::size_t> calls;
    const PdfRenderer render = [&](std::span<const text::FallbackFont> fonts) -> PdfResult {
        calls.push_back(fonts.size());
        if (!fonts.empty()) return rerud::base::unexpected(pdf::PdfError::write("fonts refused"));
        return pdf::render_timesheet(written_sheet(1), display_locale("en"), TableTexts("en"), Date{2025, 3, 5}, fonts);
    };
    rerud::base::log::Capture capture;
    const auto result = render_with_font_fallback(two, render);
    ASSERT_TRUE(result.has_value());
    EXPECT_GT(result->size(), 1000u);
    EXPECT_EQ(calls, (std::vector<std::size_t>{2, 0}));
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "warning rure_app::commands::reports: PDF export: the system fallback fonts were refused (PDF could not be "
              "written: fonts refused); rendering again without them fonts=2");
}

TEST(FontFallback, NoFontsMeansNoRetryAndTheSecondFailureIsTheAnswer) {
    int calls = 0;
    const PdfRenderer failing = [&](std::span<const text::FallbackFont>) -> PdfResult {
        ++calls;
        return rerud::base::unexpected(pdf::PdfError::write(calls == 1 ? "first" : "empty document"));
    };
    rerud::base::log::Capture capture;
    const auto alone = render_with_font_fallback({}, failing);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(capture.lines().empty());
    ASSERT_FALSE(alone.has_value());
    EXPECT_EQ(alone.error().detail, "first");

    calls = 0;
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1});
    const std::vector<text::FallbackFont> one = {{bytes, 0}};
    const auto retried = render_with_font_fallback(one, failing);
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(retried.has_value());
    EXPECT_EQ(pdf_export_error_message(TableTexts("en"), retried.error()),
              "Export failed: PDF could not be written: empty document");
    EXPECT_EQ(pdf_export_error_message(TableTexts("de"), pdf::PdfError::embedded_font(text::EmbeddedFont::JostBold)),
              "Export fehlgeschlagen: embedded font JostBold could not be loaded");
    EXPECT_EQ(export_error_message(TableTexts("en"), std::make_error_code(std::errc::no_space_on_device)),
              "Export failed: No space left on device");
}

}  // namespace
