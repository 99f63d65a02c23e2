// The log forms of optional values: None, or Some with the value ("Some(\"text\")").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <rerud/base/debug_text.hpp>

namespace rure::platform::detail {

// A text in double quotes, with quotes, backslashes, line breaks and other control characters
// escaped, so that a detail from the bus or the display server keeps its log line whole.
inline std::string quoted(std::string_view text) { return ::rerud::base::debug_quoted(text); }

inline std::string optional_text(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", detail::quoted(*text)) : std::string("None");
}

template <class T, class F>
std::string optional_with(const std::optional<T>& value, F&& form) {
    return value ? fmt::format("Some({})", form(*value)) : std::string("None");
}

}  // namespace rure::platform::detail
