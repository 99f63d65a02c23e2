// Text helpers private to the model and calculation sources that the shared text
// helpers (rure/core/text.hpp) do not offer: UTF-16 lengths and the letter-or-digit test.
#pragma once

#include <cstddef>
#include <string_view>

namespace rure::core::detail {

// Unicode letters and digits (general categories L*, Nd, Nl and No).
bool is_alphanumeric(char32_t cp) noexcept;

// Number of UTF-16 code units.
std::size_t utf16_length(std::string_view text) noexcept;

}  // namespace rure::core::detail
