// Shared by the nudge files: the installed hooks and the log.
#pragma once

#include <memory>

#include <rure/app/orchestrator/nudge.hpp>

namespace spdlog {
class logger;
}

namespace rure::app::orchestrator::nudge {

// A copy of the installed hooks.
NudgeHooks hooks();
const std::shared_ptr<spdlog::logger>& nudge_log();

}  // namespace rure::app::orchestrator::nudge
