// Small helpers over the coordinator's per-session maps.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <rure/core/time.hpp>

namespace rure::agents::detail {

template <class M>
auto find_in(const M& map, std::string_view key) -> std::optional<typename M::mapped_type> {
    auto it = map.find(std::string(key));
    if (it == map.end()) return std::nullopt;
    return it->second;
}

// Removes the key and hands its value back.
template <class M>
auto take_from(M& map, const std::string& key) -> std::optional<typename M::mapped_type> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    auto value = std::move(it->second);
    map.erase(it);
    return value;
}

// Stores the value, or keeps the later of the stored one and the value.
inline void keep_later(std::unordered_map<std::string, core::time::UtcDateTime>& map, const std::string& key,
                       core::time::UtcDateTime value) {
    auto [it, inserted] = map.try_emplace(key, value);
    if (!inserted) it->second = std::max(it->second, value);
}

}  // namespace rure::agents::detail
