#include "rure/app/commands/nudge.hpp"

#include <rure/app/commands/blocking.hpp>
#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries.hpp"
#include "frame.hpp"

namespace rure::app::commands {

namespace nudge {

void nudge_act(std::shared_ptr<state::AppState> state, std::string nudge_id, ipc::NudgeAction action,
               std::function<void(BodyResult<void>)> done) {
    run_blocking(
        state,
        [nudge_id = std::move(nudge_id), action](const StatePtr& s) -> BodyResult<void> {
            return orchestrator::nudge::act(s, nudge_id, action);
        },
        std::move(done));
}

}  // namespace nudge

namespace entries {

void nudge_act(Call& call) {
    auto nudge_id = call.arg<std::string>(0);
    const auto action = call.arg<ipc::NudgeAction>(1);
    nudge::nudge_act(call.state(), std::move(nudge_id), action, answer_later<void>(call));
}

}  // namespace entries
}  // namespace rure::app::commands
