#include "rure/app/orchestrator/suite_sync.hpp"

#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/rerud/sync/meetings.hpp>

namespace rure::app::orchestrator::suite {

namespace {

const std::shared_ptr<spdlog::logger>& suite_sync_log() {
    static const auto logger = rerud::base::log::get("rure_app::orchestrator");
    return logger;
}

// Takes the subscription out under the lock; the caller drops it (joining its thread) after.
std::optional<rerud::graph::ChangeBusSubscription> suite_sync_take(
    std::mutex& mutex, std::optional<rerud::graph::ChangeBusSubscription>& slot) {
    std::optional<rerud::graph::ChangeBusSubscription> taken;
    const std::lock_guard lock(mutex);
    taken.swap(slot);
    return taken;
}

}  // namespace

SuiteSyncService::~SuiteSyncService() { suite_sync_take(mutex_, watch_subscription_).reset(); }

void SuiteSyncService::begin(std::function<void()> data_changed,
                             const rerud::graph::change_bus_timings::Timings& watch_timings) {
    sync_->start();
    {
        auto subscription = services::suite_sync::subscribe_graph_changes(
            watch_->container(), [watch = watch_] { return watch->on_graph_change(); }, std::move(data_changed),
            watch_timings);
        const std::lock_guard lock(mutex_);
        watch_subscription_.emplace(std::move(subscription));
    }
    // The worker's first pass may run queued actions: never on the start-up thread.
    auto started = runtime::spawn_detached("rure-actions", [gate = worker_gate_, worker = actions_->worker] {
        const std::lock_guard lock(gate->mutex);
        if (gate->stopped) return;
        worker->start();
    });
    if (!started) suite_sync_log()->warn("rerud action worker not started: {}", started.error());
}

void SuiteSyncService::stop() {
    if (release_graph_views_ && !release_graph_views_()) {
        suite_sync_log()->warn("rerud sync: a read of the graph still runs {} ms after the stop",
                               kGraphReadStopWait.count());
    }
    // The watch's handler reads the graph read-only: it ends before the writers close, so that
    // the last of them is the last connection to the files.
    suite_sync_take(mutex_, watch_subscription_).reset();
    sync_->shutdown();
    // A running uplift pass is not interrupted; the process must not end under it.
    if (!sync_->wait_uplift_idle(kUpliftStopWait)) {
        suite_sync_log()->warn("rerud sync: an uplift pass still runs {} ms after the stop",
                               kUpliftStopWait.count());
    }
}

void SuiteSyncService::stop_action_worker() {
    const std::lock_guard lock(worker_gate_->mutex);
    worker_gate_->stopped = true;
    actions_->worker->stop();
}

ServiceResult start_suite_sync(const StatePtr& state, const std::filesystem::path& container,
                               const SuiteSyncOptions& options) {
    const std::weak_ptr<state::AppState> weak = state;
    auto hosts = host::suite_hosts(state, options.trigger);
    // The store moved aside at a start stays recoverable while its file is there: the graph
    // keeps what it held until then.
    rerud::sync::SyncOptions sync_options = options.sync;
    if (!sync_options.moved_aside_store) {
        if (auto moved = state->runtime().store_recovery_backup_path; moved && !moved->empty()) {
            sync_options.moved_aside_store = std::filesystem::path(*moved);
        }
    }
    auto sync = rerud::sync::SuiteSync::create(container, hosts.store, hosts.pricing, sync_options);

    ActionHostHooks hooks = options.action_hooks;
    hooks.align_meetings = [weak_sync = std::weak_ptr<rerud::sync::SuiteSync>(sync)](
                               const StatePtr&, std::string_view entry_id, const std::optional<std::string>& engagement) {
        if (const auto held = weak_sync.lock()) rerud::sync::meetings::align_for_edges(*held, entry_id, engagement);
    };
    auto actions = rerud::sync::subscribe_changes(container, std::make_shared<AppActionHost>(weak, std::move(hooks)));
    actions->worker->set_confirmation_hook(
        [weak](::rerud::graph::ConfirmationRequest request) { alerts::confirm_ai_action(weak, std::move(request)); });

    auto watch = std::make_shared<services::suite_sync::InvoicedWatch>(container);
    auto service = std::make_shared<SuiteSyncService>(
        sync, std::move(actions), std::move(watch),
        [store = state->services().store] { return store.release_suite_views(kGraphReadStopWait); });
    // The snapshot shows when the exchange with the graph last failed.
    state->set_sync_failed_at([weak_sync = std::weak_ptr<rerud::sync::SuiteSync>(sync)] {
        const auto held = weak_sync.lock();
        return held ? held->unavailable_since() : std::nullopt;
    });
    service->begin(
        [weak] {
            if (const StatePtr held = weak.lock()) held->request_snapshot(true);
        },
        options.watch);
    return std::shared_ptr<state::RunningService>(std::move(service));
}

std::shared_ptr<SuiteSyncService> suite_sync_service(const state::Services& services) {
    const auto held = services.suite_sync.get();
    if (!held) return nullptr;
    return std::dynamic_pointer_cast<SuiteSyncService>(*held);
}

std::shared_ptr<rerud::sync::SuiteSync> suite_sync_of(const state::AppState& state) {
    const auto service = suite_sync_service(state.services());
    return service ? service->sync() : nullptr;
}

std::function<void()> action_worker_stop(const state::Services& services) {
    auto service = suite_sync_service(services);
    if (!service) return nullptr;
    return [service = std::move(service)] { service->stop_action_worker(); };
}

}  // namespace rure::app::orchestrator::suite
