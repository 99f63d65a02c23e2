// The language rule of the palette and the sentence intent: German for the code "de" exactly,
// English for every other code.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rerud::mcp {

inline bool is_german(std::string_view language) { return language == "de"; }

// German: the German title, else the English one, else the plain title; otherwise the English
// title, else the German one, else the plain title.
inline const std::string& pick_title(std::string_view language, const std::string& title,
                                     const std::optional<std::string>& title_de,
                                     const std::optional<std::string>& title_en) {
    const auto& first = is_german(language) ? title_de : title_en;
    const auto& second = is_german(language) ? title_en : title_de;
    if (first) return *first;
    if (second) return *second;
    return title;
}

}  // namespace rerud::mcp
