#include "search.hpp"

#include <algorithm>
#include <array>

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <rure/core/text.hpp>

namespace rure::storage::search {

namespace {

bool is_ascii(std::string_view s) noexcept {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower case, decomposition and mark removal through ICU, for any text.
std::string normalize_icu(std::string_view text) {
    const std::string lower = core::text::to_lower(text);
    if (is_ascii(lower)) return lower;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) return lower;
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
    icu::UnicodeString decomposed = nfd->normalize(source, status);
    if (U_FAILURE(status)) return lower;
    icu::UnicodeString kept;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        const int8_t type = u_charType(c);
        if (type != U_NON_SPACING_MARK && type != U_COMBINING_SPACING_MARK && type != U_ENCLOSING_MARK) kept.append(c);
        i += U16_LENGTH(c);
    }
    std::string out;
    kept.toUTF8String(out);
    return out;
}

// The Latin letters below U+0250 have no context-dependent lower case and no marks of
// their own, so a text made of them normalises character by character. Their forms are
// taken from ICU once.
constexpr char32_t kTableEnd = 0x250;

const std::array<std::string, kTableEnd>& latin_table() {
    static const std::array<std::string, kTableEnd> table = [] {
        std::array<std::string, kTableEnd> t;
        for (char32_t cp = 0; cp < kTableEnd; ++cp) {
            icu::UnicodeString one(static_cast<UChar32>(cp));
            std::string utf8;
            one.toUTF8String(utf8);
            t[cp] = normalize_icu(utf8);
        }
        return t;
    }();
    return table;
}

// Appends the normalised form of `text` to `out` when every character lies below U+0250;
// false (with `out` in an unspecified state) otherwise.
bool normalize_latin(std::string_view text, std::string& out) {
    const auto& table = latin_table();
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(ascii_lower(static_cast<char>(b0)));
            ++i;
            continue;
        }
        if ((b0 & 0xE0) != 0xC0 || i + 1 >= text.size()) return false;
        const auto b1 = static_cast<unsigned char>(text[i + 1]);
        if ((b1 & 0xC0) != 0x80) return false;
        const char32_t cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F);
        if (cp < 0x80 || cp >= kTableEnd) return false;
        out.append(table[cp]);
        i += 2;
    }
    return true;
}

}  // namespace

std::string normalize(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    if (normalize_latin(text, out)) return out;
    return normalize_icu(text);
}

Matcher::Matcher(std::string needle) : needle_(std::move(needle)), needle_ascii_(is_ascii(needle_)) {}

bool Matcher::matches(std::string_view text) const {
    if (is_ascii(text)) {
        // An ASCII text normalises to its ASCII lower case, which no non-ASCII needle is part of.
        if (!needle_ascii_) return false;
        if (needle_.empty()) return true;
        auto it = std::search(text.begin(), text.end(), needle_.begin(), needle_.end(),
                              [](char a, char b) { return ascii_lower(a) == b; });
        return it != text.end();
    }
    thread_local std::string buffer;
    buffer.clear();
    if (normalize_latin(text, buffer)) return buffer.find(needle_) != std::string::npos;
    return normalize_icu(text).find(needle_) != std::string::npos;
}

}  // namespace rure::storage::search
