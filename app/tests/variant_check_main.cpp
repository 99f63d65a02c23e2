// Decides the build variant of the identifier in argv[1] as the program's start does and
// prints the outcome: the probe build's log line or "release". With "twice" it decides
// again (which must end the process); with "guard" it also prints what the guard of an
// operation with outside effects answers.
#include <cstdio>
#include <string>

#include "rure/app/variant.hpp"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argc > 2 ? argv[2] : "";
    const std::optional<std::string> line = rure::app::variant::init_probe_build(argv[1]);
    if (mode == "twice") rure::app::variant::init_probe_build(argv[1]);
    std::printf("%s\n", line ? line->c_str() : "release");
    if (mode == "guard") {
        const std::optional<std::string> refusal = rure::app::variant::refuse_in_test_build("test_webhook");
        std::printf("%s\n", refusal ? refusal->c_str() : "allowed");
    }
    return 0;
}
