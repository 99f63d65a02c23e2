// The program's phone companion: the start builds the companion service (unavailable without a
// suite container, not in a probe build, as the start decides) and spawns its start task; the
// quit stops its listener last among the services.
#pragma once

#include "rure/app/run.hpp"

namespace rure::app {

void install_companion_hooks(RunHooks& hooks);

}  // namespace rure::app
