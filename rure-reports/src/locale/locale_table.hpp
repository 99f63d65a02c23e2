// The compiled locale table (locale_table.cpp, written by tools/locale_table_gen.cpp).
#pragma once

#include <cstddef>

#include <rure/reports/locale.hpp>

namespace rure::reports::detail {

inline constexpr std::size_t kLocaleCount = 352;
extern const LocaleData kLocaleTable[kLocaleCount];

}  // namespace rure::reports::detail
