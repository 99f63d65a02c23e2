// A second start as the tests see it: hands this process's arguments to the running instance
// when the environment carries an activation token. Exit 0 when it was handed over (the hand-over
// ends the process), 1 when the running instance was called and gave no answer (the start ends
// with that error), 3 when the start would go on normally.
#include <string>
#include <vector>

#include "rure/app/surface/activation.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    rure::app::surface::activation::forward_to_running_instance(args);
    return 3;
}
