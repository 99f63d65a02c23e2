// The process's managed state: the one AppState handed to the application once the setup
// step has loaded it, so that commands, plugins and the quit sequence can reach it. The first
// state managed stays; a later one is dropped.
#pragma once

#include <memory>

namespace rure::app::state {

class AppState;

// True when `state` became the managed state.
bool manage(std::shared_ptr<AppState> state);
// The managed state, or nullptr before the setup step managed one (or after release).
std::shared_ptr<AppState> managed();
// Drops the process's strong reference (the quit's last step); threads holding weak
// references end at their next tick.
void release_managed();

}  // namespace rure::app::state
