// Environment variables as text: a value that is not valid UTF-8 counts as missing.
#pragma once

#include <optional>
#include <string>

#include <rure/app/entry.hpp>
#include <rure/core/text.hpp>

namespace rure::app {

inline std::optional<std::string> env_text(const entry::Environment& env, const char* name) {
    std::optional<std::string> value = env.get(name);
    if (!value || !core::text::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

// Set, valid text and not empty.
inline std::optional<std::string> env_nonempty_text(const entry::Environment& env, const char* name) {
    std::optional<std::string> value = env_text(env, name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace rure::app
