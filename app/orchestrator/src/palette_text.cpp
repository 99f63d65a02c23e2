#include "rure/app/orchestrator/palette_text.hpp"

#include <rure/app/state/app_state.hpp>
#include <rure/core/text.hpp>

namespace rure::app::orchestrator::palette {

std::string timer_running_text(const state::AppState& state, const std::optional<std::string>& running_name) {
    if (running_name) return state.text("main.palette.suite.timerRunning", {core::text::isolated_name(*running_name)});
    return state.text("main.palette.suite.timerRunningUnnamed");
}

}  // namespace rure::app::orchestrator::palette
