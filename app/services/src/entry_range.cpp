#include "rure/app/services/entry_range.hpp"

namespace rure::app::services {

bool starts_in_range(const core::TimeEntry& entry, const ipc::DateRange& range) {
    if (!entry.start_time) return false;
    if (range.start && *entry.start_time < *range.start) return false;
    return !range.end || *entry.start_time < *range.end;
}

void keep_starting_in_range(std::vector<core::TimeEntry>& entries, const ipc::DateRange& range) {
    std::erase_if(entries, [&](const core::TimeEntry& e) { return !starts_in_range(e, range); });
}

}  // namespace rure::app::services
