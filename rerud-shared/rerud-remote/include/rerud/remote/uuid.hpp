// Item and pairing ids as 16 bytes, read from the four written forms of a UUID and written as
// 36 lowercase characters in groups of 8-4-4-4-12.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::remote {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // 36 characters, lowercase hexadecimal, hyphenated 8-4-4-4-12.
    std::string to_string() const;
    // The same 36 characters added to the end of `out`.
    void append_to(std::string& out) const;
    // 32 hexadecimal digits; 36 with hyphens after the 8th, 12th, 16th and 20th digit; the 36 in
    // braces; or the 36 behind "urn:uuid:" in any letter case. Digits in either case. The error
    // is the parser's reason.
    static base::expected<Uuid, std::string> parse(std::string_view text);

    auto operator<=>(const Uuid&) const = default;
};

struct UuidHash {
    std::size_t operator()(const Uuid& id) const noexcept;
};

}  // namespace rerud::remote
