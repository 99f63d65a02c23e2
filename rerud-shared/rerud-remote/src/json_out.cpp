#include <rerud/remote/json_out.hpp>

#include <charconv>
#include <span>

#include <rerud/remote/hex.hpp>

namespace rerud::remote::json_out {
namespace {

bool needs_escape(char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    out.push_back('"');
    // Ids, names and numbers are mostly plain: what needs no escape is copied a run at a time.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t plain = at;
        while (plain < text.size() && !needs_escape(text[plain])) ++plain;
        out.append(text.data() + at, plain - at);
        if (plain == text.size()) break;
        const char c = text[plain];
        at = plain + 1;
        const auto b = static_cast<std::uint8_t>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:  // the other bytes below 0x20
                out += "\\u00";
                append_hex_lower(out, std::span<const std::uint8_t>(&b, 1));
        }
    }
    out.push_back('"');
}

void append_int(std::string& out, std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_uint(std::string& out, std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
}

void append_key(std::string& out, std::string_view key, bool comma) {
    if (comma) out.push_back(',');
    append_string(out, key);
    out.push_back(':');
}

}  // namespace rerud::remote::json_out
