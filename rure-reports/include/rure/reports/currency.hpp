// Money amounts as a reader of the user's locale expects them: the locale's symbol for the
// currency, the currency's number of decimals (rounded half to even on the shortest decimal
// text of the amount), digit grouping, the locale's positive or negative currency pattern,
// and a no-break space between number and symbol where the symbol begins or ends with a
// letter. Pure functions over the locale table; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rure/reports/locale.hpp>

namespace rure::reports {

// The amount (in whole currency units) in `code`, or in `fallback_code` when the code is blank,
// or in EUR when both are. Only the locale's tag is read. Never fails: not-a-number gives the
// symbol and "NaN", an infinite amount the symbol and "∞".
std::string format_currency(std::string_view code, std::string_view fallback_code, const DisplayLocale& locale,
                            double amount);

// Whether a no-break space must separate a symbol's character (its first when it follows the
// number, its last when it precedes it) from the number: not for white space, not for the 25
// currency signs that stand by themselves ($ £ ¥ € ₹ …), not for an empty symbol.
bool needs_currency_space(std::optional<char32_t> symbol_char) noexcept;

// Decimals of a currency: 0 (JPY, KRW …), 3 (BHD, KWD …) or 2.
int currency_decimals(std::string_view code) noexcept;

}  // namespace rure::reports
