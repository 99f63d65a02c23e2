#include <rure/reports/pdf.hpp>

#include <string>
#include <vector>

#include <rure/core/text.hpp>
#include <rure/reports/currency.hpp>

#include "detail/strings.hpp"

namespace rure::reports::pdf {
namespace {

using text::TextStyle;

constexpr Colour kBackground{255, 254, 250};
constexpr Colour kInk{38, 33, 20};
constexpr Colour kMuted{107, 102, 87};
constexpr Colour kAccent{184, 143, 31};
constexpr Colour kRule{217, 212, 194};

constexpr float kLeft = 56.0f;
constexpr float kContentWidth = 483.28f;
constexpr float kTopCursor = 785.89f;
constexpr float kDescriptionWidth = 245.28f;
constexpr float kRowSize = 9.5f;

struct Column {
    std::string_view label_key;
    float x;
};
constexpr Column kColumns[] = {
    {"pdf.col.date", 56.0f},
    {"pdf.col.description", 136.0f},
    {"pdf.col.duration", 389.28f},
    {"pdf.col.amount", 469.28f},
};

// The product name as the wordmark spells it: the first letter, the mark for the second,
// then the rest.
constexpr std::string_view kWordmarkFirst = "R";
constexpr std::string_view kWordmarkRest = "re";
constexpr float kWordmarkSize = 18.0f;
constexpr float kWordmarkSpacing = -0.18f;
constexpr float kWordmarkY = 767.89f;
constexpr float kMarkSize = 9.18f;

// The calendar date of one second before the exclusive end.
Date last_included_day(const LocalDateTime& end) {
    if (end.seconds_of_day > 0) return end.date;
    return end.date.plus_days(-1).value_or(end.date);
}

class Layout {
public:
    Layout(const TimesheetData& data, const DisplayLocale& locale, const ReportTexts& texts, Date created,
           const text::FontSet& fonts)
        : data_(data), locale_(locale), texts_(texts), created_(created), fonts_(fonts) {}

    std::vector<Page> run() {
        start_page(false);
        for (const TimesheetRow& row : data_.rows) {
            if (cursor_ < 116.0f) start_page(true);
            place_row(row);
            cursor_ -= 20.0f;
        }
        if (cursor_ < 146.0f) start_page(true);
        cursor_ -= 6.0f;
        rule();
        cursor_ -= 20.0f;
        const std::pair<std::string_view, std::string> sums[] = {
            {"pdf.sum.total", format_duration(data_.total_minutes)},
            {"pdf.sum.billable", format_duration(data_.billable_minutes)},
            {"pdf.sum.amount", money(data_.total_amount)},
        };
        for (const auto& [key, value] : sums) {
            push_text(texts_.text(key), 319.28f, cursor_ - 11.0f, 10.0f, 0.0f, TextStyle::Regular, kMuted);
            push_text(value, 469.28f, cursor_ - 11.0f, 10.5f, 0.0f, TextStyle::Strong, kInk);
            cursor_ -= 18.0f;
        }
        push_text(texts_.text("pdf.footer"), kLeft, 32.0f, 8.0f, 0.0f, TextStyle::Regular, kMuted);
        return std::move(pages_);
    }

private:
    std::string money(double amount) const {
        return format_currency(data_.currency_code, data_.fallback_currency_code, locale_, amount);
    }

    void push_text(std::string_view content, float x, float y, float size, float spacing, TextStyle style,
                   Colour colour) {
        pages_.back().push_back(
            TextItem{text::prepare_text(fonts_, style, content), x, y, size, spacing, style, colour});
    }

    void rule() { pages_.back().push_back(RectItem{kLeft, cursor_, kContentWidth, 0.7f, kRule}); }

    void start_page(bool continued) {
        pages_.emplace_back();
        pages_.back().push_back(RectItem{0.0f, 0.0f, kPageWidth, kPageHeight, kBackground});
        cursor_ = kTopCursor;

        push_text(kWordmarkFirst, kLeft, kWordmarkY, kWordmarkSize, kWordmarkSpacing, TextStyle::Wordmark, kInk);
        const std::string first = text::prepare_text(fonts_, TextStyle::Wordmark, kWordmarkFirst);
        const float first_width = text::measure_text(fonts_, TextStyle::Wordmark, first, kWordmarkSize, kWordmarkSpacing);
        const float mark_x = kLeft + first_width + 0.9f;
        const float jost_descender = fonts_.embedded(text::EmbeddedFont::JostBold).descender_ratio();
        pages_.back().push_back(
            MarkItem{mark_x, kWordmarkY + kWordmarkSize * jost_descender - 0.216f, kMarkSize, kInk, kBackground, kAccent});
        push_text(kWordmarkRest, mark_x + kMarkSize + 0.9f, kWordmarkY, kWordmarkSize, kWordmarkSpacing,
                  TextStyle::Wordmark, kInk);

        const std::string title = continued
                                      ? texts_.format("pdf.titleContinued", std::vector<std::string>{std::to_string(pages_.size())})
                                      : texts_.text("pdf.title");
        push_text(title, kLeft, 743.89f, 13.0f, 0.0f, TextStyle::Strong, kInk);
        cursor_ -= 60.0f;

        if (!continued) {
            const std::string start = format_date(data_.period_start, locale_);
            const std::string period =
                data_.period_end
                    ? start + " \u2013 " + format_date(last_included_day(*data_.period_end), locale_)
                    : texts_.format("pdf.periodOpenEnd", std::vector<std::string>{start});
            const std::pair<std::string_view, std::string> meta[] = {
                {"pdf.client", data_.client_name},
                {"pdf.period", period},
                {"pdf.created", format_date(created_, locale_)},
            };
            for (const auto& [key, value] : meta) {
                push_text(texts_.format(key, std::vector<std::string>{value}), kLeft, cursor_ - 12.0f, 10.0f, 0.0f,
                          TextStyle::Regular, kMuted);
                cursor_ -= 15.0f;
            }
            cursor_ -= 10.0f;
        }

        for (const Column& column : kColumns)
            push_text(core::text::to_upper(texts_.text(column.label_key)), column.x, cursor_ - 10.0f, 8.0f, 0.8f,
                      TextStyle::Strong, kAccent);
        cursor_ -= 16.0f;
        rule();
        cursor_ -= 8.0f;
    }

    // The description on one line, cut with an ellipsis to the column's width. The cut falls
    // between the characters a reader sees, so a letter keeps its marks and a flag or an
    // emoji sequence is kept whole or left out.
    std::string fitted_description(std::string_view description) const {
        const std::string prepared = text::prepare_text(fonts_, TextStyle::Regular, detail::one_line(description));
        auto fits = [&](std::string_view candidate) {
            return text::measure_text(fonts_, TextStyle::Regular, candidate, kRowSize, 0.0f) <= kDescriptionWidth;
        };
        if (fits(prepared)) return prepared;

        bool has_ellipsis = false;
        for (const text::LoadedFont* font : fonts_.chain(TextStyle::Regular)) has_ellipsis = has_ellipsis || font->covers(U'\u2026');
        const std::string ellipsis = has_ellipsis ? "\u2026" : "...";
        const std::vector<std::size_t> ends = core::text::grapheme_ends(prepared);
        auto candidate = [&](std::size_t k) {
            return std::string(core::text::trim_end(std::string_view(prepared).substr(0, ends[k - 1]))) + ellipsis;
        };
        const std::size_t count = ends.size();
        std::size_t low = 0, high = count > 0 ? count - 1 : 0;
        while (low < high) {
            const std::size_t mid = (low + high + 1) / 2;
            if (fits(candidate(mid))) low = mid;
            else high = mid - 1;
        }
        return low > 0 ? candidate(low) : ellipsis;
    }

    void place_row(const TimesheetRow& row) {
        const float y = cursor_ - 11.0f;
        push_text(format_date(row.date, locale_), 56.0f, y, kRowSize, 0.0f, TextStyle::Regular, kMuted);
        push_text(fitted_description(row.description), 136.0f, y, kRowSize, 0.0f, TextStyle::Regular, kInk);
        push_text(format_duration(row.minutes), 389.28f, y, kRowSize, 0.0f, TextStyle::Regular, kInk);
        if (row.billable) push_text(money(row.amount), 469.28f, y, kRowSize, 0.0f, TextStyle::Regular, kInk);
        else push_text("\u2014", 469.28f, y, kRowSize, 0.0f, TextStyle::Regular, kMuted);
    }

    const TimesheetData& data_;
    const DisplayLocale& locale_;
    const ReportTexts& texts_;
    Date created_;
    const text::FontSet& fonts_;
    std::vector<Page> pages_;
    float cursor_ = kTopCursor;
};

}  // namespace

std::vector<Page> layout_timesheet(const TimesheetData& data, const DisplayLocale& locale, const ReportTexts& texts,
                                   Date created, const text::FontSet& fonts) {
    return Layout(data, locale, texts, created, fonts).run();
}

}  // namespace rure::reports::pdf
