// A column value taken straight from SQLite (sqlite3_column_value), for loops over many rows that
// read each value once.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <string_view>

namespace rerud::sqlite {

// The value as UTF-8 text, valid until the statement steps or the value is converted again;
// empty for a NULL.
inline std::string_view value_text(sqlite3_value* value) noexcept {
    const auto* data = reinterpret_cast<const char*>(sqlite3_value_text(value));
    return data == nullptr ? std::string_view()
                           : std::string_view(data, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

}  // namespace rerud::sqlite
