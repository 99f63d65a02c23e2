// Saved report filters: listed by name, saved under a name that is unique ignoring letter
// case and surrounding blanks, deleted by id.
#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/app_local_types.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/store_helpers.hpp>
#include <rure/storage/write_ops.hpp>

#include "app_common.hpp"

namespace rure::storage {

using core::time::truncate_to_millis;
using rerud::base::unexpected;

StoreResult<std::vector<SavedFilter>> Store::list_saved_filters() const {
    static const std::string text = rows::with_columns("SELECT {} FROM saved_filter", rows::kSavedFilterColumns);
    std::vector<SavedFilter> filters;
    {
        auto held = lock();
        filters = RERUD_TRY(
            app::read_list<SavedFilter>(*held, text, {}, "saved filter", saved_filters::filter_from_row));
    }
    sort_saved_filters_by_name(filters);
    return filters;
}

StoreResult<SavedFilter> Store::save_filter(const SavedFilterInput& input, UtcDateTime now) const {
    const std::string name(core::text::trim(input.name));
    if (name.empty()) return unexpected(StoreError(ValidationError::missing_field("Filter name")));
    if (core::text::char_count(name) > 100) {
        return unexpected(StoreError(ValidationError::field_too_long("Filter name", 100)));
    }
    const UtcDateTime at = truncate_to_millis(now);
    // Saved filters are no suite data and no listener shows them: the table set is empty.
    return run_write<SavedFilter>(
        *this, "save_filter", WriteScope::AppLocal, TableSet{}, [&](sql::Connection& conn) -> StoreResult<SavedFilter> {
            auto existing = RERUD_TRY(saved_filters::find_by_name_tx(conn, name));
            SavedFilter f;
            f.id = existing ? existing->id : new_id();
            f.created_at = existing && existing->created_at ? existing->created_at : std::optional<UtcDateTime>(at);
            if (existing && !existing->created_at && existing->unread.count("created_at")) {
                // Keep a creation time this program cannot read as it was stored.
                f.unread["created_at"] = existing->unread.at("created_at");
                f.created_at.reset();
            }
            f.name = name;
            f.chip = input.chip;
            f.query = std::string(core::text::trim(input.query));
            f.client_id = input.client_id && !input.client_id->empty() ? input.client_id : std::nullopt;
            f.period = input.period;
            f.updated_at = at;
            const sql::Value created =
                f.created_at ? app::ts(*f.created_at) : sql::Value(f.unread.at("created_at"));
            RERUD_TRY(lift(db::execute_with_params(
                conn,
                "INSERT OR REPLACE INTO saved_filter (id, name, chip, query, client_id, period, created_at, "
                "updated_at)\n"
                "        VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                {sql::Value(f.id), sql::Value(f.name), sql::Value(f.chip), sql::Value(f.query), sql::Value(f.client_id),
                 sql::Value(f.period), created, app::ts(at)})));
            return f;
        });
}

StoreResult<bool> Store::delete_saved_filter(std::string_view id) const {
    return run_write<bool>(*this, "delete_saved_filter", WriteScope::AppLocal, TableSet{},
                           [&](sql::Connection& conn) -> StoreResult<bool> {
                               const auto n = RERUD_TRY(lift(db::execute_with_params(
                                   conn, "DELETE FROM saved_filter WHERE id = ?1", {sql::Value(id)})));
                               return n > 0;
                           });
}

}  // namespace rure::storage
