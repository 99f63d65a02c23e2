#include <rerud/remote/uuid.hpp>

#include <cstring>

#include <fmt/format.h>

#include <rerud/base/ascii.hpp>
#include <rerud/remote/hex.hpp>

namespace rerud::remote {

std::string Uuid::to_string() const {
    std::string out;
    out.reserve(36);
    append_to(out);
    return out;
}

void Uuid::append_to(std::string& out) const {
    const std::span<const std::uint8_t> all(bytes);
    append_hex_lower(out, all.subspan(0, 4));
    for (const std::size_t group : {4, 6, 8, 10}) {
        out.push_back('-');
        append_hex_lower(out, all.subspan(group, group == 10 ? 6 : 2));
    }
}

base::expected<Uuid, std::string> Uuid::parse(std::string_view text) {
    std::string_view body = text;
    std::size_t offset = 0;
    if (text.size() == 45 && ::rerud::base::ascii::iequals(text.substr(0, 9), "urn:uuid:")) {
        body = text.substr(9);
        offset = 9;
    } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        body = text.substr(1, 36);
        offset = 1;
    } else if (text.size() != 32 && text.size() != 36) {
        return base::unexpected(
            fmt::format("invalid length: expected 32, 36, 38 or 45 characters, found {}", text.size()));
    }
    const bool hyphenated = body.size() == 36;
    Uuid id;
    std::size_t digit = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
            if (c != '-') return base::unexpected(fmt::format("invalid group separator at {}", offset + i + 1));
            continue;
        }
        const int v = hex_digit(c);
        if (v < 0) {
            return base::unexpected(fmt::format("invalid character: expected [0-9a-fA-F-], found `{}` at {}",
                                                c, offset + i + 1));
        }
        id.bytes[digit / 2] = static_cast<std::uint8_t>(id.bytes[digit / 2] | (digit % 2 == 0 ? v << 4 : v));
        ++digit;
    }
    return id;
}

std::size_t UuidHash::operator()(const Uuid& id) const noexcept {
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, id.bytes.data(), 8);
    std::memcpy(&b, id.bytes.data() + 8, 8);
    return static_cast<std::size_t>(a ^ (b * 0x9E3779B97F4A7C15ULL));
}

}  // namespace rerud::remote
