// Helpers shared by the catalog, day-review and app-local operations.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/log.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/error.hpp>
#include <rure/storage/rows.hpp>
#include <rure/storage/sqlite.hpp>

namespace rure::storage::app {

inline sql::Value ts(UtcDateTime t) { return sql::Value(core::time::format_db_timestamp(t)); }
inline sql::Value ts(const std::optional<UtcDateTime>& t) {
    return t ? ts(*t) : sql::Value();
}

inline auto db_log() { return rerud::base::log::get("rure_storage::db"); }

// A row of a list that cannot be read is skipped with this warning naming its id.
inline void warn_unreadable_row(std::string_view what, const sql::Row& row, const sql::Error& error) {
    db_log()->warn("rure-storage: skipped {} {} that cannot be read (database error: {})", what,
                   rows::row_id_for_message(row), error.message);
}

// Reads a list of records. A row that cannot be mapped is skipped with a warning naming its
// id, so one bad row cannot blank a whole list. `expected_rows` sizes the list up front.
template <class T, class Map>
StoreResult<std::vector<T>> read_list(sql::Connection& conn, const std::string& text,
                                      std::span<const sql::Value> params, std::string_view what, Map map,
                                      std::size_t expected_rows = 0) {
    auto stmt = RERUD_TRY(conn.prepare_cached(text));
    RERUD_TRY(stmt.bind_all(params));
    std::vector<T> out;
    out.reserve(expected_rows);
    for (;;) {
        const bool more = RERUD_TRY(stmt.step());
        if (!more) break;
        const sql::Row row = stmt.row();
        auto item = map(row);
        if (!item) {
            warn_unreadable_row(what, row, item.error());
            continue;
        }
        out.push_back(std::move(item).value());
    }
    return out;
}

template <class T, class Map>
StoreResult<std::vector<T>> read_list(sql::Connection& conn, const std::string& text,
                                      std::initializer_list<sql::Value> params, std::string_view what, Map map,
                                      std::size_t expected_rows = 0) {
    return read_list<T>(conn, text, std::span<const sql::Value>(params.begin(), params.size()), what, map,
                        expected_rows);
}

}  // namespace rure::storage::app
