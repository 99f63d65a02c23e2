#include "rure/app/orchestrator/change_listener.hpp"

#include <algorithm>

namespace rure::app::orchestrator {

bool is_data_change(const storage::StoreChange& change) {
    return std::any_of(change.tables.begin(), change.tables.end(),
                       [](storage::StoreTable t) { return t != storage::StoreTable::ActivitySample; });
}

bool touches_catalog(const storage::StoreChange& change) {
    return std::any_of(change.tables.begin(), change.tables.end(), [](storage::StoreTable t) {
        return t == storage::StoreTable::Client || t == storage::StoreTable::Project ||
               t == storage::StoreTable::TimeEntry;
    });
}

void on_store_change(const storage::StoreChange& change, const std::function<void(bool data_changed)>& request_snapshot,
                     const std::shared_ptr<rerud::sync::SuiteSync>& suite_sync) {
    request_snapshot(is_data_change(change));
    if (!touches_catalog(change) || !suite_sync) return;
    // Suite sync sorts the rows itself: deleted entries' nodes go at once on this thread, the
    // rest is queued for its uplift thread, and a write without captured rows asks for a repair.
    suite_sync->on_store_change(change);
}

}  // namespace rure::app::orchestrator
