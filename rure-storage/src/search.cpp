#include "search.hpp"

#include <algorithm>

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

}  // namespace

std::string normalize(std::string_view text) {
    const std::string lower = core::text::to_lower(text);
    if (is_ascii(lower)) return lower;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || nfd == nullptr) return lower;
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(lower.data(), static_cast<int32_t>(lower.size())));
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

Matcher::Matcher(std::string needle) : needle_(std::move(needle)), needle_ascii_(is_ascii(needle_)) {}

bool Matcher::matches(std::string_view text) const {
    if (is_ascii(text)) {
        // An ASCII text normalises to its ASCII lower case, which no non-ASCII needle is part of.
        if (!needle_ascii_) return false;
        auto it = std::search(text.begin(), text.end(), needle_.begin(), needle_.end(),
                              [](char a, char b) { return ascii_lower(a) == b; });
        return it != text.end() || needle_.empty();
    }
    const std::string normalized = normalize(text);
    return normalized.find(needle_) != std::string::npos;
}

}  // namespace rure::storage::search
