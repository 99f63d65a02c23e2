// The guards around an update installation: the check that lets one begin, and the catch-up
// after one failed while the program went on running.
#include <utility>
#include <vector>

#include "timers_common.hpp"

namespace rure::app::orchestrator::timers {

rerud::base::expected<InstallToken, std::string> install_blocker(const StatePtr& state) {
    auto guard = lock_guard();
    if (guard->install_running) {
        return rerud::base::unexpected(state->text("settings.general.updates.notice.installRunning"));
    }
    const bool prompt_waits = [&] {
        auto locked = state->lock();
        return locked->work.pending_recovery || locked->work.pending_idle_recovery;
    }();
    if (prompt_waits) return rerud::base::unexpected(state->text("settings.general.updates.notice.finishRecovery"));
    guard->install_running = true;
    return InstallToken{};
}

void end_install(const StatePtr& state, InstallToken) {
    const auto hk = hooks();
    bool prompt_opened = false;
    std::optional<storage::TimerBatchOutcome> deferred;
    {
        auto guard = lock_guard();
        const bool slept = guard->sleep_checkpoint;
        guard->install_running = false;
        guard->sleep_checkpoint = false;
        const auto now = timers_now(*state, hk);
        std::vector<storage::RecoveryOrphan> orphans;
        if (slept) {
            auto scan = state->services().store.scan_running_timers(now);
            if (!scan) {
                timers_log()->warn("running-timer scan after failed update: {}", scan.error().text());
                return;
            }
            orphans = std::move(scan->orphans);
            // The checkpoint held back the heartbeats of the agent sessions' entries too; their
            // sessions end them, as after any sleep.
            const auto agent_entries = state->live_agent_entry_ids();
            std::erase_if(orphans, [&](const auto& orphan) { return agent_entries.contains(orphan.entry_id); });
        }
        deferred = apply_deferred_idle_recovery(state, now, orphans);
        prompt_opened = open_recovery_prompt(state, std::move(orphans));
    }
    if (prompt_opened) show_pending_recovery(state);
    if (deferred) {
        timers_trigger(state, hk, std::move(deferred->triggers));
        timers_report_first_failure(state, *deferred);
        state->request_snapshot(true);
        if (hk.show_idle_prompt) hk.show_idle_prompt(state);
    }
}

}  // namespace rure::app::orchestrator::timers
