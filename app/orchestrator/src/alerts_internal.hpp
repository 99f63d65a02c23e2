// Shared by the alert files: the resolvers the prompt dialogs hand their answers to.
#pragma once

#include <rure/app/orchestrator/alerts.hpp>

namespace rure::app::orchestrator::alerts {

// A copy of the installed resolvers (each may be empty).
PromptResolvers prompt_resolvers();

}  // namespace rure::app::orchestrator::alerts
