// The program's parts handed to the run: the quit handling, the build variant, demo mode,
// the start steps and the workers, each over the library that owns it.
#pragma once

#include "rure/app/run.hpp"

namespace rure::app {

RunHooks program_hooks();

}  // namespace rure::app
