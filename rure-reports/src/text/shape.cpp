#include <rure/reports/text.hpp>

#include <algorithm>
#include <memory>

#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/uscript.h>
#include <unicode/utf16.h>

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

namespace {

// The embedding level of every byte of the text by Unicode's bidirectional algorithm, the
// line's direction taken from its first strong character (left to right when it has none);
// empty when the whole text is left to right.
std::vector<UBiDiLevel> bidi_levels(std::string_view text) {
    // No character of ASCII goes right to left: most texts of a report need no analysis.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) return {};
    std::vector<UChar> units;
    std::vector<std::size_t> unit_bytes;  // the byte offset of each UTF-16 unit's character
    units.reserve(text.size());
    unit_bytes.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const char32_t c = core::text::next_code_point(text, pos);
        if (c > 0xFFFF) {
            units.push_back(static_cast<UChar>(U16_LEAD(c)));
            units.push_back(static_cast<UChar>(U16_TRAIL(c)));
            unit_bytes.insert(unit_bytes.end(), 2, at);
        } else {
            units.push_back(static_cast<UChar>(c));
            unit_bytes.push_back(at);
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, decltype(&ubidi_close)> bidi(ubidi_open(), &ubidi_close);
    if (!bidi) return {};
    ubidi_setPara(bidi.get(), units.data(), static_cast<std::int32_t>(units.size()), UBIDI_DEFAULT_LTR, nullptr,
                  &status);
    if (U_FAILURE(status) || ubidi_getDirection(bidi.get()) == UBIDI_LTR) return {};
    const UBiDiLevel* unit_levels = ubidi_getLevels(bidi.get(), &status);
    if (U_FAILURE(status) || unit_levels == nullptr) return {};
    std::vector<UBiDiLevel> levels(text.size(), 0);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const std::size_t end = i + 1 < units.size() ? unit_bytes[i + 1] : text.size();
        for (std::size_t b = unit_bytes[i]; b < end; ++b) levels[b] = unit_levels[i];
    }
    return levels;
}

// The script the shaper is given for a character; kana count as Han (one shaper sets them all).
UScriptCode shaping_script(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status)) return USCRIPT_COMMON;
    if (script == USCRIPT_HIRAGANA || script == USCRIPT_KATAKANA || script == USCRIPT_KATAKANA_OR_HIRAGANA)
        return USCRIPT_HAN;
    return script;
}

// The end of the first stretch of one script between start and end. The shaper applies one
// script's rules to a whole buffer, so an Arabic word after a Hebrew one in the same font and
// direction would lose its joining. Characters that scripts share (spaces, digits,
// punctuation, emoji) and marks go with the script before them, or at the start with the one
// after them.
std::size_t script_end(std::string_view text, std::size_t start, std::size_t end) {
    std::optional<UScriptCode> current;
    for (std::size_t pos = start; pos < end;) {
        const std::size_t at = pos;
        const UScriptCode script = shaping_script(core::text::next_code_point(text, pos));
        if (script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN) continue;
        if (!current) current = script;
        else if (script != *current) return at;
    }
    return end;
}

}  // namespace

std::vector<ShapedRun> shape_text(const FontSet& set, TextStyle style, std::string_view text, float size,
                                  float spacing) {
    const auto chain = set.chain(style);
    const float spacing_em = size > 0 ? spacing / size : 0.0f;
    const std::vector<UBiDiLevel> levels = bidi_levels(text);
    std::vector<ShapedRun> shaped;
    std::vector<UBiDiLevel> shaped_levels;
    hb_buffer_t* buffer = hb_buffer_create();
    auto shape_piece = [&](std::size_t chain_font, std::size_t start, std::size_t end, UBiDiLevel level) {
        const LoadedFont& font = *chain[chain_font];
        const std::string_view part = text.substr(start, end - start);
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf8(buffer, part.data(), static_cast<int>(part.size()), 0, static_cast<int>(part.size()));
        hb_buffer_set_direction(buffer, (level & 1) != 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font.shaper(), buffer, nullptr, 0);

        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
        ShapedRun out;
        out.font = chain_font;
        out.start = start;
        out.end = end;
        out.right_to_left = HB_DIRECTION_IS_BACKWARD(hb_buffer_get_direction(buffer));
        out.glyphs.reserve(count);
        const float upem = font.units_per_em();
        float advance_sum = 0;
        for (unsigned i = 0; i < count; ++i) {
            ShapedGlyph g;
            g.id = infos[i].codepoint;
            g.start = start + infos[i].cluster;
            g.end = end;
            for (unsigned j = i + 1; j < count; ++j) {
                if (infos[j].cluster != infos[i].cluster) {
                    g.end = start + infos[j].cluster;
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
        shaped_levels.push_back(level);
    };
    // A run of one font is shaped in pieces of one direction and one script each.
    for (const FontRun& run : split_runs(set, style, text)) {
        for (std::size_t start = run.start; start < run.end;) {
            std::size_t end = run.end;
            if (!levels.empty()) {
                end = start + 1;
                while (end < run.end && levels[end] == levels[start]) ++end;
            }
            const UBiDiLevel level = levels.empty() ? 0 : levels[start];
            for (std::size_t piece = start; piece < end;) {
                const std::size_t piece_end = script_end(text, piece, end);
                shape_piece(run.font, piece, piece_end, level);
                piece = piece_end;
            }
            start = end;
        }
    }
    hb_buffer_destroy(buffer);
    if (levels.empty() || shaped.size() < 2) return shaped;

    // The pieces in the order they stand on the line.
    std::vector<std::int32_t> visual(shaped.size());
    ubidi_reorderVisual(shaped_levels.data(), static_cast<std::int32_t>(shaped_levels.size()), visual.data());
    std::vector<ShapedRun> ordered;
    ordered.reserve(shaped.size());
    for (const std::int32_t logical : visual) ordered.push_back(std::move(shaped[static_cast<std::size_t>(logical)]));
    return ordered;
}

float measure_text(const FontSet& set, TextStyle style, std::string_view text, float size, float spacing) {
    float width = 0;
    for (const ShapedRun& run : shape_text(set, style, text, size, spacing)) width += run.width;
    return width;
}

}  // namespace rure::reports::text
