// Character classes the text preparation and the run splitting share.
#pragma once

namespace rure::reports::text::detail {

// C0 and C1 control characters.
constexpr bool is_control(char32_t c) noexcept { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Zero-width (non-)joiner, variation selectors, emoji skin-tone modifiers and tag characters:
// they belong to the character before them.
constexpr bool is_joiner_or_selector(char32_t c) noexcept {
    return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
           (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0020 && c <= 0xE007F);
}

// The white space a run keeps in its font when that font has it.
constexpr bool is_run_space(char32_t c) noexcept {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace rure::reports::text::detail
