#include <rerud/remote/hex.hpp>

namespace rerud::remote {
std::string hex_lower(std::span<const std::uint8_t> bytes) {
    std::string out;
    append_hex_lower(out, bytes);
    return out;
}

void append_hex_lower(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    const std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char* digit = out.data() + at;
    for (std::uint8_t b : bytes) {
        *digit++ = kHex[b >> 4];
        *digit++ = kHex[b & 0x0F];
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::array<std::uint8_t, 16>> parse_hex16(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char first = text[2 * i];
        const int low = hex_digit(text[2 * i + 1]);
        if (low < 0) return std::nullopt;
        if (first == '+') {
            out[i] = static_cast<std::uint8_t>(low);
            continue;
        }
        const int high = hex_digit(first);
        if (high < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

}  // namespace rerud::remote
