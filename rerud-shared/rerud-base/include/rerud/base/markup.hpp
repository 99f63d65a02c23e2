// Plain text for a desktop service that reads markup in it (a notification body, a tray item's
// tooltip): its ampersands and angle brackets as entities, everything else as it is. Quotes stay:
// not every such service reads their entities (GNOME Shell shows "&#39;" as written).
#pragma once

#include <string>
#include <string_view>

namespace rerud::base {

inline std::string escape_markup(std::string_view text) {
    if (text.find_first_of("&<>") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace rerud::base
