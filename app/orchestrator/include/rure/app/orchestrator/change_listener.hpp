// The store's change listener: after every successful write the UI gets a snapshot request
// (marked as a data change unless only activity samples were written) and suite sync gets the
// changed clients, projects and entries for its uplift into the shared graph. The listener
// holds the shared state only weakly: once the state is gone it does nothing.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include <rure/rerud/sync/service.hpp>
#include <rure/storage/change.hpp>

namespace rure::app::orchestrator {

// True when the write touched any table other than activity samples (none touched: false).
bool is_data_change(const storage::StoreChange& change);
// True when the write touched clients, projects or time entries.
bool touches_catalog(const storage::StoreChange& change);

// One change: the snapshot request, then, with a suite sync set up and catalog tables
// touched, the uplift work (deleted entries' nodes removed first, the rest queued; a write
// that captured no rows schedules a full repair).
void on_store_change(const storage::StoreChange& change, const std::function<void(bool data_changed)>& request_snapshot,
                     const std::shared_ptr<rerud::sync::SuiteSync>& suite_sync);

// Holds the change listener's work for the writes this thread makes until `release` (or the
// end of the hold): the snapshot request and the uplift work wake other threads, which a
// caller waiting for the write's answer need not wait for. Held notices run on this thread,
// in the order of the writes. Holds nest: the outermost one releases.
class HeldChangeNotices {
public:
    HeldChangeNotices();
    ~HeldChangeNotices();
    HeldChangeNotices(const HeldChangeNotices&) = delete;
    HeldChangeNotices& operator=(const HeldChangeNotices&) = delete;

    // Runs what was held, now; later writes of this thread notify at once.
    void release();

private:
    bool outermost_ = false;
};

namespace change_detail {
// Keeps `notice` for the hold of this thread; false (and `notice` untouched) when none holds.
bool hold_notice(std::function<void()>& notice);
}  // namespace change_detail

// The listener to register with the store (`Store::subscribe`). `State` offers
// `request_snapshot(bool)`; `suite_sync_of(const State&)` gives the suite sync service, or
// nullptr while there is none (no suite container, not started yet).
template <class State, class SuiteSyncOf>
storage::ChangeListener store_change_listener(std::weak_ptr<State> state, SuiteSyncOf suite_sync_of) {
    return storage::make_listener(
        [state = std::move(state), suite_sync_of = std::move(suite_sync_of)](const storage::StoreChange& change) {
            auto notice = [state, suite_sync_of](const storage::StoreChange& noticed) {
                const auto held = state.lock();
                if (!held) return;
                on_store_change(
                    noticed, [&](bool data_changed) { held->request_snapshot(data_changed); }, suite_sync_of(*held));
            };
            std::function<void()> later = [notice, change] { notice(change); };
            if (!change_detail::hold_notice(later)) notice(change);
        });
}

}  // namespace rure::app::orchestrator
