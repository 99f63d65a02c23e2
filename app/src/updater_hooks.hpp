// The program's updater wiring: the updater service of the process (the build's updater
// settings, the AppImage it runs from, progress events to every web view, the restart into
// an installed update), the updater plugin's own commands when the updater is configured, the
// snapshot's update channel, the daily background check, and its stop at the end of the run
// (which stops a running download and deletes its partial file).
#pragma once

#include "rure/app/run.hpp"

namespace rure::app {

void install_updater_hooks(RunHooks& hooks);

}  // namespace rure::app
