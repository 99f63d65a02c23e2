#include "entry_util.hpp"

#include <limits>

namespace rure::storage::writes {

std::int32_t whole_minutes_between(UtcDateTime from, UtcDateTime to) noexcept {
    if (to <= from) return 0;
    // `to` is later, so the difference of the seconds fits an unsigned 64-bit value.
    std::uint64_t seconds = static_cast<std::uint64_t>(to.unix_seconds()) - static_cast<std::uint64_t>(from.unix_seconds());
    if (to.nanos() < from.nanos()) --seconds;
    const std::uint64_t minutes = seconds / 60;
    if (minutes > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(minutes);
}

const TableSet& entry_tables() {
    static const TableSet tables = db::table_set({StoreTable::TimeEntry});
    return tables;
}

}  // namespace rure::storage::writes
