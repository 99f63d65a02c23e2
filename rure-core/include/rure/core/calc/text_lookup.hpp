// The UI text lookup the calculations take for their user-visible fallback texts: key in,
// template in the current UI language out (the caller owns the text tables).
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace rure::core::calc {

using TextLookup = std::function<std::string(std::string_view key)>;

// The looked-up template filled with no arguments.
std::string lookup_text(const TextLookup& lookup, std::string_view key);

}  // namespace rure::core::calc
