// The timer operations behind the web UI's `start_timer`, `stop_timer` and
// `stop_all_timers` and the surface's tray and "--stop-all" tasks. Each moves the
// orchestrator's (blocking) operation to the blocking pool and hands its outcome, unchanged,
// to `done`: the entry id of a start, nothing, or the text already worded for the user. A
// start and a stop are answered as soon as the store has written them; the orchestrator then
// fires the webhooks, updates the runtime state and the panel and requests the snapshot on
// the same pool thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/inputs.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands::timers {

using StatePtr = std::shared_ptr<state::AppState>;

// The start behind every start command and task (blocking): the orchestrator's start at now
// with the default title; a start from the tray, a deep link or the command line that fails
// is also shown to the user as the timer error "timer.error.startFailed". `written`, when
// given, has the new entry's id as soon as the store wrote it.
BodyResult<std::string> start_timer_body(const StatePtr& state, const ipc::StartTimerRequest& request,
                                         const EarlyAnswer<std::string>& written = {});

void start_timer(StatePtr state, ipc::StartTimerRequest request, std::function<void(BodyResult<std::string>)> done);
// Stops the entry now; an id that names no running entry changes nothing and succeeds.
void stop_timer(StatePtr state, std::string entry_id, std::function<void(BodyResult<void>)> done);
// Stops every running timer, trying all of them; the first failure's text.
void stop_all_timers(StatePtr state, std::function<void(BodyResult<void>)> done);

}  // namespace rure::app::commands::timers
