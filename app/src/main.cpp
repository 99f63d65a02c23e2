#include "rure/app/entry.hpp"
#include "rure/app/run.hpp"
#include "texts.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return rure::app::entry::main_entry(argc, argv, [&args] {
        rure::app::RunHooks hooks;
        hooks.texts = rure::app::ui_text;
        return rure::app::run(args, hooks);
    });
}
