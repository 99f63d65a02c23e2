#include "entry_util.hpp"

#include <limits>

namespace rure::storage::writes {

std::int32_t clamped_minutes(std::int64_t millis) noexcept {
    if (millis <= 0) return 0;
    const std::int64_t minutes = millis / 60000;
    if (minutes > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(minutes);
}

const TableSet& entry_tables() {
    static const TableSet tables = db::table_set({StoreTable::TimeEntry});
    return tables;
}

}  // namespace rure::storage::writes
