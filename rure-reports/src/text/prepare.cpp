#include <rure/reports/text.hpp>

#include <array>

#include <rure/core/text.hpp>

#include "text/characters.hpp"

namespace rure::reports::text {
namespace {

// Look-alikes tried, in order, for a character no font of the chain covers.
std::span<const char32_t> replacement_candidates(char32_t c) {
    static constexpr std::array<char32_t, 1> kSpace = {U' '};
    static constexpr std::array<char32_t, 2> kNarrowSpace = {U'\u00A0', U' '};
    static constexpr std::array<char32_t, 1> kHyphen = {U'-'};
    static constexpr std::array<char32_t, 2> kApostrophe = {U'\'', U' '};
    static constexpr std::array<char32_t, 1> kFullStop = {U'.'};
    static constexpr std::array<char32_t, 1> kYen = {U'\u00A5'};
    switch (c) {
        case U'\u00A0': return kSpace;
        case U'\u2009':
        case U'\u202F': return kNarrowSpace;
        case U'\u2013':
        case U'\u2014':
        case U'\u2212': return kHyphen;
        case U'\u2019': return kApostrophe;
        case U'\u2026': return kFullStop;
        case U'\uFFE5': return kYen;
        default: return {};
    }
}

bool chain_covers(std::span<const LoadedFont* const> chain, char32_t c) {
    for (const LoadedFont* font : chain)
        if (font->covers(c)) return true;
    return false;
}

}  // namespace

std::string prepare_text(const FontSet& set, TextStyle style, std::string_view text) {
    const auto chain = set.chain(style);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t c = core::text::next_code_point(text, pos);
        char32_t chosen = c;
        if (!detail::is_control(c) && !core::text::is_mark(c) && !detail::is_joiner_or_selector(c) &&
            !chain_covers(chain, c)) {
            for (char32_t candidate : replacement_candidates(c)) {
                if (chain_covers(chain, candidate)) {
                    chosen = candidate;
                    break;
                }
            }
        }
        core::text::append_utf8(out, chosen);
    }
    return out;
}

}  // namespace rure::reports::text
