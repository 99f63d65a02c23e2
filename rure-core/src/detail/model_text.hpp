// Text helpers private to the model and calculation sources that the shared text
// helpers (rure/core/text.hpp) do not offer: code-point walking, UTF-16 lengths,
// trailing white space and the letter-or-digit test.
#pragma once

#include <cstddef>
#include <string_view>

namespace rure::core::detail {

// Decodes the code point starting at `pos` and advances `pos`. Invalid bytes decode as
// U+FFFD and advance by one byte, so a walk always terminates.
char32_t next_code_point(std::string_view text, std::size_t& pos) noexcept;

// Unicode letters and digits (general categories L*, Nd, Nl and No).
bool is_alphanumeric(char32_t cp) noexcept;

// The text without trailing Unicode white space.
std::string_view trim_end_white_space(std::string_view text) noexcept;

// Number of UTF-16 code units.
std::size_t utf16_length(std::string_view text) noexcept;

}  // namespace rure::core::detail
