// The generated Unicode tables held against ICU, which they were made from: every code point's
// flags and lower case, the final sigma in its contexts, and malformed UTF-8.
#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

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
                    unicode::is_cased(cp) == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASED)) &&
                    unicode::is_case_ignorable(cp) == static_cast<bool>(u_hasBinaryProperty(c, UCHAR_CASE_IGNORABLE));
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
    EXPECT_FALSE(unicode::is_alphanumeric(0x110000));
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

}  // namespace
