// The program's parts handed to the run: the quit handling, the build variant, demo mode,
// the start steps and the workers, the desktop surface and the main window's size, each over
// the library that owns it.
#pragma once

#include "rure/app/run.hpp"

namespace rure::app {

// `args`: the process's command line, program path first.
RunHooks program_hooks(const std::vector<std::string>& args);

}  // namespace rure::app
