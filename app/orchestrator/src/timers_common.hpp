// What the timer files share besides their public header: the log target, the clock, the
// store error texts, the webhook hand-over and the report of a batch's first failure.
#pragma once

#include <memory>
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

}  // namespace rure::app::orchestrator::timers
