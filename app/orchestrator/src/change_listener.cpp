#include "rure/app/orchestrator/change_listener.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include <rerud/base/log.hpp>

namespace rure::app::orchestrator {

namespace {

// The notices held by this thread's outermost hold; null while none holds.
thread_local std::vector<std::function<void()>>* held_notices = nullptr;

}  // namespace

namespace change_detail {

bool hold_notice(std::function<void()>& notice) {
    if (held_notices == nullptr) return false;
    held_notices->push_back(std::move(notice));
    return true;
}

}  // namespace change_detail

HeldChangeNotices::HeldChangeNotices() : outermost_(held_notices == nullptr) {
    if (outermost_) held_notices = new std::vector<std::function<void()>>();
}

HeldChangeNotices::~HeldChangeNotices() {
    // Reached with notices left only when the thread left early; they still run.
    try {
        release();
    } catch (const std::exception& e) {
        rerud::base::log::get("rure_app::orchestrator")->error("held change notice failed: {}", e.what());
    } catch (...) {
        rerud::base::log::get("rure_app::orchestrator")->error("held change notice failed");
    }
}

void HeldChangeNotices::release() {
    if (!outermost_) return;
    outermost_ = false;
    std::unique_ptr<std::vector<std::function<void()>>> notices(std::exchange(held_notices, nullptr));
    for (auto& notice : *notices) notice();
}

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
