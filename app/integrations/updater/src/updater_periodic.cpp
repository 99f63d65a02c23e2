#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/core/time.hpp>

#include "rure/app/integrations/updater/updater.hpp"

namespace rure::app::integrations::updater {

namespace {

constexpr std::int64_t kPeriodicRetryFailedSeconds = 3'600;
constexpr std::int64_t kPeriodicRetryDaySeconds = 86'400;

std::shared_ptr<spdlog::logger> periodic_log() { return rerud::base::log::get("rure_app::services::updater::in_app"); }

// One pass, then the next 60 s after it ended, while the state lives and the service runs.
void periodic_schedule(const std::shared_ptr<UpdaterService>& service, const std::shared_ptr<runtime::Runtime>& tasks,
                       const std::shared_ptr<PeriodicCheck>& periodic) {
    if (service->stopped() || tasks->shutting_down()) return;
    std::weak_ptr<UpdaterService> weak_service = service;
    std::weak_ptr<runtime::Runtime> weak_tasks = tasks;
    service->keep_periodic(tasks->after(kPeriodicSleep, [weak_service, weak_tasks, periodic](std::stop_token stop) {
        const auto held_service = weak_service.lock();
        const auto held_tasks = weak_tasks.lock();
        if (!held_service || !held_tasks || stop.stop_requested()) return;
        const auto& setup = held_service->setup();
        const auto outcome = periodic->pass(
            *held_service, UtcDateTime::now(), [&setup] { return check(setup); }, [] { return UtcDateTime::now(); });
        if (outcome == PeriodicCheck::Pass::ended) return;
        periodic_schedule(held_service, held_tasks, periodic);
    }));
}

}  // namespace

PeriodicCheck::Pass PeriodicCheck::pass(const UpdaterService& service, UtcDateTime now, const Checker& check,
                                        const Now& clock) {
    const auto state = state_.lock();
    if (!state) return Pass::ended;
    within_reach(now);
    const auto last_check = state->runtime().last_update_check_at;
    const bool enabled = state->settings().updates.automatic_check;
    if (!check_due(enabled, now, started_, last_check, next_retry_)) return Pass::not_due;
    if (service.support().blocker != UpdateBlocker::none) {
        retry_after(now, kPeriodicRetryDaySeconds);
        return Pass::blocked;
    }
    auto found = check();
    const auto finished = clock();
    if (!found) {
        periodic_log()->warn("update check failed: {}", found.error());
        retry_after(finished, kPeriodicRetryFailedSeconds);
        return Pass::failed;
    }
    if (*found) {
        periodic_log()->info("update check: Rure {} is available (running {})", (*found)->version,
                             service.setup().app_version);
    } else {
        periodic_log()->debug("update check: up to date");
    }
    state->set_available_update(available_of(*found));
    state->update_runtime(orchestrator::runtime_state::update_checked(finished));
    retry_after(finished, kPeriodicRetryDaySeconds);
    return *found ? Pass::found : Pass::up_to_date;
}

void PeriodicCheck::retry_after(UtcDateTime from, std::int64_t seconds) {
    retry_from_ = from;
    retry_wait_ = seconds;
    next_retry_ = from.plus(seconds);
}

void PeriodicCheck::within_reach(UtcDateTime now) {
    if (now < started_) started_ = now;
    if (next_retry_ && now < retry_from_) {
        periodic_log()->info("update check: next check time ahead of the clock brought back to {}",
                             core::time::format_rfc3339(now));
        retry_after(now, retry_wait_);
    }
}

void spawn_periodic_check(const std::shared_ptr<UpdaterService>& service, const StatePtr& state) {
    const auto& tasks = state->services().tasks;
    if (!tasks) return;
    // What an update killed in an earlier run left goes at the start, off the main thread.
    (void)runtime::spawn_detached("rure-update-sweep", [service] { sweep_update_leftovers(service->setup()); });
    auto periodic = std::make_shared<PeriodicCheck>(std::weak_ptr<state::AppState>(state), UtcDateTime::now());
    periodic_schedule(service, tasks, periodic);
}

}  // namespace rure::app::integrations::updater
