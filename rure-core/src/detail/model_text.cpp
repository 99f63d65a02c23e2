#include "detail/model_text.hpp"

#include <unicode/uchar.h>

#include "rure/core/text.hpp"

namespace rure::core::detail {

bool is_alphanumeric(char32_t cp) noexcept {
    const auto c = static_cast<UChar32>(cp);
    if (u_isalpha(c)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::size_t utf16_length(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size();) n += text::next_code_point(text, pos) > 0xFFFF ? 2 : 1;
    return n;
}

}  // namespace rure::core::detail
