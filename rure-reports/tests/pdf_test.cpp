#include <rure/reports/pdf.hpp>

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <rure/core/text.hpp>

#include "report_texts.hpp"
#include "test_support.hpp"

namespace {

using namespace rure::reports;
using pdf::Page;
using pdf::TextItem;
using test_support::display_locale;
using test_support::TableTexts;

pdf::TimesheetData layout_sheet(std::size_t rows, std::string description = "Design review") {
    pdf::TimesheetData data;
    data.client_name = "ACME GmbH";
    data.currency_code = "EUR";
    data.fallback_currency_code = "EUR";
    for (std::size_t i = 0; i < rows; ++i) {
        pdf::TimesheetRow row;
        row.description = description;
        row.minutes = 90;
        row.amount = 142.5;
        row.date = Date{2025, 3, static_cast<unsigned>(1 + i % 28)};
        row.billable = true;
        data.rows.push_back(row);
        data.total_minutes += 90;
        data.billable_minutes += 90;
        data.total_amount += 142.5;
    }
    data.period_start = Date{2025, 3, 1};
    data.period_end = LocalDateTime::at(Date{2025, 4, 1}, 0);
    return data;
}

const Date kCreated{2025, 3, 5};

class Timesheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { fonts_ = new text::FontSet(std::move(*text::FontSet::load({}))); }
    static void TearDownTestSuite() {
        delete fonts_;
        fonts_ = nullptr;
    }

    std::vector<Page> layout(const pdf::TimesheetData& data, const std::string& language = "en",
                             const std::string& tag = "de") {
        return pdf::layout_timesheet(data, display_locale(tag), TableTexts(language), kCreated, *fonts_);
    }
    static std::vector<const TextItem*> texts_of(const Page& page) {
        std::vector<const TextItem*> out;
        for (const auto& item : page)
            if (const auto* t = std::get_if<TextItem>(&item)) out.push_back(t);
        return out;
    }
    static const TextItem* find(const Page& page, std::string_view text) {
        for (const TextItem* t : texts_of(page))
            if (t->text == text) return t;
        return nullptr;
    }
    // Rows are the items at the description column.
    static std::vector<const TextItem*> rows_of(const Page& page) {
        std::vector<const TextItem*> out;
        for (const TextItem* t : texts_of(page))
            if (t->x == 136.0f && t->size == 9.5f) out.push_back(t);
        return out;
    }

    static text::FontSet* fonts_;
};
text::FontSet* Timesheet::fonts_ = nullptr;

TEST_F(Timesheet, FirstPageHeaderSitsWhereTheLayoutPutsIt) {
    const auto pages = layout(layout_sheet(1));
    ASSERT_EQ(pages.size(), 1u);
    const Page& page = pages[0];
    const auto* background = std::get_if<pdf::RectItem>(&page.front());
    ASSERT_NE(background, nullptr);
    EXPECT_FLOAT_EQ(background->width, 595.28f);
    EXPECT_EQ(background->colour, (pdf::Colour{255, 254, 250}));

    const TextItem* r = find(page, "R");
    const TextItem* re = find(page, "re");
    ASSERT_TRUE(r && re);
    EXPECT_FLOAT_EQ(r->y, 767.89f);
    EXPECT_FLOAT_EQ(r->spacing, -0.18f);
    EXPECT_EQ(r->style, text::TextStyle::Wordmark);
    const auto* mark = std::get_if<pdf::MarkItem>(&page[2]);
    ASSERT_NE(mark, nullptr);
    const float first_width = text::measure_text(*fonts_, text::TextStyle::Wordmark, "R", 18, -0.18f);
    EXPECT_FLOAT_EQ(mark->x, 56 + first_width + 0.9f);
    EXPECT_FLOAT_EQ(re->x, mark->x + 9.18f + 0.9f);
    EXPECT_NEAR(mark->y, 767.89f + 18 * fonts_->embedded(text::EmbeddedFont::JostBold).descender_ratio() - 0.216f, 1e-4);

    const std::pair<std::string_view, float> lines[] = {
        {"Timesheet", 743.89f},
        {"Client: ACME GmbH", 713.89f},
        {"Period: 01.03.2025 \u2013 31.03.2025", 698.89f},
        {"Created: 05.03.2025", 683.89f},
        {"DATE", 660.89f},
        {"DESCRIPTION", 660.89f},
        {"DURATION", 660.89f},
        {"AMOUNT", 660.89f},
        {"01.03.2025", 646.89f - 11},
        {"Design review", 646.89f - 11},
        {"01:30", 646.89f - 11},
        {"142,50\u00A0€", 646.89f - 11},
        {"Total time", 646.89f - 20 - 6 - 20 - 11},
        {"Created with Rure \u2014 ziduve.app", 32.0f},
    };
    for (const auto& [text, y] : lines) {
        const TextItem* item = find(page, text);
        ASSERT_NE(item, nullptr) << text;
        EXPECT_NEAR(item->y, y, 1e-3) << text;
    }
    EXPECT_EQ(find(page, "AMOUNT")->colour, (pdf::Colour{184, 143, 31}));
    EXPECT_FLOAT_EQ(find(page, "AMOUNT")->spacing, 0.8f);
    EXPECT_FLOAT_EQ(find(page, "AMOUNT")->x, 469.28f);
    EXPECT_EQ(find(page, "01.03.2025")->colour, (pdf::Colour{107, 102, 87}));
    EXPECT_EQ(find(page, "01:30")->style, text::TextStyle::Regular);
    for (const TextItem* t : texts_of(page))
        if (t->x == 469.28f && t->y < 600) {
            EXPECT_EQ(t->style, text::TextStyle::Strong) << t->text;  // sum values
        }
}

TEST_F(Timesheet, PagesHoldTwentySevenRowsThenThirty) {
    struct Case {
        std::size_t rows;
        std::vector<std::size_t> per_page;  // rows on each page
        std::size_t sums_page;
    };
    const Case cases[] = {
        {0, {0}, 0}, {25, {25}, 0}, {26, {26, 0}, 1}, {27, {27, 0}, 1}, {28, {27, 1}, 1}, {57, {27, 30, 0}, 2}, {58, {27, 30, 1}, 2},
    };
    for (const Case& c : cases) {
        const auto pages = layout(layout_sheet(c.rows));
        ASSERT_EQ(pages.size(), c.per_page.size()) << c.rows << " rows";
        for (std::size_t p = 0; p < pages.size(); ++p) {
            EXPECT_EQ(rows_of(pages[p]).size(), c.per_page[p]) << c.rows << " rows, page " << p + 1;
            EXPECT_EQ(find(pages[p], "Total time") != nullptr, p == c.sums_page) << c.rows << " rows, page " << p + 1;
            EXPECT_EQ(find(pages[p], "Created with Rure \u2014 ziduve.app") != nullptr, p + 1 == pages.size());
            if (p > 0) {
                const std::string title = "Timesheet \u2014 continued (page " + std::to_string(p + 1) + ")";
                ASSERT_NE(find(pages[p], title), nullptr) << title;
                EXPECT_EQ(find(pages[p], "Client: ACME GmbH"), nullptr);
                EXPECT_NEAR(find(pages[p], "DATE")->y, 715.89f, 1e-3);
                if (!rows_of(pages[p]).empty()) {
                    EXPECT_NEAR(rows_of(pages[p])[0]->y, 701.89f - 11, 1e-3);
                }
            }
        }
    }
    const auto empty = layout(layout_sheet(0));
    EXPECT_NE(find(empty[0], "00:00"), nullptr);
    EXPECT_NE(find(empty[0], "0,00\u00A0€"), nullptr);
}

// Each row's four values and each sum's value stand on their own line, in their own column.
TEST_F(Timesheet, RowsAndSumsStandInTheirColumns) {
    pdf::TimesheetData data = layout_sheet(0);
    data.rows = {
        pdf::TimesheetRow{"Kickoff", 45, 63.75, Date{2025, 3, 3}, true},
        pdf::TimesheetRow{"Travel", 90, 120, Date{2025, 3, 4}, false},
    };
    data.total_minutes = 135;
    data.billable_minutes = 45;
    data.total_amount = 183.75;
    const auto pages = layout(data);
    ASSERT_EQ(pages.size(), 1u);
    const Page& page = pages[0];
    // The texts on the line at y, left to right, as x and text.
    auto line_at = [&](float y) {
        std::vector<std::pair<float, std::string>> line;
        for (const TextItem* t : texts_of(page))
            if (std::abs(t->y - y) < 1e-3f) line.emplace_back(t->x, t->text);
        std::sort(line.begin(), line.end());
        return line;
    };
    using Line = std::vector<std::pair<float, std::string>>;
    const std::pair<float, Line> lines[] = {
        {646.89f - 11, {{56, "03.03.2025"}, {136, "Kickoff"}, {389.28f, "00:45"}, {469.28f, "63,75\u00A0€"}}},
        {626.89f - 11, {{56, "04.03.2025"}, {136, "Travel"}, {389.28f, "01:30"}, {469.28f, "\u2014"}}},
        {580.89f - 11, {{319.28f, "Total time"}, {469.28f, "02:15"}}},
        {562.89f - 11, {{319.28f, "of which billable"}, {469.28f, "00:45"}}},
        {544.89f - 11, {{319.28f, "Total amount"}, {469.28f, "183,75\u00A0€"}}},
    };
    for (const auto& [y, expected] : lines) EXPECT_EQ(line_at(y), expected) << "line at " << y;

    // Rules under the column labels and between the rows and the sums, across the content width.
    std::vector<float> rules;
    for (const auto& item : page)
        if (const auto* rect = std::get_if<pdf::RectItem>(&item); rect && rect->height == 0.7f) {
            EXPECT_FLOAT_EQ(rect->x, 56);
            EXPECT_FLOAT_EQ(rect->width, 483.28f);
            EXPECT_EQ(rect->colour, (pdf::Colour{217, 212, 194}));
            rules.push_back(rect->y);
        }
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_NEAR(rules[0], 654.89f, 1e-3);
    EXPECT_NEAR(rules[1], 606.89f - 6, 1e-3);
}

TEST_F(Timesheet, PeriodsDescriptionsAndAmountsAsPrinted) {
    pdf::TimesheetData data = layout_sheet(3);
    data.period_end = LocalDateTime::at(Date{2024, 3, 1}, 0);
    data.period_start = Date{2024, 2, 1};
    data.rows[0].description = "one\r\ntwo\n\nthree";
    data.rows[1].billable = false;
    data.rows[1].amount = 99;
    data.billable_minutes -= 90;
    data.rows[2].description = "Ab\u00A0c\uFFE5";
    auto page = layout(data)[0];
    EXPECT_NE(find(page, "Period: 01.02.2024 \u2013 29.02.2024"), nullptr);
    // The period ends one second before its exclusive end: only an end at midnight excludes its day.
    const std::pair<LocalDateTime, std::string_view> ends[] = {
        {LocalDateTime::at(Date{2024, 3, 1}, 0, 0, 1), "Period: 01.02.2024 \u2013 01.03.2024"},
        {LocalDateTime::at(Date{2024, 3, 1}, 23, 59, 59), "Period: 01.02.2024 \u2013 01.03.2024"},
        {LocalDateTime::at(Date{2024, 3, 1}, 0, 0, 0, 500'000'000), "Period: 01.02.2024 \u2013 29.02.2024"},
    };
    for (const auto& [end, expected] : ends) {
        pdf::TimesheetData ending = data;
        ending.period_end = end;
        EXPECT_NE(find(layout(ending)[0], expected), nullptr) << expected;
    }
    EXPECT_NE(find(page, "one two  three"), nullptr);
    EXPECT_NE(find(page, "Ab\u00A0c\u00A5"), nullptr);
    const TextItem* dash = find(page, "\u2014");
    ASSERT_NE(dash, nullptr);
    EXPECT_EQ(dash->colour, (pdf::Colour{107, 102, 87}));
    EXPECT_NE(find(page, "427,50\u00A0€"), nullptr);  // the total still counts the data's amount
    EXPECT_NE(find(page, "04:30"), nullptr);  // all time
    EXPECT_NE(find(page, "03:00"), nullptr);  // the billable part of it

    data.period_end.reset();
    data.period_end = std::nullopt;
    page = layout(data, "de")[0];
    EXPECT_NE(find(page, "Zeitraum: seit 01.02.2024"), nullptr);
    for (std::string_view label : {"DATUM", "BESCHREIBUNG", "DAUER", "BETRAG", "Stundenbeleg", "Kunde: ACME GmbH"})
        EXPECT_NE(find(page, label), nullptr) << label;
}

TEST_F(Timesheet, LongDescriptionsAreCutWithAnEllipsisToTheColumn) {
    const std::string long_text(200, 'W');
    const auto page = layout(layout_sheet(1, long_text + " end"))[0];
    const TextItem* row = rows_of(page).at(0);
    ASSERT_TRUE(row->text.ends_with("\u2026")) << row->text;
    const float width = text::measure_text(*fonts_, text::TextStyle::Regular, row->text, 9.5f, 0);
    EXPECT_LE(width, 245.28f);
    const std::string kept = row->text.substr(0, row->text.size() - 3);
    const std::string one_more = kept + "W\u2026";
    EXPECT_GT(text::measure_text(*fonts_, text::TextStyle::Regular, one_more, 9.5f, 0), 245.28f);

    // Trailing blanks of a cut are dropped before the ellipsis.
    std::string spaced;
    for (int i = 0; i < 60; ++i) spaced += "ab ";
    const auto spaced_pages = layout(layout_sheet(1, spaced));
    const TextItem* cut = rows_of(spaced_pages[0]).at(0);
    EXPECT_TRUE(cut->text.ends_with("b\u2026") || cut->text.ends_with("a\u2026")) << cut->text;

    // Only what does not fit is dropped: a description one wide character too long loses just
    // that character, and one whose first character alone is too wide prints the ellipsis alone.
    // A family emoji is one character to its reader, set as several missing-glyph boxes.
    auto measure = [&](const std::string& s) { return text::measure_text(*fonts_, text::TextStyle::Regular, s, 9.5f, 0); };
    const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F469";
    std::string fitting;
    while (measure(fitting + "a\u2026") <= 245.28f) fitting += "a";
    ASSERT_GT(measure(fitting + family), 245.28f);
    std::string crowd;
    for (int i = 0; i < 60; ++i) crowd += "\U0001F469\u200D";
    crowd += "\U0001F469";
    const std::pair<std::string, std::string> cuts[] = {
        {fitting + family, fitting + "\u2026"},
        {crowd + " and more", "\u2026"},
    };
    for (const auto& [description, expected] : cuts) {
        const auto cut_pages = layout(layout_sheet(1, description));
        EXPECT_EQ(rows_of(cut_pages[0]).at(0)->text, expected);
    }
}

// Wherever the column ends, the cut keeps whole user-perceived characters: a flag, an emoji
// joined from several, a Hangul syllable written in jamo or a Hebrew letter with its points
// is kept whole or left out, never split into pieces that show something else.
TEST_F(Timesheet, ACutKeepsWholeCharactersOfEveryScript) {
    const std::string_view units[] = {
        "\U0001F1E9\U0001F1EA",                  // the German flag: two regional indicators
        "\U0001F469\u200D\U0001F4BB",            // woman technologist: woman, joiner, laptop
        "\u1100\u1161\u11A8",                    // the syllable gak in conjoining jamo
        "\u05E9\u05C1\u05B8",                    // shin with its dot and qamats
        "\u0644\u0627 ",                          // Arabic lam alef, then a blank
    };
    for (std::string_view unit : units) {
        for (std::size_t lead = 0; lead < 6; ++lead) {
            SCOPED_TRACE(::testing::PrintToString(std::string(unit)) + " after " + std::to_string(lead));
            std::string description(lead, 'W');
            for (int i = 0; i < 120; ++i) description += unit;
            const auto page = layout(layout_sheet(1, description))[0];
            const TextItem* row = rows_of(page).at(0);
            ASSERT_TRUE(row->text.ends_with("\u2026")) << row->text;
            const std::string_view kept =
                rure::core::text::trim_end(std::string_view(row->text).substr(0, row->text.size() - 3));
            ASSERT_GT(kept.size(), lead);
            std::string_view rest = kept.substr(lead);
            while (rest.starts_with(unit)) rest.remove_prefix(unit.size());
            EXPECT_TRUE(rest.empty() || rure::core::text::trim_end(unit) == rest) << "cut inside a character: " << kept;
        }
    }
}

// What the writer refuses (here text that is not UTF-8, which the layout never hands it)
// comes back as a write error, not as the bytes of a broken document.
TEST_F(Timesheet, AWriterFailureIsAnErrorNotADocument) {
    const Page page = {TextItem{"bad\xff", 56, 700, 10, 0, text::TextStyle::Regular, {}}};
    const auto written = pdf::write_document(std::span<const Page>(&page, 1), *fonts_);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind, pdf::PdfError::Kind::Write);
    EXPECT_TRUE(written.error().text().starts_with("PDF could not be written: CairoError(")) << written.error().text();
}

TEST_F(Timesheet, CircleOutlinesStartAtTheRightmostPoint) {
    const pdf::Circle ring[] = {{380, 380, 380}, {380, 380, 190}};
    const auto path = pdf::circle_path(ring);
    ASSERT_EQ(path.size(), 12u);
    EXPECT_EQ(path[0].op, pdf::PathPoint::Op::Move);
    EXPECT_FLOAT_EQ(path[0].x1, 760);
    EXPECT_FLOAT_EQ(path[0].y1, 380);
    EXPECT_FLOAT_EQ(path[1].y1, 380 + 0.5522848f * 380);
    EXPECT_FLOAT_EQ(path[1].x3, 380);
    EXPECT_FLOAT_EQ(path[1].y3, 760);
    EXPECT_FLOAT_EQ(path[4].x3, 760);
    EXPECT_EQ(path[5].op, pdf::PathPoint::Op::Close);
    EXPECT_FLOAT_EQ(path[6].x1, 570);
}

TEST(TimesheetFileName, ReducesTheClientNameToAsciiWords) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Ærø Café", "Rure-Beleg-Aeroe-Cafe-2025-03-05.pdf"},
        {"Müller & Söhne", "Rure-Beleg-Mu-ller-So-hne-2025-03-05.pdf"},
        {"Åsa Størstad", "Rure-Beleg-Aasa-Stoerstad-2025-03-05.pdf"},
        {"Øl og æbler på", "Rure-Beleg-Oel-og-aebler-paa-2025-03-05.pdf"},
        {"Straße 5", "Rure-Beleg-Strasse-5-2025-03-05.pdf"},
        {"株式会社", "Rure-Beleg-Kunde-2025-03-05.pdf"},
        {"!!!", "Rure-Beleg-Kunde-2025-03-05.pdf"},
        {"", "Rure-Beleg-Kunde-2025-03-05.pdf"},
        {"  a--b  ", "Rure-Beleg-a-b-2025-03-05.pdf"},
        // Names that read as paths never leave the folder the user picks.
        {"../../etc/passwd", "Rure-Beleg-etc-passwd-2025-03-05.pdf"},
        {"..", "Rure-Beleg-Kunde-2025-03-05.pdf"},
        {"a\\b/c", "Rure-Beleg-a-b-c-2025-03-05.pdf"},
    };
    for (const auto& [client, expected] : cases) EXPECT_EQ(pdf::timesheet_file_name(client, Date{2025, 3, 5}), expected);
    EXPECT_EQ(pdf::timesheet_file_name("X", Date{987, 1, 9}), "Rure-Beleg-X-0987-01-09.pdf");

    // A name too long for a file keeps its first 200 characters, without a dangling separator.
    const std::string long_word(10'000, 'a');
    EXPECT_EQ(pdf::timesheet_file_name(long_word, Date{2025, 3, 5}),
              "Rure-Beleg-" + std::string(200, 'a') + "-2025-03-05.pdf");
    const std::string cut_at_space = std::string(199, 'b') + " " + long_word;
    EXPECT_EQ(pdf::timesheet_file_name(cut_at_space, Date{2025, 3, 5}),
              "Rure-Beleg-" + std::string(199, 'b') + "-2025-03-05.pdf");
}

TEST(PdfErrors, DisplayTexts) {
    EXPECT_EQ(pdf::PdfError::write("empty document").text(), "PDF could not be written: empty document");
    EXPECT_EQ(pdf::PdfError::embedded_font(text::EmbeddedFont::HankenRegular).text(),
              "embedded font HankenRegular could not be loaded");
}

}  // namespace
