#include <rure/reports/text.hpp>

#include <hb.h>

#include <rure/core/text.hpp>

#include "text/characters.hpp"

namespace rure::reports::text {

std::vector<FontRun> split_runs(const FontSet& set, TextStyle style, std::string_view text) {
    const auto chain = set.chain(style);
    std::vector<FontRun> runs;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t c = core::text::next_code_point(text, pos);
        std::optional<std::size_t> font;
        if (!runs.empty()) {
            const FontRun& open = runs.back();
            if (core::text::is_mark(c) || detail::is_joiner_or_selector(c) || detail::is_control(c)) font = open.font;
            else if (detail::is_run_space(c) && chain[open.font]->covers(c)) font = open.font;
        }
        if (!font) {
            font = 0;
            for (std::size_t i = 0; i < chain.size(); ++i) {
                if (chain[i]->covers(c)) {
                    font = i;
                    break;
                }
            }
        }
        if (!runs.empty() && runs.back().font == *font) runs.back().end = pos;
        else runs.push_back(FontRun{*font, start, pos});
    }
    return runs;
}

std::vector<ShapedRun> shape_text(const FontSet& set, TextStyle style, std::string_view text, float size,
                                  float spacing) {
    const auto chain = set.chain(style);
    const float spacing_em = size > 0 ? spacing / size : 0.0f;
    std::vector<ShapedRun> shaped;
    hb_buffer_t* buffer = hb_buffer_create();
    for (const FontRun& run : split_runs(set, style, text)) {
        const LoadedFont& font = *chain[run.font];
        const std::string_view part = text.substr(run.start, run.end - run.start);
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, part.data(), static_cast<int>(part.size()), 0, static_cast<int>(part.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font.shaper(), buffer, nullptr, 0);

        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        ShapedRun out;
        out.font = run.font;
        out.start = run.start;
        out.end = run.end;
        out.right_to_left = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
        out.glyphs.reserve(count);
        const float upem = font.units_per_em();
        float advance_sum = 0;
        for (unsigned i = 0; i < count; ++i) {
            ShapedGlyph g;
            g.id = infos[i].codepoint;
            g.start = run.start + infos[i].cluster;
            g.end = run.end;
            for (unsigned j = i + 1; j < count; ++j) {
                if (infos[j].cluster != infos[i].cluster) {
                    g.end = run.start + infos[j].cluster;
                    break;
                }
            }
            if (g.end < g.start) g.end = g.start;
            g.x_advance = static_cast<float>(positions[i].x_advance) / upem + spacing_em;
            g.x_offset = static_cast<float>(positions[i].x_offset) / upem;
            g.y_offset = static_cast<float>(positions[i].y_offset) / upem;
            g.y_advance = static_cast<float>(positions[i].y_advance) / upem;
            advance_sum += g.x_advance;
            out.glyphs.push_back(g);
        }
        out.width = advance_sum * size;
        shaped.push_back(std::move(out));
    }
    hb_buffer_destroy(buffer);
    return shaped;
}

float measure_text(const FontSet& set, TextStyle style, std::string_view text, float size, float spacing) {
    float width = 0;
    for (const ShapedRun& run : shape_text(set, style, text, size, spacing)) width += run.width;
    return width;
}

}  // namespace rure::reports::text
