// The slot hash of the asset table, shared by the build-time generator and the lookup.
#pragma once

#include <cstdint>
#include <string_view>

namespace rure::webview {

constexpr std::uint64_t asset_slot_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
    for (char c : key) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

}  // namespace rure::webview
