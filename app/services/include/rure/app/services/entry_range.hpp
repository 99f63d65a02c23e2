// Which entries a listed range holds: those that have a start inside it.
#pragma once

#include <vector>

#include <rure/app/ipc/views/panel.hpp>
#include <rure/core/model.hpp>

namespace rure::app::services {

// True when the entry has a start at or after the range's start (when it has one) and before
// its end (when it has one).
bool starts_in_range(const core::TimeEntry& entry, const ipc::DateRange& range);

// Drops the entries that do not start in the range; the others keep their order.
void keep_starting_in_range(std::vector<core::TimeEntry>& entries, const ipc::DateRange& range);

}  // namespace rure::app::services
