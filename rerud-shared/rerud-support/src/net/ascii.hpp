// ASCII letter case for the parts of URLs and HTTP that ignore it (schemes, host names,
// header names): the base library's rules under the names the network code uses.
#pragma once

#include <string>
#include <string_view>

#include <rerud/base/ascii.hpp>

namespace rerud::support::net::ascii {

using ::rerud::base::ascii::lower;

inline std::string lower(std::string_view s) { return ::rerud::base::ascii::to_lower(s); }

inline bool equal_ignoring_case(std::string_view a, std::string_view b) noexcept {
    return ::rerud::base::ascii::iequals(a, b);
}

}  // namespace rerud::support::net::ascii
