// The sentence the suite palette shows when one of the app's own actions did not start a
// timer because one is running already and the user has to choose in the app.
#pragma once

#include <optional>
#include <string>

namespace rure::app::state {
class AppState;
}

namespace rure::app::orchestrator::palette {

// With the running timer's name (an empty name is a name), "main.palette.suite.timerRunning"
// with it, set apart when it reads right to left or holds direction marks; without one,
// "main.palette.suite.timerRunningUnnamed". In the UI language.
std::string timer_running_text(const state::AppState& state, const std::optional<std::string>& running_name);

}  // namespace rure::app::orchestrator::palette
