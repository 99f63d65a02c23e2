// The log forms of optional values: None, or Some with the value ("Some(\"text\")").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace rure::platform::detail {

// A text in double quotes with backslashes and quotes escaped.
inline std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

inline std::string optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", detail::quoted(*text)) : std::string("None");
}

template <class T, class F>
std::string optional_with(const std::optional<T>& value, F&& form) {
    return value ? fmt::format("Some({})", form(*value)) : std::string("None");
}

}  // namespace rure::platform::detail
