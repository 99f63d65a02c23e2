// A row's values, each taken once from the statement: a value read through the statement
// takes the connection's mutex on every call, one read from the value itself does not. For
// the long reads that look at every column of every row.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

namespace rure::storage {

template <int Columns>
struct RowValues {
    sqlite3_value* at[Columns];

    explicit RowValues(sqlite3_stmt* stmt) {
        for (int i = 0; i < Columns; ++i) at[i] = sqlite3_column_value(stmt, i);
    }
    int type(int index) const { return sqlite3_value_type(at[index]); }
    std::string_view text(int index) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(at[index]));
        const int n = sqlite3_value_bytes(at[index]);
        return {p ? p : "", static_cast<std::size_t>(n)};
    }
    std::int64_t integer(int index) const { return sqlite3_value_int64(at[index]); }
};

}  // namespace rure::storage
