// Inserts of many rows in few statements: statements of 64 rows, the rest in statements of 32,
// 16, ... 1 rows, so that a handful of statement texts serve every count from the connection's
// statement cache. A table with a full-text index behind a trigger gains most: the index writes
// its pending terms out at the end of every statement that touches it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <rerud/graph/error.hpp>
#include <rerud/sqlite/sqlite.hpp>

namespace rerud::graph::detail {

inline constexpr std::size_t kRowsPerStatement = 64;

// `head` ends with "VALUES ", `row` is one row's "(?, ?, ...)", `tail` follows the rows (an
// upsert clause, or nothing).
inline std::string rows_statement(std::string_view head, std::string_view row, std::size_t rows, std::string_view tail) {
    std::string sql(head);
    sql.reserve(head.size() + rows * (row.size() + 2) + tail.size());
    for (std::size_t i = 0; i < rows; ++i) {
        if (i > 0) sql += ", ";
        sql += row;
    }
    sql += tail;
    return sql;
}

// Binds row i with `bind_row(statement, parameter, i)`, which binds its values from parameter
// number `parameter` + 1 on and advances it.
template <class BindRow>
VoidResult insert_rows(sqlite::Connection& conn, std::string_view head, std::string_view row, std::string_view tail,
                       std::size_t count, BindRow&& bind_row) {
    std::size_t first = 0;
    while (first < count) {
        std::size_t rows = kRowsPerStatement;
        while (rows > count - first) rows /= 2;
        auto stmt = RERUD_TRY(conn.prepare_cached(rows_statement(head, row, rows, tail)));
        int parameter = 0;
        for (std::size_t i = first; i < first + rows; ++i) RERUD_TRY(bind_row(stmt, parameter, i));
        RERUD_TRY(stmt.step());
        first += rows;
    }
    return {};
}

}  // namespace rerud::graph::detail
