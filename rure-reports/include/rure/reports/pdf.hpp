// The PDF timesheet: one client's entries for a period as A4 pages on a warm off-white
// background: a header with the Rure wordmark (two text pieces around a drawn ring-and-dot
// mark), title, client, period and creation date; a four-column table (date, description,
// duration, amount); three sums; and a one-line footer on the last page. Long tables continue
// on pages whose title carries the page number.
//
// Rendering has two passes: the layout walks the data top to bottom with a vertical cursor and
// appends drawing items to a page model; the writer hands every page to cairo's PDF surface,
// drawing shaped glyph runs with their text so the PDF text stays extractable. No clock, no
// files, no state between calls; the only side effect is the warning for an unparsable
// fallback font.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/reports/locale.hpp>
#include <rure/reports/text.hpp>
#include <rure/reports/texts.hpp>

namespace rure::reports::pdf {

struct TimesheetRow {
    std::string description;  // may hold line breaks
    std::int64_t minutes = 0;
    double amount = 0.0;      // the row's earnings
    Date date;
    bool billable = false;
};

struct TimesheetData {
    std::string client_name;
    std::string currency_code;           // the client's; may be blank
    std::string fallback_currency_code;  // used when the client's is blank
    std::vector<TimesheetRow> rows;      // in print order
    std::int64_t total_minutes = 0;
    std::int64_t billable_minutes = 0;
    double total_amount = 0.0;
    Date period_start;
    std::optional<LocalDateTime> period_end;  // exclusive
};

// A failed rendering. text(): "embedded font {name} could not be loaded" or
// "PDF could not be written: {detail}".
struct PdfError {
    enum class Kind : std::uint8_t { EmbeddedFont, Write };
    Kind kind = Kind::Write;
    text::EmbeddedFont font = text::EmbeddedFont::JostBold;
    std::string detail;

    static PdfError embedded_font(text::EmbeddedFont font);
    static PdfError write(std::string detail);
    std::string text() const;
    bool operator==(const PdfError&) const = default;
};

using PdfBytes = std::vector<std::uint8_t>;

// Page model: points, origin at the bottom-left corner, y upward.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Colour&) const = default;
};

struct RectItem {
    float x = 0, y = 0, width = 0, height = 0;
    Colour colour;
};

// The wordmark's ring-and-dot mark in a square box (x, y: bottom-left corner).
struct MarkItem {
    float x = 0, y = 0, size = 0;
    Colour ring, gap, dot;
};

// One line of text, already prepared for its style; y is the bottom of the line box (the
// descender line).
struct TextItem {
    std::string text;
    float x = 0, y = 0, size = 0, spacing = 0;
    text::TextStyle style = text::TextStyle::Regular;
    Colour colour;
};

using PageItem = std::variant<RectItem, MarkItem, TextItem>;
using Page = std::vector<PageItem>;

inline constexpr float kPageWidth = 595.28f;
inline constexpr float kPageHeight = 841.89f;

// The layout pass: the pages of the timesheet and their items.
std::vector<Page> layout_timesheet(const TimesheetData& data, const DisplayLocale& locale, const ReportTexts& texts,
                                   Date created, const text::FontSet& fonts);

// The writing pass: the pages drawn into a PDF document held in memory.
rerud::base::expected<PdfBytes, PdfError> write_document(std::span<const Page> pages, const text::FontSet& fonts);

// The complete PDF of a timesheet: fonts loaded (fallback fonts first, in the caller's order of
// preference; the embedded fonts after them), laid out and written.
rerud::base::expected<PdfBytes, PdfError> render_timesheet(const TimesheetData& data, const DisplayLocale& locale,
                                                           const ReportTexts& texts, Date created,
                                                           std::span<const text::FallbackFont> fallbacks);

// The proposed file name: "Rure-Beleg-" + the client name reduced to ASCII words ("Ærø Café"
// → "Aeroe-Cafe"; "Kunde" when none remain) + "-" + the date as YYYY-MM-DD + ".pdf".
std::string timesheet_file_name(std::string_view client_name, Date date);

// The four closed circles (centre, radius) of one filled shape of the mark: four cubic
// quarter arcs each, starting at the rightmost point. Used by the writer; exposed for tests.
struct Circle {
    float cx = 0, cy = 0, r = 0;
};
struct PathPoint {
    enum class Op : std::uint8_t { Move, Curve, Close } op = Op::Move;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0;  // Move uses x1, y1
};
std::vector<PathPoint> circle_path(std::span<const Circle> circles);

}  // namespace rure::reports::pdf
