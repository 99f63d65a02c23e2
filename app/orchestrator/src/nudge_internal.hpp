// Shared by the nudge files: the installed hooks, the log and the end of a mute.
#pragma once

#include <memory>

#include <rure/app/orchestrator/nudge.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/settings.hpp>

namespace spdlog {
class logger;
}

namespace rure::app::orchestrator::nudge {

// A copy of the installed hooks.
NudgeHooks hooks();
const std::shared_ptr<spdlog::logger>& nudge_log();
// Until when "mute today" at `now` holds the nudges: the end of the working day going on.
UtcDateTime nudge_mute_end(const core::settings::NudgeSettings& settings, const core::calc::calendar::LocalCalendar& calendar,
                           UtcDateTime now);

}  // namespace rure::app::orchestrator::nudge
