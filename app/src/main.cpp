#include <rure/app/surface/text.hpp>

#include "rure/app/entry.hpp"
#include "rure/app/run.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return rure::app::entry::main_entry(argc, argv, [&args] {
        rure::app::RunHooks hooks;
        hooks.texts = [](std::string_view language, std::string_view key) {
            return rure::app::surface::text::text(language, key);
        };
        return rure::app::run(args, hooks);
    });
}
