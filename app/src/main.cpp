#include <cstdio>

#include "rure/app/entry.hpp"

namespace {
// The desktop application's run. Until the application layer lands, a plain start says so.
int run() {
    std::fputs("rure: the desktop application is not built yet; only --build-info works in this build\n", stderr);
    return 1;
}
}  // namespace

int main(int argc, char** argv) { return rure::app::entry::main_entry(argc, argv, run); }
