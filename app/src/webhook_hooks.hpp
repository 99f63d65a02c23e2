// The program's webhook wiring: the start runs the retry processor of the state's webhook
// service (not in demo mode or a probe build, as the start decides), and every store write's
// change events reach the service through the command conventions' webhook trigger (never in
// a probe build).
#pragma once

#include "rure/app/run.hpp"

namespace rure::app {

void install_webhook_hooks(RunHooks& hooks);

}  // namespace rure::app
