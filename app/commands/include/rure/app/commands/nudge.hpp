// The nudge answer behind the web UI's `nudge_act` and the nudge window's buttons: the
// orchestrator's answer on the blocking pool, its outcome handed to `done` unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/enums.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands::nudge {

// The user's answer to the nudge `nudge_id`; an answer to a nudge no longer open is ignored.
void nudge_act(std::shared_ptr<state::AppState> state, std::string nudge_id, ipc::NudgeAction action,
               std::function<void(BodyResult<void>)> done);

}  // namespace rure::app::commands::nudge
