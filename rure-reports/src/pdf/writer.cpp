#include <rure/reports/pdf.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>

#include <rure/core/text.hpp>

namespace rure::reports::pdf {
namespace {

using rerud::base::unexpected;

constexpr float kArc = 0.5522848f;  // control-point distance of a quarter arc, per radius
constexpr float kMarkGrid = 760.0f;

void set_colour(cairo_t* cr, Colour c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0);
}

// y of the page model (from the bottom, upward) in cairo's space (from the top, downward).
double flip(float y) { return static_cast<double>(kPageHeight) - y; }

void draw_rect(cairo_t* cr, const RectItem& rect) {
    const bool finite = std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) &&
                        std::isfinite(rect.height);
    if (!finite || rect.width < 0 || rect.height < 0) return;
    cairo_rectangle(cr, rect.x, flip(rect.y + rect.height), rect.width, rect.height);
    set_colour(cr, rect.colour);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
}

// Fills circles given on the mark's design grid (y downward from the box top).
void fill_circles(cairo_t* cr, const MarkItem& mark, std::span<const Circle> circles, cairo_fill_rule_t rule,
                  Colour colour) {
    const double unit = mark.size / kMarkGrid;
    const double left = mark.x;
    const double top = flip(mark.y + mark.size);
    auto px = [&](float gx) { return left + gx * unit; };
    auto py = [&](float gy) { return top + gy * unit; };
    cairo_new_path(cr);
    for (const PathPoint& p : circle_path(circles)) {
        switch (p.op) {
            case PathPoint::Op::Move: cairo_move_to(cr, px(p.x1), py(p.y1)); break;
            case PathPoint::Op::Curve:
                cairo_curve_to(cr, px(p.x1), py(p.y1), px(p.x2), py(p.y2), px(p.x3), py(p.y3));
                break;
            case PathPoint::Op::Close: cairo_close_path(cr); break;
        }
    }
    set_colour(cr, colour);
    cairo_set_fill_rule(cr, rule);
    cairo_fill(cr);
}

void draw_mark(cairo_t* cr, const MarkItem& mark) {
    const Circle ring[] = {{380, 380, 380}, {380, 380, 190}};
    const Circle gap[] = {{592, 168, 141}};
    const Circle dot[] = {{592, 168, 105}};
    fill_circles(cr, mark, ring, CAIRO_FILL_RULE_EVEN_ODD, mark.ring);
    fill_circles(cr, mark, gap, CAIRO_FILL_RULE_WINDING, mark.gap);
    fill_circles(cr, mark, dot, CAIRO_FILL_RULE_WINDING, mark.dot);
}

// The clusters that tie a run's glyphs to its text, in text order. Glyphs come in visual
// order: for right-to-left text the clusters are read from the end of the glyph array
// (cairo's backward flag). Clusters that do not grow monotonically in text order are joined
// into one cluster covering the whole run, and so is a letter-spaced run: its glyphs stand
// as far apart as text extractors take for word gaps, and one cluster makes the writer give
// the whole run as the text of its glyphs, so "DESCRIPTION" is extracted as one word.
std::vector<cairo_text_cluster_t> clusters_of(const text::ShapedRun& run, bool whole) {
    std::vector<cairo_text_cluster_t> clusters;
    const std::size_t n = run.glyphs.size();
    if (whole) return {{static_cast<int>(run.end - run.start), static_cast<int>(n)}};
    auto glyph_at = [&](std::size_t logical) -> const text::ShapedGlyph& {
        return run.glyphs[run.right_to_left ? n - 1 - logical : logical];
    };
    bool monotonic = true;
    for (std::size_t i = 0; i < n;) {
        const std::size_t start = glyph_at(i).start;
        std::size_t j = i;
        while (j < n && glyph_at(j).start == start) ++j;
        const std::size_t next = j < n ? glyph_at(j).start : run.end;
        if (next <= start || (clusters.empty() && start != run.start)) {
            monotonic = false;
            break;
        }
        clusters.push_back({static_cast<int>(next - start), static_cast<int>(j - i)});
        i = j;
    }
    if (!monotonic || clusters.empty())
        clusters.assign(1, {static_cast<int>(run.end - run.start), static_cast<int>(n)});
    return clusters;
}

// The noncharacters (U+FDD0 to U+FDEF and the last two code points of every plane): valid
// UTF-8 that the writer refuses as the text of glyphs, failing the whole document.
bool refused_as_glyph_text(char32_t c) noexcept { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// A run's text with each refused character as U+FFFD; nothing when it has none.
std::optional<std::string> writable_glyph_text(std::string_view utf8) {
    std::optional<std::string> out;
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t at = pos;
        const char32_t c = core::text::next_code_point(utf8, pos);
        if (!refused_as_glyph_text(c)) {
            if (out) out->append(utf8.substr(at, pos - at));
            continue;
        }
        if (!out) out.emplace(utf8.substr(0, at));
        core::text::append_utf8(*out, U'\uFFFD');
    }
    return out;
}

void draw_text(cairo_t* cr, const TextItem& item, const text::FontSet& fonts) {
    const auto chain = fonts.chain(item.style);
    const double baseline = flip(item.y + item.size * chain[0]->descender_ratio());
    double pen = item.x;
    set_colour(cr, item.colour);
    // Glyph positions come from the shaper; the writer must not hint or round them.
    std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(
        cairo_font_options_create(), &cairo_font_options_destroy);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_set_font_options(cr, options.get());
    for (const text::ShapedRun& run : text::shape_text(fonts, item.style, item.text, item.size, item.spacing)) {
        const text::LoadedFont& font = *chain[run.font];
        std::vector<cairo_glyph_t> glyphs;
        glyphs.reserve(run.glyphs.size());
        double x = pen;
        for (const text::ShapedGlyph& g : run.glyphs) {
            glyphs.push_back({g.id, x + g.x_offset * item.size, baseline - g.y_offset * item.size});
            x += g.x_advance * item.size;
        }
        pen += run.width;
        if (glyphs.empty()) continue;

        cairo_set_font_face(cr, font.pdf_face());
        cairo_set_font_size(cr, item.size);

        std::string_view utf8 = std::string_view(item.text).substr(run.start, run.end - run.start);
        auto clusters = clusters_of(run, item.spacing > 0);
        // A replaced character may take fewer bytes: the run's glyphs then carry its whole text.
        const auto replaced = writable_glyph_text(utf8);
        if (replaced) {
            utf8 = *replaced;
            clusters.assign(1, {static_cast<int>(utf8.size()), static_cast<int>(glyphs.size())});
        }
        cairo_show_text_glyphs(cr, utf8.data(), static_cast<int>(utf8.size()), glyphs.data(),
                               static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
                               run.right_to_left ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t{});
    }
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<PdfBytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::string describe(cairo_status_t status) {
    return fmt::format("CairoError({}: {})", static_cast<int>(status), cairo_status_to_string(status));
}

}  // namespace

std::vector<PathPoint> circle_path(std::span<const Circle> circles) {
    std::vector<PathPoint> path;
    path.reserve(circles.size() * 6);
    using Op = PathPoint::Op;
    for (const Circle& c : circles) {
        const float k = kArc * c.r;
        path.push_back({Op::Move, c.cx + c.r, c.cy});
        path.push_back({Op::Curve, c.cx + c.r, c.cy + k, c.cx + k, c.cy + c.r, c.cx, c.cy + c.r});
        path.push_back({Op::Curve, c.cx - k, c.cy + c.r, c.cx - c.r, c.cy + k, c.cx - c.r, c.cy});
        path.push_back({Op::Curve, c.cx - c.r, c.cy - k, c.cx - k, c.cy - c.r, c.cx, c.cy - c.r});
        path.push_back({Op::Curve, c.cx + k, c.cy - c.r, c.cx + c.r, c.cy - k, c.cx + c.r, c.cy});
        path.push_back({Op::Close});
    }
    return path;
}

rerud::base::expected<PdfBytes, PdfError> write_document(std::span<const Page> pages, const text::FontSet& fonts) {
    PdfBytes bytes;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(&append_bytes, &bytes, kPageWidth, kPageHeight);
    cairo_t* cr = cairo_create(surface);
    for (const Page& page : pages) {
        cairo_pdf_surface_set_size(surface, kPageWidth, kPageHeight);
        for (const PageItem& item : page) {
            if (const auto* rect = std::get_if<RectItem>(&item)) draw_rect(cr, *rect);
            else if (const auto* mark = std::get_if<MarkItem>(&item)) draw_mark(cr, *mark);
            else draw_text(cr, std::get<TextItem>(item), fonts);
        }
        cairo_show_page(cr);
    }
    cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) return unexpected(PdfError::write(describe(status)));
    if (bytes.empty()) return unexpected(PdfError::write("empty document"));
    return bytes;
}

rerud::base::expected<PdfBytes, PdfError> render_timesheet(const TimesheetData& data, const DisplayLocale& locale,
                                                           const ReportTexts& texts, Date created,
                                                           std::span<const text::FallbackFont> fallbacks) {
    auto fonts = text::FontSet::load(fallbacks);
    if (!fonts) return unexpected(PdfError::embedded_font(fonts.error()));
    const std::vector<Page> pages = layout_timesheet(data, locale, texts, created, *fonts);
    return write_document(pages, *fonts);
}

PdfError PdfError::embedded_font(text::EmbeddedFont font) { return PdfError{Kind::EmbeddedFont, font, {}}; }

PdfError PdfError::write(std::string detail) {
    return PdfError{Kind::Write, text::EmbeddedFont::JostBold, std::move(detail)};
}

std::string PdfError::text() const {
    if (kind == Kind::EmbeddedFont)
        return fmt::format("embedded font {} could not be loaded", text::embedded_font_name(font));
    return fmt::format("PDF could not be written: {}", detail);
}

}  // namespace rure::reports::pdf
