#include "rure/app/orchestrator/runtime_state.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <rure/core/calc/nudge.hpp>

namespace rure::app::orchestrator::runtime_state {

RuntimeChange backup_written(UtcDateTime at) {
    return [at](PersistedRuntime& r) { r.last_backup_at = at; };
}

RuntimeChange update_checked(UtcDateTime at) {
    return [at](PersistedRuntime& r) { r.last_update_check_at = at; };
}

RuntimeChange frozen_earnings_backfilled() {
    return [](PersistedRuntime& r) { r.did_backfill_frozen_earnings = true; };
}

RuntimeChange frozen_earnings_backfill_due() {
    return [](PersistedRuntime& r) { r.did_backfill_frozen_earnings = false; };
}

RuntimeChange store_moved_aside(const std::filesystem::path& moved_to) {
    return [text = moved_to.string()](PersistedRuntime& r) { r.store_recovery_backup_path = text; };
}

RuntimeChange nudge_muted_until(UtcDateTime until) {
    return [until](PersistedRuntime& r) { r.nudge.muted_until = until; };
}

RuntimeChange review_nudge_shown(UtcDateTime at) {
    return [at](PersistedRuntime& r) { r.nudge.last_review_date = at; };
}

RuntimeChange forgot_to_start_nudge_shown(UtcDateTime at) {
    return [at](PersistedRuntime& r) { r.nudge.last_shown_at = at; };
}

RuntimeChange day_start_nudge_shown(UtcDateTime at) {
    return [at](PersistedRuntime& r) {
        r.nudge.last_day_start_date = at;
        r.nudge.last_shown_at = at;
    };
}

RuntimeChange nudge_ignored(std::optional<std::string> app, std::int64_t snooze_minutes, UtcDateTime now) {
    return [app = std::move(app), minutes = std::max<std::int64_t>(snooze_minutes, 1), now](PersistedRuntime& r) {
        std::set<std::string> suppressed(r.nudge.suppressed_apps.begin(), r.nudge.suppressed_apps.end());
        core::runtime::record_nudge_ignored(app, r.nudge.ignore_counts, suppressed, core::calc::kIgnoreThreshold);
        r.nudge.suppressed_apps.assign(suppressed.begin(), suppressed.end());
        // A snooze beyond the last representable instant snoozes until then.
        r.nudge.snoozed_until = now.plus(minutes * 60).value_or(UtcDateTime::max());
    };
}

namespace {

// Starts that say nothing about what the user works on now.
bool runtime_state_keeps_recent(ipc::StartSource source) {
    using S = ipc::StartSource;
    return source != S::recovery && source != S::mcp && source != S::deepLink;
}

// Starts the user chose while looking at the application in front.
bool runtime_state_learns_app(ipc::StartSource source) {
    using S = ipc::StartSource;
    switch (source) {
        case S::panel:
        case S::suggestion:
        case S::chip:
        case S::continue_:
        case S::tray:
        case S::nudge:
            return true;
        default:
            return false;
    }
}

}  // namespace

RuntimeChange timer_started(ipc::StartSource source, std::string project_id, std::optional<std::string> foreground_app) {
    return [source, project_id = std::move(project_id), app = std::move(foreground_app)](PersistedRuntime& r) {
        if (runtime_state_keeps_recent(source)) core::settings::push_recent_project(r.recent_project_ids, project_id);
        if (runtime_state_learns_app(source) && app) {
            r.app_project_associations = core::runtime::learn_app_project(r.app_project_associations, *app, project_id);
        }
    };
}

RuntimeChange idle_recovery_deferred(core::settings::DeferredIdleRecovery deferred) {
    return [deferred = std::move(deferred)](PersistedRuntime& r) { r.deferred_idle_recovery = deferred; };
}

RuntimeChange idle_recovery_cleared() {
    return [](PersistedRuntime& r) { r.deferred_idle_recovery.reset(); };
}

RuntimeChange agent_tool_enabled(ipc::AgentTool tool, bool enabled) {
    return [tool, enabled](PersistedRuntime& r) {
        switch (tool) {
            case ipc::AgentTool::claude: r.agent_tracking_enabled.claude = enabled; break;
            case ipc::AgentTool::codex: r.agent_tracking_enabled.codex = enabled; break;
            case ipc::AgentTool::antigravity: r.agent_tracking_enabled.antigravity = enabled; break;
        }
    };
}

RuntimeChange internal_hint_dismissed() {
    return [](PersistedRuntime& r) { r.internal_hint_dismissed = true; };
}

}  // namespace rure::app::orchestrator::runtime_state
