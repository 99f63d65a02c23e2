// The whole entry list as the report reads it: newest start first, as list_entries() orders
// it (equal starts in the same order, since both walk the start-time index), but with only
// the columns its figures need, so a long list costs a fraction of the full read.
#include <algorithm>

#include <rure/storage/rows.hpp>
#include <rure/storage/store.hpp>

#include "../app/app_common.hpp"

namespace rure::storage {

StoreResult<std::vector<TimeEntry>> Store::list_entry_figures() const {
    static const std::string text =
        rows::with_columns("SELECT {} FROM time_entry ORDER BY start_time DESC", rows::kEntryFigureColumns);
    auto held = lock();
    const std::int64_t count = RERUD_TRY(rows::query_i64(*held, "SELECT COUNT(*) FROM time_entry", {}));
    return app::read_list<TimeEntry>(*held, text, {}, "time entry", rows::entry_figures_from_row,
                                     static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
}

}  // namespace rure::storage
