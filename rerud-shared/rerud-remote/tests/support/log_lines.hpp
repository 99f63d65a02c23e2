// Whether a captured log holds a line with a text.
#pragma once

#include <string_view>

#include <rerud/base/log.hpp>

namespace rerud::remote::testing_support {

inline bool has_line(const base::log::Capture& log, std::string_view text) {
    for (const auto& line : log.lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace rerud::remote::testing_support
