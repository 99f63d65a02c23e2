// The changes the running program makes to its runtime state ("state.json"): each is a
// change handed to `AppState::update_runtime`, which applies it under the state's lock and
// writes the whole file while still holding it. Callers decide when; these say what changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/state.hpp>

namespace rure::app::orchestrator::runtime_state {

using core::settings::PersistedRuntime;
using core::time::UtcDateTime;

using RuntimeChange = std::function<void(PersistedRuntime&)>;

// A backup was written: `lastBackupAt` (now for a manual backup, the run's start for an
// automatic one).
RuntimeChange backup_written(UtcDateTime at);
// An update check finished without error: `lastUpdateCheckAt`.
RuntimeChange update_checked(UtcDateTime at);
// The frozen-earnings backfill succeeded: `didBackfillFrozenEarnings`.
RuntimeChange frozen_earnings_backfilled();
// A backup was restored: the restored store may hold invoiced entries from before earnings were
// frozen, so the next start runs the backfill again (`didBackfillFrozenEarnings` false).
RuntimeChange frozen_earnings_backfill_due();
// The previous store was unreadable and moved there while opening: `storeRecoveryBackupPath`.
RuntimeChange store_moved_aside(const std::filesystem::path& moved_to);

// Nudges: muted until an instant (`nudge.mutedUntil`); shown (`lastReviewDate` for the
// end-of-day review, `lastShownAt` for forgot-to-start, both `lastDayStartDate` and
// `lastShownAt` for day start).
RuntimeChange nudge_muted_until(UtcDateTime until);
RuntimeChange review_nudge_shown(UtcDateTime at);
RuntimeChange forgot_to_start_nudge_shown(UtcDateTime at);
RuntimeChange day_start_nudge_shown(UtcDateTime at);
// A nudge answer that counts as ignoring it: the application's ignore count goes up (at the
// threshold, `core::calc::kIgnoreThreshold`, it joins `suppressedApps`, kept sorted and
// unique), and nudges snooze for
// `snooze_minutes` (at least 1) from `now`.
RuntimeChange nudge_ignored(std::optional<std::string> app, std::int64_t snooze_minutes, UtcDateTime now);

// A timer was started: the project moves to the front of `recentProjectIds` (not for
// recovery, MCP and deep-link starts), and a start the user chose with an application in
// front counts one observation of that application with the project.
RuntimeChange timer_started(ipc::StartSource source, std::string project_id, std::optional<std::string> foreground_app);

// The idle check deferred a recovery; a deferred recovery was cleared.
RuntimeChange idle_recovery_deferred(core::settings::DeferredIdleRecovery deferred);
RuntimeChange idle_recovery_cleared();

// An AI tool's agent tracking switched on (after its hook setup succeeded) or off.
RuntimeChange agent_tool_enabled(ipc::AgentTool tool, bool enabled);

// The hint about the internal project was dismissed.
RuntimeChange internal_hint_dismissed();

}  // namespace rure::app::orchestrator::runtime_state
