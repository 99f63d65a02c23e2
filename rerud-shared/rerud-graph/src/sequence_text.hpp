// The written form of an event sequence number, shared by the minSeq setting and the stored
// cursor files.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace rerud::graph::detail {

// The text as a signed 64-bit decimal with an optional sign; anything else (empty, other
// characters, out of range) gives 0.
inline std::int64_t parse_sequence(std::string_view s) noexcept {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
    }
    // Parse with the sign so the most negative value is accepted.
    std::string digits;
    if (negative) digits += '-';
    digits.append(s);
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return 0;
    return value;
}

}  // namespace rerud::graph::detail
