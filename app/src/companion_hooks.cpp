#include "companion_hooks.hpp"

#include <rure/app/commands/companion_bodies.hpp>

namespace rure::app {

void install_companion_hooks(RunHooks& hooks) {
    hooks.start.companion = [](const orchestrator::StatePtr& state,
                               const std::optional<std::filesystem::path>& container) -> orchestrator::ServiceResult {
        return commands::companion_bodies::start_service(state, container);
    };
}

}  // namespace rure::app
