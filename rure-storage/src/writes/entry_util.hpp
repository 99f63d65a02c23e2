// Small steps shared by the entry writes.
#pragma once

#include <cstdint>
#include <string>

#include <rure/core/time.hpp>
#include <rure/storage/error.hpp>
#include <rure/storage/change.hpp>
#include <rure/storage/records.hpp>

namespace rure::storage::writes {

// Whole minutes from `from` to `to` to the nanosecond, rounded down, limited to 0 … INT32_MAX
// (0 when `to` is not after `from`).
std::int32_t whole_minutes_between(UtcDateTime from, UtcDateTime to) noexcept;

// Setting or clearing a time field also forgets a stored text that could not be read, so
// the new value (or NULL) is what gets written.
inline void set_end(TimeEntry& e, std::optional<UtcDateTime> t) {
    e.end_time = t;
    e.unread.erase("end_time");
}
inline void set_start(TimeEntry& e, std::optional<UtcDateTime> t) {
    e.start_time = t;
    e.unread.erase("start_time");
}
inline void set_heartbeat(TimeEntry& e, std::optional<UtcDateTime> t) {
    e.last_heartbeat = t;
    e.unread.erase("last_heartbeat");
}
inline void set_updated(TimeEntry& e, UtcDateTime t) {
    e.updated_at = t;
    e.unread.erase("updated_at");
}

// The tables every entry write touches.
const TableSet& entry_tables();

inline StoreError not_found() { return StoreError::time_entry(TimeEntryError::Kind::NotFound); }
inline StoreError client_or_project_not_found() {
    return StoreError::time_entry(TimeEntryError::Kind::ClientOrProjectNotFound);
}

}  // namespace rure::storage::writes
