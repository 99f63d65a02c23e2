// The generated Unicode tables held against ICU, which they were made from: every code point's
// flags and lower case, the final sigma in its contexts, and malformed UTF-8, also mixed in random
// texts over every plane.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>

#include <rerud/graph/text.hpp>
#include <rerud/graph/unicode.hpp>

namespace {

using namespace rerud::graph;

std::string icu_lower(std::string_view s) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

TEST(UnicodeTables, EveryCodePointAgreesWithIcu) {
    int mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 20; ++cp) {
        const auto c = static_cast<UChar32>(cp);
        const auto type = u_charType(c);
        const bool alphanumeric = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || type == U_DECIMAL_DIGIT_NUMBER ||
                                  type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
        bool same = unicode::is_format(cp) == (type == U_FORMAT_CHAR) && unicode::is_alphanumeric(cp) == alphanumeric &&
                    unicode::is_mark(cp) == ((U_GET_GC_MASK(c) & U_GC_M_MASK) != 0) &&
                    unicode::is_cased(cp) == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED)) &&
                    unicode::is_case_ignorable(cp) == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE)) &&
                    text::is_unicode_white_space(cp) == static_cast<bool>(u_isUWhiteSpace(c));
        if (cp < 0xD800 || cp > 0xDFFF) {
            std::string one;
            text::append_utf8(one, cp);
            same = same && text::to_lower_unicode(one) == icu_lower(one);
        }
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
        }
    }
    for (const char32_t cp : {char32_t{0x110000}, char32_t{0x1FFFFF}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
        EXPECT_FALSE(unicode::is_alphanumeric(cp) || unicode::is_format(cp) || unicode::is_mark(cp) ||
                     unicode::is_cased(cp) || unicode::is_case_ignorable(cp) || text::is_format_char(cp) ||
                     text::is_unicode_white_space(cp))
            << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(UnicodeTables, LowerCaseOfTextsAgreesWithIcu) {
    const struct {
        const char* name;
        std::string text;
        std::string lower;
    } cases[] = {
        {"ascii and Latin", "Straße ÄÖÜ ABC", "straße äöü abc"},
        {"dotted capital I grows to two code points", "İstanbul", "i̇stanbul"},
        {"final sigma at a word's end", "ΟΔΟΣ ΟΔΟΣ.", "οδος οδος."},
        {"sigma alone and at a word's start", "Σ ΣΑ", "σ σα"},
        {"sigma before a case-ignorable then a letter", "Σ'Α Α'Σ'", "σ'α α'ς'"},
        {"sigma between ignorable marks after a letter", "Α\u0301Σ\u0301", "α\u0301ς\u0301"},
        {"the capital I with dot before a sigma", "İΣ", "i̇ς"},
        {"Cherokee and Deseret", "Ꭰ𐐀", "ꭰ𐐨"},
        {"sigma inside and at the end of one word", "ΣΑΣ", "σας"},
        {"sigma after a letter of a higher plane", "𐐀Σ", "𐐨ς"},
        {"sigma before a capital that grows", "ΑΣİ", "ασi̇"},
        {"sigma after only a cased ignorable mark", "\u0345Σ", "\u0345σ"},
        {"sigma after a letter and a tag character", "Α\U000E0041Σ", "α\U000E0041ς"},
        {"sigma with a malformed byte before it", "Α\x80Σ", "α\uFFFDσ"},
        {"sigma with a malformed byte after it", "ΑΣ\x80", "ας\uFFFD"},
        {"sigma across a NUL", std::string("Α\0Σ", 5), std::string("α\0σ", 5)},
        {"title case digraph and ligatures keep one code point", "ǅ ﬀ ﬁ", "ǆ ﬀ ﬁ"},
        {"Greek with a subscript takes its simple lower case", "ᾈ", "ᾀ"},
        {"Adlam and the highest planes", "𞤀\U000F0000\U0010FFFF", "𞤢\U000F0000\U0010FFFF"},
        {"empty", "", ""},
        {"a truncated sequence reads as one replacement", "A\xE2\x82Z", "a\uFFFDz"},
        {"a cut four-byte start at the end", "\xF0\x9F\x98", "\uFFFD"},
        {"stray continuation bytes one each", "\x80\x80", "\uFFFD\uFFFD"},
        {"an encoded surrogate is three bad bytes", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"overlong and out-of-range starts", "\xC0\xAF\xF5\x80\xF4\x90\x80\x80",
         "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::to_lower_unicode(c.text), c.lower) << c.name;
        EXPECT_EQ(text::to_lower_unicode(c.text), icu_lower(c.text)) << c.name;
    }
}

// Random texts over every plane, mixed with the pieces whose lower case depends on their
// neighbours (capital sigma, case-ignorable marks and punctuation, cased letters), the one code
// point that grows, and bytes that are no UTF-8 at all. Seeded, so a failure repeats.
TEST(UnicodeTables, LowerCaseOfRandomTextsAgreesWithIcu) {
    const std::string pieces[] = {
        "\u03A3", "\u03A3", "\u03C3", "\u0130", "'", "\u00B7", "\u0301", "\u0345", "\u200D", "\u00AD",
        "A", "z", "\u1F88", "\u2160", "\u24B6", "\U0001E900", " ", ".", "1",
        "\x80", "\xC0", "\xE2\x82", "\xED\xA0\x80", "\xF0\x9F", "\xF4\x90\x80\x80", "\xFF",
    };
    std::mt19937 random(20261221);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<std::size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<std::uint32_t> code_point(0, 0x10FFFF);
    std::uniform_int_distribution<std::uint32_t> low_code_point(0, 0x2FFF);
    std::uniform_int_distribution<int> byte(0, 255);
    int mismatches = 0;
    for (int round = 0; round < 200000 && mismatches < 20; ++round) {
        std::string s;
        for (int n = length(random); n > 0; --n) {
            switch (kind(random)) {
                case 0:
                case 1: s += pieces[piece(random)]; break;
                case 2: s.push_back(static_cast<char>(byte(random))); break;
                case 3: text::append_utf8(s, low_code_point(random)); break;
                default: {
                    const char32_t cp = code_point(random);
                    if (cp < 0xD800 || cp > 0xDFFF) text::append_utf8(s, cp);
                }
            }
        }
        if (text::to_lower_unicode(s) != icu_lower(s)) {
            ++mismatches;
            std::string hex;
            for (const char c : s) {
                char digits[4];
                std::snprintf(digits, sizeof digits, "%02X ", static_cast<unsigned char>(c));
                hex += digits;
            }
            ADD_FAILURE() << hex;
        }
    }
}

}  // namespace
