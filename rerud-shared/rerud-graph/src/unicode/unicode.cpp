#include <rerud/graph/text.hpp>
#include <rerud/graph/unicode.hpp>

#include <vector>

#include "unicode/tables.hpp"

namespace rerud::graph::unicode {
namespace {

unsigned record_of(char32_t cp) {
    if (cp > 0x10FFFF) return 0;  // the record of U+0000: no flags, no case
    const std::size_t block = tables::kBlockOfChunk[cp >> tables::kBlockBits];
    return tables::kRecordOfCodePoint[(block << tables::kBlockBits) | (cp & ((1u << tables::kBlockBits) - 1))];
}

bool has_flag(char32_t cp, unsigned flag) { return (tables::kFlags[record_of(cp)] & flag) != 0; }

// Decodes one code point at `pos`. A malformed sequence reads as one U+FFFD for its longest
// well-formed start (Unicode's "maximal subpart"), as ICU reads UTF-8, so lower-casing bad
// bytes gives the same text it always gave.
char32_t next_code_point_by_subpart(std::string_view s, std::size_t& pos) {
    const auto b0 = static_cast<unsigned char>(s[pos++]);
    if (b0 < 0x80) return b0;
    int more = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        more = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        more = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) low = 0xA0;
        if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        more = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) low = 0x90;
        if (b0 == 0xF4) high = 0x8F;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < more; ++i) {
        if (pos >= s.size()) return 0xFFFD;
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < low || b > high) return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
        low = 0x80;
        high = 0xBF;
    }
    return cp;
}

// Whether the nearest code point in direction `step` from `at` that is not case-ignorable is
// cased. A character that is both counts as ignorable, as in ICU.
bool cased_beside(const std::vector<char32_t>& cps, std::size_t at, int step) {
    for (std::size_t i = at + static_cast<std::size_t>(step); i < cps.size(); i += static_cast<std::size_t>(step)) {
        const unsigned flags = tables::kFlags[record_of(cps[i])];
        if ((flags & tables::kCaseIgnorable) != 0) continue;
        return (flags & tables::kCased) != 0;
    }
    return false;
}

}  // namespace

bool is_format(char32_t cp) { return has_flag(cp, tables::kFormat); }
bool is_alphanumeric(char32_t cp) { return has_flag(cp, tables::kAlphanumeric); }
bool is_mark(char32_t cp) { return has_flag(cp, tables::kMark); }
bool is_cased(char32_t cp) { return has_flag(cp, tables::kCased); }
bool is_case_ignorable(char32_t cp) { return has_flag(cp, tables::kCaseIgnorable); }

}  // namespace rerud::graph::unicode

namespace rerud::graph::text {

std::string to_lower_unicode(std::string_view s) {
    namespace tables = unicode::tables;
    std::vector<char32_t> cps;
    cps.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) cps.push_back(unicode::next_code_point_by_subpart(s, pos));
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        const unsigned record = unicode::record_of(cp);
        if (cp == 0x03A3 && unicode::cased_beside(cps, i, -1) && !unicode::cased_beside(cps, i, 1)) {
            append_utf8(out, 0x03C2);  // a capital sigma that ends a word becomes the final form
        } else if ((tables::kFlags[record] & tables::kLongLower) != 0) {
            for (std::size_t k = 0; k < tables::kLongLowerCount; ++k) {
                if (tables::kLongLowers[k].code_point != cp) continue;
                for (const char32_t lower : tables::kLongLowers[k].lower) {
                    if (lower != 0) append_utf8(out, lower);
                }
            }
        } else {
            append_utf8(out, static_cast<char32_t>(static_cast<std::int32_t>(cp) + tables::kLowerDelta[record]));
        }
    }
    return out;
}

bool is_format_char(char32_t cp) { return unicode::is_format(cp); }

}  // namespace rerud::graph::text
