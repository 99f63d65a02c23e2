// The program itself, loaded by the entry (main.cpp) for a first instance only: the run with the
// program's hooks, and the end of the process without static destructors.
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "program_hooks.hpp"
#include "rure/app/orchestrator/session_end.hpp"

extern "C" __attribute__((visibility("default"))) int rure_program_main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const int code = rure::app::run(args, rure::app::program_hooks(args));
    // The program's worker threads (the snapshot publisher, the periodic workers) are detached
    // and may still be inside a snapshot build. Static destructors run under them would free
    // what they read (the time-zone database among others). The quit has already stopped the
    // services and checkpointed the store, and the log and "state.json" write through, so the
    // process ends here without them.
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check a sanitizer build makes at exit: it is made here, reported
    // on standard error, and leaves the exit status as it is. The quit is over, so a watchdog
    // armed by a session-end signal must not cut the check short and turn the exit into 1.
    rure::app::orchestrator::quit::Watchdog::process().stand_down();
    __lsan_do_recoverable_leak_check();
#endif
    std::_Exit(code);
}
