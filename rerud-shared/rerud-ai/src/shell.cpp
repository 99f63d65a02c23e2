#include <rerud/ai/shell.hpp>

#include <algorithm>

namespace rerud::ai {

bool is_shell_safe(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '+' ||
           c == ',' || c == '-' || c == '.' || c == '/' || c == ':' || c == '=' || c == '@' || c == '_';
}

std::string shell_quote(std::string_view text) {
    if (!text.empty() && std::all_of(text.begin(), text.end(), is_shell_safe)) return std::string(text);
    return shell_single_quote(text);
}

std::string shell_single_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

}  // namespace rerud::ai
