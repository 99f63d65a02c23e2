// How deep arrays and objects nest in a JSON text, looked at before the text is parsed:
// parsing is iterative, but a parsed value is copied, compared and printed by recursion, one
// call per level, so a text nested without bound could exhaust a thread's stack.
#pragma once

#include <cstddef>
#include <string_view>

namespace rerud::base {

// Whether arrays and objects in `text` nest more than `limit` levels deep. Brackets inside
// strings do not count; the text need not be well-formed.
constexpr bool json_nests_deeper_than(std::string_view text, std::size_t limit) noexcept {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace rerud::base
