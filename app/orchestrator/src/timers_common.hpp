// What the timer files share besides their public header: the log target, the clock, the
// store error texts, the webhook hand-over, the report of a batch's first failure and the
// timers started beside a waiting prompt.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "rure/app/orchestrator/timers.hpp"

namespace rure::app::orchestrator::timers {

// "rure_app::orchestrator::timers".
std::shared_ptr<spdlog::logger> timers_log();
// The hooks' clock, else the state's.
UtcDateTime timers_now(const state::AppState& state, const TimerHooks& hooks);
// A store error as the user reads it.
std::string timers_store_message(const state::AppState& state, const storage::StoreError& error);
// Hands non-empty triggers to the webhook hook.
void timers_trigger(const StatePtr& state, const TimerHooks& hooks, std::vector<storage::WebhookTrigger> triggers);
// `report_failure` with the first failure of a batch, when there is one.
void timers_report_first_failure(const StatePtr& state, const storage::TimerBatchOutcome& outcome);

// The starts of the timers running now that the user may have started by other means (the
// tray, a second window, the MCP server) while a prompt waited, by lower-case project id: the
// running timers with a project and a start that the prompt does not list (`listed`) and that
// are no agent session's.
std::map<std::string, std::vector<UtcDateTime>> timers_running_beside(
    const state::AppState& state, const std::function<bool(std::string_view)>& listed);
// The earliest of `starts` at or after `since`.
std::optional<UtcDateTime> timers_first_start_since(const std::vector<UtcDateTime>& starts, UtcDateTime since);
// Notes a sleep that began at `sleep_start` for each orphan of the recovery prompt stopped
// before it, unless an earlier sleep is noted for it already.
void recovery_slept_from(snapshot::PendingRecovery& prompt, UtcDateTime sleep_start);

// The guard a prompt answer holds until it is applied: every answer waits for a running
// timer operation. An answer that makes timers run again gets the install notice instead
// while an update installs; the others are applied all the same.
rerud::base::expected<HeldGuard, std::string> timers_answer_guard(const state::AppState& state,
                                                                  bool runs_timers_again);

// Takes the pending prompt out of its slot when its id is the answered one (exact bytes).
template <class Prompt>
std::optional<Prompt> timers_take_prompt(const state::AppState& state, std::optional<Prompt> state::WorkingState::*slot,
                                         std::string_view prompt_id) {
    auto locked = state.lock();
    auto& pending = locked->work.*slot;
    if (!pending || pending->id != prompt_id) return std::nullopt;
    return std::exchange(pending, std::nullopt);
}

}  // namespace rure::app::orchestrator::timers
