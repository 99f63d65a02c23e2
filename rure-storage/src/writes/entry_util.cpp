#include "entry_util.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include <rerud/base/time_difference.hpp>

namespace rure::storage::writes {

std::int32_t whole_minutes_between(UtcDateTime from, UtcDateTime to) noexcept {
    const std::int64_t minutes = rerud::base::whole_units_between({from.unix_seconds(), from.nanos()},
                                                                  {to.unix_seconds(), to.nanos()}, std::chrono::minutes(1));
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(minutes, 0, std::numeric_limits<std::int32_t>::max()));
}

const TableSet& entry_tables() {
    static const TableSet tables = db::table_set({StoreTable::TimeEntry});
    return tables;
}

}  // namespace rure::storage::writes
