#include <rerud/base/json_string.hpp>

#include <array>
#include <cstdint>

#include <rerud/base/utf8.hpp>

namespace rerud::base::json {
namespace {

// The bytes a string literal cannot carry as they are: control characters, '"' and '\\', '/'
// on request; and the bytes that begin a multi-byte sequence, which is checked.
using EscapeTable = std::array<bool, 256>;
constexpr EscapeTable escape_table(bool solidus) {
    EscapeTable table{};
    for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
    for (std::size_t c = 0x80; c < 0x100; ++c) table[c] = true;
    table['"'] = true;
    table['\\'] = true;
    table['/'] = solidus;
    return table;
}
constexpr EscapeTable kEscaped = escape_table(false);
constexpr EscapeTable kEscapedWithSolidus = escape_table(true);

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

void append_string(std::string& out, std::string_view text, Solidus solidus) {
    const EscapeTable& escaped = solidus == Solidus::escaped ? kEscapedWithSolidus : kEscaped;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    out += '"';
    while (p < end) {
        // Runs of bytes that need no escape go out in one append.
        const auto* run = p;
        while (p < end && !escaped[*p]) ++p;
        out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        if (p == end) break;
        const unsigned char c = *p;
        if (c >= 0x80) {
            if (const std::size_t n = utf8::sequence(p, end); n != 0) {
                out.append(reinterpret_cast<const char*>(p), n);
                p += n;
            } else {
                out += "\xEF\xBF\xBD";
                ++p;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '/': out += "\\/"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                out.append(esc, sizeof esc);
            }
        }
        ++p;
    }
    out += '"';
}

}  // namespace rerud::base::json
