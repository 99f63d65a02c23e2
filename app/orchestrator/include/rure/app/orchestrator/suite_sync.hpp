// Suite sync as the program runs it: the sync service over the state's store, the action
// worker through which queued graph actions reach the app (with the AI-consent question as
// its confirmation hook), and the invoiced-entries watch on the container's change bus. The
// three live in the state's suite slot as one `SuiteSyncService`; the quit stops suite sync
// (with the watch) in its "rerud sync" step and the action worker in the next one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <rerud/graph/change_bus.hpp>
#include <rure/app/orchestrator/action_host.hpp>
#include <rure/app/orchestrator/host.hpp>
#include <rure/app/orchestrator/start.hpp>
#include <rure/app/services/suite_sync_watch.hpp>
#include <rure/rerud/sync/service.hpp>
#include <rure/rerud/sync/subscribe.hpp>

namespace rure::app::orchestrator::suite {

// How long the quit waits for a running uplift pass to end.
inline constexpr std::chrono::milliseconds kUpliftStopWait{2000};
// How long the quit waits for the app's own reads of the graph under way (the invoice facts of
// entry rows, the meetings of a day review's proposals, read on a command's thread), which it
// tells to stop first, before suite sync closes its writers.
inline constexpr std::chrono::milliseconds kGraphReadStopWait{1000};

class SuiteSyncService final : public state::RunningService {
public:
    // `release_graph_views` closes what the app keeps open of the graph beside suite sync (the
    // app store's guard view of core.sqlite, the reads of the graph under way and any after);
    // the stop runs it before suite sync closes its writers. It answers whether no read was
    // left under way.
    SuiteSyncService(std::shared_ptr<rerud::sync::SuiteSync> sync, std::shared_ptr<rerud::sync::ActionWorkerHandle> actions,
                     std::shared_ptr<services::suite_sync::InvoicedWatch> watch,
                     std::function<bool()> release_graph_views = {})
        : sync_(std::move(sync)),
          actions_(std::move(actions)),
          watch_(std::move(watch)),
          release_graph_views_(std::move(release_graph_views)) {}
    ~SuiteSyncService() override;

    const std::shared_ptr<rerud::sync::SuiteSync>& sync() const noexcept { return sync_; }
    const std::shared_ptr<rerud::sync::ActionWorkerHandle>& actions() const noexcept { return actions_; }
    const std::shared_ptr<services::suite_sync::InvoicedWatch>& watch() const noexcept { return watch_; }

    // Starts suite sync on the calling thread (activation, first drain, catalog reconciliation),
    // then the watch's subscription, then the action worker on its own thread "rure-actions",
    // which runs the worker's first pass and ends. `data_changed` runs after a graph change
    // changed the invoiced entries.
    void begin(std::function<void()> data_changed, const rerud::graph::change_bus_timings::Timings& watch_timings);
    // The release of the app's graph views (waiting up to kGraphReadStopWait for a command
    // still reading the graph), the end of the watch's subscription (waiting for a running
    // handler), suite sync's shutdown (which closes its graph writers, or leaves them
    // to a running uplift pass, which closes them when it ends), and the end of a running
    // uplift pass (waited for up to kUpliftStopWait). The writer closed last merges the graph's
    // write-ahead log and removes it only when no other connection of the process still holds
    // the file, hence the views and the reads go first and keep nothing open after.
    void stop() override;
    // Stops the action worker (waiting for a running action); a worker not started yet never starts.
    void stop_action_worker();
    std::string describe() const override { return "rerud sync"; }

private:
    std::shared_ptr<rerud::sync::SuiteSync> sync_;
    std::shared_ptr<rerud::sync::ActionWorkerHandle> actions_;
    std::shared_ptr<services::suite_sync::InvoicedWatch> watch_;
    std::function<bool()> release_graph_views_;
    std::mutex mutex_;
    std::optional<rerud::graph::ChangeBusSubscription> watch_subscription_;
    // Held while the worker starts, so that a stop never races its subscription.
    struct WorkerGate {
        std::mutex mutex;
        bool stopped = false;
    };
    std::shared_ptr<WorkerGate> worker_gate_ = std::make_shared<WorkerGate>();
};

struct SuiteSyncOptions {
    rerud::sync::SyncOptions sync{};
    rerud::graph::change_bus_timings::Timings watch = rerud::graph::change_bus_timings::kSuiteSync;
    // The webhook pass after a meeting import (the program's webhook trigger).
    host::WebhookTrigger trigger;
    // The timer operations and effects of queued actions; meeting links are aligned by this
    // service's sync whatever `align_meetings` holds.
    ActionHostHooks action_hooks = app_action_host_hooks();
};

// Builds suite sync, its action worker (with `alerts::confirm_ai_action` as the confirmation
// hook) and the invoiced-entries watch over the state's store and the container, and starts
// them. Its result goes to the suite slot.
ServiceResult start_suite_sync(const StatePtr& state, const std::filesystem::path& container,
                               const SuiteSyncOptions& options = {});

// The suite slot's service, or nullptr while suite sync does not run.
std::shared_ptr<SuiteSyncService> suite_sync_service(const state::Services& services);
// The running suite sync of the state, or nullptr.
std::shared_ptr<rerud::sync::SuiteSync> suite_sync_of(const state::AppState& state);
// The action worker's stop for the quit; nullptr while suite sync does not run.
std::function<void()> action_worker_stop(const state::Services& services);

}  // namespace rure::app::orchestrator::suite
