#include <rerud/base/debug_text.hpp>

#include <cstdint>

#include <fmt/format.h>

#include <rerud/base/utf8.hpp>

namespace rerud::base {
namespace {

// Control characters, and the format characters that show nothing.
bool invisible(char32_t c) noexcept {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        std::size_t n = 0;
        const char32_t c = utf8::next(p, end, n);
        if (c == utf8::kNotUtf8) {
            out += "\\u{fffd}";  // a byte that is no UTF-8
            ++p;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (invisible(c))
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
                else
                    out.append(reinterpret_cast<const char*>(p), n);
        }
        p += n;
    }
    out += '"';
}

}  // namespace rerud::base
