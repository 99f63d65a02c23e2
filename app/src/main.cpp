// The entry of `rure`: the build-information flag and the environment the window toolkit needs,
// then the hand-over of a later start to the running instance, all before anything else of the
// program is loaded. A start that carries an activation token calls the running instance's
// activation service, any other later start its single-instance name; either ends here with
// status 0. Only a first instance (or a start whose hand-over nobody took) loads the program,
// librure-program.so with the window toolkit, the web engine and the rest, and runs it.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <rure/app/context/generated_context.hpp>
#include <rure/app/entry.hpp>
#include <rure/app/surface/activation.hpp>
#include <rure/webview/plugins/single_instance.hpp>

namespace {

namespace fs = std::filesystem;

using ProgramMain = int (*)(int argc, char** argv);

// Where the program's library is: beside this executable in a build tree, in ../lib/rure in an
// installed one.
std::vector<fs::path> program_library_places() {
    std::error_code ec;
    const fs::path folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    return {folder / "librure-program.so", folder / ".." / "lib" / "rure" / "librure-program.so"};
}

// Loads the program and runs it; 127 when it cannot be loaded.
int run_program(int argc, char** argv) {
    std::string reasons;
    for (const fs::path& place : program_library_places()) {
        // Global, as the libraries of one executable are: what the program looks up by name in
        // the process (a GDK function of the running display) is found.
        void* program = dlopen(place.c_str(), RTLD_LAZY | RTLD_GLOBAL);
        if (program == nullptr) {
            reasons += std::string(reasons.empty() ? "" : "; ") + dlerror();
            continue;
        }
        if (auto* entry = reinterpret_cast<ProgramMain>(dlsym(program, "rure_program_main"))) return entry(argc, argv);
        reasons += std::string(reasons.empty() ? "" : "; ") + dlerror();
    }
    std::fprintf(stderr, "rure: the program cannot be loaded: %s\n", reasons.c_str());
    return 127;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The program is a library loaded at run time. GCC 12's leak check misreads the thread-local
// storage such a library gets from glibc 2.36 (a made-up range, and the check crashes reading
// it). Without its own record of that storage the check still finds it, through each thread's
// table of it, which it scans as it scans the heap.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif

int main(int argc, char** argv) {
    return rure::app::entry::main_entry(argc, argv, [argc, argv] {
        const std::vector<std::string> args(argv, argv + argc);
        rure::app::surface::activation::forward_to_running_instance(args);
        // Nothing that answered is no failure: the program's own single-instance step decides
        // again once it runs. A running instance that did not take the start may still carry it
        // out: the start is neither handed over again nor run beside it on the same data.
        std::error_code ec;
        const std::string cwd = fs::current_path(ec).string();
        const auto handed = rure::webview::SingleInstance::hand_over(std::string(rure::app::context::kIdentifier), args, cwd);
        if (handed && *handed) return 0;
        if (!handed && handed.error().running) {
            std::fprintf(stderr, "rure: %s\n", rure::webview::unanswered_start_text(handed.error().text).c_str());
            return 1;
        }
        return run_program(argc, argv);
    });
}
