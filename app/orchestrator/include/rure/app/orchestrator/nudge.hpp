// Nudges: reminders of tracking the user may have forgotten. The tick ("rure-nudge", every
// minute) keeps `working_since` (the start of the current stretch of activity without a
// running timer) and decides whether to evaluate the forgot-to-start nudge or the end-of-day
// review; the evaluations read the day's entries and activity samples on the blocking pool,
// one at a time, and store at most one `active_nudge`. The first wake of a working day raises
// the day-start nudge, a finished AI session the AI-session nudge. Every nudge ends with the
// user's answer (`act`): starting the suggested timer, opening the day review, booking or
// discarding the AI session, snoozing or muting until the next local midnight (or the end of a
// working day that runs past it).
//
// Local times (working hours, the day's start, midnight) are in the app's zone with the
// user's first weekday, from the application state.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/prompts.hpp>
#include <rure/agents/host.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/entry_write_types.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::orchestrator::nudge {

using core::time::UtcDateTime;
using StatePtr = std::shared_ptr<state::AppState>;

// Idle seconds at or above this leave `working_since` as it is and hold the forgot-to-start nudge
// back; above `kAwaySeconds` clear it.
inline constexpr double kActiveBelowSeconds = 60.0;
inline constexpr double kAwaySeconds = 900.0;
// The end-of-day review waits for this much idleness after the end-of-day hour.
inline constexpr double kReviewIdleSeconds = 180.0;

// The timer a "track" answer starts: the suggested project, titled with the application (or
// the project's name), from the nudge's untracked start (a forgot-to-start or day-start nudge
// whose stretch an absence or a sleep ended meanwhile: from the stretch going on, or now), not
// before the latest end of the entries started today or since a start before today; replacing
// running timers, without backdating, the default title allowed, source "nudge".
struct NudgeTimerStart {
    std::string project_id;
    std::string description;
    UtcDateTime start_at;
};

// What the nudges reach outside the application state; each may be empty.
struct NudgeHooks {
    // Seconds since the last input; nothing when the idle source cannot tell (then the user
    // counts as away). Empty: always away.
    std::function<std::optional<double>()> idle_seconds;
    // The latest end among the entries started from `from` up to `now`, or `from` (the timer
    // operations' rule). Empty: `from`.
    std::function<UtcDateTime(const StatePtr&, UtcDateTime from, UtcDateTime now)> latest_end_since;
    // Starts the timer; the failure text is already in the UI language.
    std::function<rerud::base::expected<void, std::string>(const StatePtr&, const NudgeTimerStart&)> start_timer;
    // Shows a timer failure (message key of the "timer.error." family, detail) and keeps it.
    std::function<void(const StatePtr&, const std::string& key, const std::string& detail)> report_failure;
    // Opens the main window on a page; the framework's error text when it cannot.
    std::function<rerud::base::expected<void, std::string>(const StatePtr&, const ipc::MainNavigation&)>
        open_main_window;
    // Hands a write's webhook triggers to the webhook service.
    std::function<void(const StatePtr&, std::vector<storage::WebhookTrigger>)> trigger_webhooks;
    // Runs an evaluation on the blocking pool. Empty: the state's task runtime.
    std::function<void(std::function<void()>)> spawn_blocking;
};

// Installs the hooks (at start; tests install their own).
void install_hooks(NudgeHooks hooks);

// ---- evaluation

// One step of "rure-nudge" at `now` (the state's clock when not given). With nudges switched
// off it withdraws the nudge still waiting for its answer, unless that is an AI session's.
void tick(const StatePtr& state);
void tick_at(const StatePtr& state, UtcDateTime now);
// Sets `nudge_in_flight` and starts the forgot-to-start evaluation on the blocking pool.
void spawn_evaluation(const StatePtr& state, UtcDateTime now, UtcDateTime working_since);
void forgot_to_start(const StatePtr& state, UtcDateTime now, UtcDateTime working_since);
void end_of_day_review(const StatePtr& state, UtcDateTime now, double idle_seconds);
// After a wake from sleep: the day-start nudge of the first wake on a working day.
void day_start(const StatePtr& state);
void day_start_at(const StatePtr& state, UtcDateTime now);

// The project to suggest for the application (learned counts), else the most recent one.
std::optional<ipc::NudgeSuggestion> suggest_project(const state::AppState& state, const std::optional<std::string>& app);
// The suggestion of an active project with an active client; none otherwise.
std::optional<ipc::NudgeSuggestion> suggestion_for_project(const state::AppState& state, const std::string& project_id);

ipc::NudgeRequest new_request(ipc::NudgeKind kind, UtcDateTime untracked_start, UtcDateTime shown_at,
                              std::optional<ipc::NudgeSuggestion> suggestion, std::optional<std::string> app,
                              std::optional<ipc::ReviewSummary> review, std::optional<ipc::AISessionSummary> ai_session);

// ---- answers

// The answer of the nudge `nudge_id` (the command `nudge_act`): success, or the error text in
// the UI language. An answer for a nudge that is no longer active is logged and ignored.
rerud::base::expected<void, std::string> act(const StatePtr& state, const std::string& nudge_id,
                                             ipc::NudgeAction action);
rerud::base::expected<void, std::string> act_at(const StatePtr& state, const std::string& nudge_id,
                                                ipc::NudgeAction action, UtcDateTime now);

// A finished AI session whose entry was written (the agents service's review): remembers the
// open review and raises the AI-session nudge, replacing any active nudge.
using FinishedAiSession = agents::SessionReview;
void review_ai_session(const StatePtr& state, const FinishedAiSession& session);
void review_ai_session_at(const StatePtr& state, const FinishedAiSession& session, UtcDateTime now);

// Mutes every nudge until the next local midnight after `now`, or until the end hour of a working
// day that runs past midnight.
void mute_today(state::AppState& state, UtcDateTime now);

}  // namespace rure::app::orchestrator::nudge
