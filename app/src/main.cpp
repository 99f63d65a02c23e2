#include "program_hooks.hpp"
#include "rure/app/entry.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return rure::app::entry::main_entry(argc, argv, [&args] { return rure::app::run(args, rure::app::program_hooks()); });
}
