#include <rure/core/text.hpp>

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <rerud/base/ascii.hpp>
#include <rerud/base/utf8_trim.hpp>

#include <memory>

namespace rure::core::text {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one scalar value at s[i]; advances i. Invalid sequences yield kInvalid and
// advance by one byte.
char32_t decode_at(std::string_view s, std::size_t& i) noexcept {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::int32_t pos = static_cast<std::int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), c);
    if (c < 0) {
        i += 1;
        return kInvalid;
    }
    i = static_cast<std::size_t>(pos);
    return static_cast<char32_t>(c);
}

bool all_ascii(std::string_view s) noexcept {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

struct CaseMapDeleter {
    void operator()(UCaseMap* m) const noexcept { ucasemap_close(m); }
};

std::string case_map(std::string_view s, bool lower) {
    // Root locale: language-neutral mappings (no Turkish dotless i), context-sensitive
    // final sigma.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapDeleter> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
    if (U_FAILURE(status)) return std::string(s);
    std::string out(s.size() + s.size() / 2 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        status = U_ZERO_ERROR;
        const auto fn = lower ? ucasemap_utf8ToLower : ucasemap_utf8ToUpper;
        const std::int32_t n = fn(map.get(), out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                  static_cast<std::int32_t>(s.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(s);
        out.resize(static_cast<std::size_t>(n));
        return out;
    }
    return std::string(s);
}

}  // namespace

bool is_white_space(char32_t c) noexcept { return rerud::base::utf8::is_white_space(c); }

bool is_space_separator(char32_t c) noexcept {
    if (c < 0x80) return c == ' ';
    if (c > 0x10FFFF) return false;
    return u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

std::string_view trim_if(std::string_view s, bool (*pred)(char32_t) noexcept) noexcept {
    return rerud::base::utf8::trim_if(s, pred);
}

std::string_view trim(std::string_view s) noexcept { return rerud::base::utf8::trim(s); }

std::string_view trim_end(std::string_view s) noexcept { return rerud::base::utf8::trim_end(s); }

bool contains_white_space(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const char32_t c = decode_at(s, i);
        if (c != kInvalid && is_white_space(c)) return true;
    }
    return false;
}

std::string one_line(std::string_view s) {
    const auto breaks_line = [](char32_t c) {
        return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    };
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        char32_t c = decode_at(s, i);
        const bool blank = c != kInvalid && (is_white_space(c) || breaks_line(c));
        if (!blank) {
            out.append(s.substr(start, i - start));
            continue;
        }
        // The whole run of blanks and controls, then one space for it when it breaks the line.
        bool broken = breaks_line(c);
        std::size_t end = i;
        while (end < s.size()) {
            std::size_t next = end;
            c = decode_at(s, next);
            if (c == kInvalid || !(is_white_space(c) || breaks_line(c))) break;
            broken = broken || breaks_line(c);
            end = next;
        }
        if (broken) {
            out.push_back(' ');
        } else {
            out.append(s.substr(start, end - start));
        }
        i = end;
    }
    return out;
}

std::string to_lower(std::string_view s) {
    if (all_ascii(s)) return ascii_lower(s);
    return case_map(s, true);
}

std::string to_upper(std::string_view s) {
    if (all_ascii(s)) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    return case_map(s, false);
}

std::string nfd(std::string_view s) {
    if (all_ascii(s)) return std::string(s);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFDInstance(status);
    const icu::UnicodeString source =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())));
    if (U_FAILURE(status) || normalizer == nullptr) return std::string(s);
    const icu::UnicodeString decomposed = normalizer->normalize(source, status);
    if (U_FAILURE(status)) return std::string(s);
    std::string out;
    decomposed.toUTF8String(out);
    return out;
}

bool is_mark(char32_t c) noexcept {
    if (c < 0x300 || c > 0x10FFFF) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

void append_utf8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    char buf[4];
    std::int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(buf, static_cast<std::size_t>(n));
}

std::string ascii_lower(std::string_view s) {
    return ::rerud::base::ascii::to_lower(s);
}

bool eq_ascii_ignore_case(std::string_view a, std::string_view b) noexcept {
    return ::rerud::base::ascii::iequals(a, b);
}

bool is_valid_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        if (decode_at(s, i) == kInvalid) return false;
    }
    return true;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) noexcept {
    const char32_t c = decode_at(s, pos);
    return c == kInvalid ? U'\uFFFD' : c;
}

std::string to_valid_utf8(std::string_view s) { return ::rerud::base::utf8::repaired(s); }

std::size_t char_count(std::string_view s) noexcept {
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        decode_at(s, i);
        ++n;
    }
    return n;
}

std::string_view prefix_chars(std::string_view s, std::size_t n) noexcept {
    std::size_t i = 0, k = 0;
    while (i < s.size() && k < n) {
        decode_at(s, i);
        ++k;
    }
    return s.substr(0, i);
}

std::vector<std::size_t> grapheme_ends(std::string_view s) {
    std::vector<std::size_t> ends;
    if (s.empty()) return ends;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> text(
        utext_openUTF8(nullptr, s.data(), static_cast<std::int64_t>(s.size()), &status), &utext_close);
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_SUCCESS(status)) breaks->setText(text.get(), status);
    if (U_FAILURE(status)) {
        // Without the break rules every scalar value stands alone.
        for (std::size_t i = 0; i < s.size();) {
            decode_at(s, i);
            ends.push_back(i);
        }
        return ends;
    }
    for (std::int32_t at = breaks->next(); at != icu::BreakIterator::DONE; at = breaks->next())
        ends.push_back(static_cast<std::size_t>(at));
    return ends;
}

}  // namespace rure::core::text
