// Small text edits the exports share.
#pragma once

#include <string>
#include <string_view>

namespace rure::reports::detail {

// Every "\r\n" as one blank, then every remaining "\r" or "\n" as one blank.
std::string one_line(std::string_view text);

// Every occurrence of `from` (not empty) replaced by `to`, left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to);

}  // namespace rure::reports::detail
