// The application's timer operations over the store's timer and recovery writes: starts
// (deduplicated, checked, backdated), stops and stop-at, edits of running entries and the
// edit guard, the heartbeat, the running-timer scan and the recovery prompt, the idle check
// and the idle prompt, the wake-from-sleep checkpoint, and the guards around an update
// installation.
//
// Every operation runs under the one process-wide timer guard for its whole length (the
// recovery answers `stopAtHeartbeat` and `discard`, the idle answer `discardStop`, the scan at
// start and the reset after a restore excepted). Lock order: the timer guard, then the state's
// inner lock, which is held only for short reads and swaps and never during a store write.
//
// Operations return success or a text already in the UI language. Batch failures (recovery,
// idle, sleep) are shown once, by the first failed entry, through `report_failure`.
//
// What lives in other parts of the program (webhooks, the panel, the alerts and dialogs, the
// idle source, the day-start nudge) is reached through `TimerHooks`, installed once at start;
// an empty hook is a service not part of this build and is skipped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/agents/host.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/records.hpp>

namespace rure::app::orchestrator::timers {

using core::time::UtcDateTime;
using StatePtr = std::shared_ptr<state::AppState>;

// Success, or a text ready to show in the UI language.
using TimerResult = rerud::base::expected<void, std::string>;
// The running entry's id, or a text ready to show.
using StartResult = rerud::base::expected<std::string, std::string>;

// Receives a start's or a stop's outcome as soon as the store has written it, before what
// follows the write (the webhooks, the log line, the runtime state, the working phase and the
// nudge, the panel, the snapshot request), so that the caller is answered while those run; the
// operation returns the same outcome when it ends. Empty: the outcome is only returned.
template <class Result>
using Written = std::function<void(const Result&)>;

// ---- the guard

// The two flags the guard carries; both start false and are never saved.
struct GuardFlags {
    bool install_running = false;   // an update installation has begun
    bool sleep_checkpoint = false;  // the machine slept while an update installed
};

// The process-wide timer guard, held. Moving it moves the hold; destroying it releases it.
class HeldGuard {
public:
    HeldGuard(std::unique_lock<std::mutex> lock, GuardFlags& flags) : lock_(std::move(lock)), flags_(&flags) {}
    GuardFlags& flags() const noexcept { return *flags_; }
    GuardFlags* operator->() const noexcept { return flags_; }
    bool held() const noexcept { return lock_.owns_lock(); }
    void release() {
        if (lock_.owns_lock()) lock_.unlock();
    }

private:
    std::unique_lock<std::mutex> lock_;
    GuardFlags* flags_;
};

// Waits for the guard and returns it held.
HeldGuard lock_guard();

// ---- what the timer operations reach elsewhere

struct TimerHooks {
    // The wall clock (UTC); empty: the state's clock.
    std::function<UtcDateTime()> now;
    // The monotonic clock of the double-start check; nullptr: the steady clock.
    const runtime::Clock* monotonic = nullptr;
    // Hands the write's webhook triggers to the webhook service.
    std::function<void(const StatePtr&, std::vector<storage::WebhookTrigger>)> trigger_webhooks;
    // True when the desktop surface is set up.
    std::function<bool(const StatePtr&)> surface_exists;
    // Tells the panel of the start of the entry (`TimerStarted`).
    std::function<void(const StatePtr&, const std::string& entry_id)> panel_timer_started;
    // Lowers the panel's modal count by one (a native prompt dialog was answered).
    std::function<void(const StatePtr&)> panel_modal_done;
    // The alert titled "timer.error.title" with the key's text filled with the detail.
    std::function<void(const StatePtr&, const std::string& key, const std::string& detail)> show_timer_error;
    // Shows the pending recovery prompt (web alert or native dialog).
    std::function<void(const StatePtr&)> show_recovery_prompt;
    // Shows the pending idle prompt (web alert or native dialog).
    std::function<void(const StatePtr&)> show_idle_prompt;
    // Withdraws queued web alerts of a prompt id.
    std::function<void(const StatePtr&, const std::string& prompt_id)> drop_prompt_alerts;
    // Seconds since the last user input; none when the source cannot tell.
    std::function<std::optional<double>(const StatePtr&)> idle_seconds;
    // The day-start nudge check after a wake.
    std::function<void(const StatePtr&, UtcDateTime wake)> day_start_nudge;
};

// Installs the hooks of this process (at start, before any worker runs).
void install_hooks(TimerHooks hooks);
// A copy of the installed hooks.
TimerHooks hooks();

// ---- start

// Modes and sources as the web UI names them ("replace", "parallel"; "panel" … "cli").
using ipc::StartMode;
using ipc::StartSource;

struct TimerStartRequest {
    std::string project_id;
    std::optional<std::string> description;
    std::optional<UtcDateTime> start_at;  // none: now; a future start is now
    StartMode mode = StartMode::replace;
    bool backdate_to_untracked = false;
    bool default_title = false;
    StartSource source = StartSource::panel;
    // An agent session's start. The double-start check leaves it out: it neither gets the user's
    // entry nor gives the user's next start its own, and two sessions' starts each get an entry
    // (the agent tracker joins a session to an entry it already runs by itself).
    bool for_agent_session = false;
};

// Starts a timer; blocking (run it on a worker thread). A start of the same project in the
// same mode within 1.5 s of the last one, whose entry still runs, returns that entry's id (a
// double click); starts for agent sessions are left out of this on both sides.
StartResult start_timer(const StatePtr& state, const TimerStartRequest& request,
                        const Written<StartResult>& written = {});

// The latest end among the entries that began today (the local day of `now` in the user's
// zone); local midnight when none has ended or the list cannot be read.
UtcDateTime latest_end_today(const state::AppState& state, UtcDateTime now);
// The same for the entries that began from `from` on, whatever day; `from` when none has ended
// or the list cannot be read.
UtcDateTime latest_end_since(const state::AppState& state, UtcDateTime from, UtcDateTime now);

// ---- stop and running-entry edits

enum class StopRefusal : std::uint8_t { future, before_start };

// The end of a stop: now without a requested end; a requested end more than 90 s ahead is
// refused, one up to 90 s ahead becomes now; an end not after the start is refused.
rerud::base::expected<UtcDateTime, StopRefusal> validate_stop_at(UtcDateTime start, std::optional<UtcDateTime> end,
                                                                  UtcDateTime now);

// Stops one timer at now or at `end`. Success also when it does not exist or no longer runs.
TimerResult stop_timer(const StatePtr& state, std::string_view entry_id, std::optional<UtcDateTime> end = {},
                       const Written<TimerResult>& written = {});
// Stops every running timer, in list order; the first failure's message.
TimerResult stop_all(const StatePtr& state);

// What a stop finished, as agent tracking's host hands it on.
using StoppedTimerFacts = agents::StoppedEntry;
// As `stop_timer`, with an end in the future taken as now and one at or before the start as the
// start; none on any failure.
std::optional<StoppedTimerFacts> stop_timer_with_facts(const StatePtr& state, std::string_view entry_id,
                                                       std::optional<UtcDateTime> end = {});

// The guard every edit of an entry takes first and holds until its write is done; refused
// (with the install notice) while the entry runs and a sleep checkpoint or a deferred idle
// recovery holds it.
rerud::base::expected<HeldGuard, std::string> edit_guard(const StatePtr& state, std::string_view entry_id);

// Edits a running entry (an empty project id leaves the project).
TimerResult edit_running_entry(const StatePtr& state, std::string_view entry_id,
                               const storage::RunningEntryUpdate& update);

// Shows a timer failure: the key's text with the detail, logged, kept as the snapshot's last
// error and shown as the timer error alert.
void report_failure(const StatePtr& state, std::string_view key, std::string_view detail);

// ---- heartbeat and recovery

// One heartbeat pass over the running timers (none while a sleep checkpoint holds).
void heartbeat(const StatePtr& state);
// The running-timer scan at start: a deferred idle recovery first, then the orphan prompt.
void scan_at_start(const StatePtr& state);
// Stops the orphans at their heartbeat and merges them into the pending prompt (new id);
// true when a prompt is pending now. Takes no guard: callers that need it hold it.
bool open_recovery_prompt(const StatePtr& state, std::vector<storage::RecoveryOrphan> orphans);
// Shows the pending recovery prompt when the surface exists.
void show_pending_recovery(const StatePtr& state);
// The user's answer to the recovery prompt `prompt_id`; an older id is ignored as stale.
// Every answer holds the timer guard until it is applied; `resume` gets the install notice
// while an update installs and the prompt stays pending.
TimerResult resolve_recovery(const StatePtr& state, std::string_view prompt_id, storage::RecoveryChoice choice);
// The native dialog's answer (its own thread): lowers the panel's modal count and applies it.
void on_recovery_answer(const StatePtr& state, const std::string& prompt_id, storage::RecoveryChoice choice);
// After a backup restore: drops the prompts, the nudge and the deferred idle recovery, has the
// next start run the frozen-earnings backfill over the restored store, and opens a prompt for
// the restored store's orphans.
void after_restore(const StatePtr& state, std::vector<storage::RecoveryOrphan> orphans);

// ---- idle

// The idle threshold in seconds: the idle timeout in minutes, at least one minute.
double idle_threshold_seconds(const core::settings::IdleSettings& idle) noexcept;
// One idle check (the "rure-idle" tick).
void check_idle(const StatePtr& state);
// Makes the stop's prompt the pending one; returns the stop's outcome.
storage::TimerBatchOutcome install_idle_prompt(const StatePtr& state, storage::IdleStop stop);
// Carries out a deferred idle recovery; takes the orphans it handles out of `orphans`.
std::optional<storage::TimerBatchOutcome> apply_deferred_idle_recovery(const StatePtr& state, UtcDateTime now,
                                                                       std::vector<storage::RecoveryOrphan>& orphans);
void clear_deferred_idle_recovery(const StatePtr& state);
std::optional<UtcDateTime> deferred_idle_start(const state::AppState& state, std::string_view entry_id);
// The user's answer to the idle prompt `prompt_id`, under the timer guard as the recovery
// answer; `asBreak` and `keep` get the install notice while an update installs.
TimerResult resolve_idle_recovery(const StatePtr& state, std::string_view prompt_id,
                                  storage::IdleRecoveryChoice choice);
void on_idle_answer(const StatePtr& state, const std::string& prompt_id, storage::IdleRecoveryChoice choice);

// ---- sleep and wake

// The wake checkpoint: after more than 90 s asleep every running timer but the live agent
// sessions' (their sessions end them) is stopped at the sleep start (or its older heartbeat)
// and the recovery prompt opens; during an installation the heartbeats are written back
// instead and the sleep checkpoint is set.
void on_power_event(const StatePtr& state, UtcDateTime wake, double slept_seconds);

// ---- update installation

// The token of a running installation: the guard's flag is set while it lives in the caller.
struct InstallToken {};
// Lets an installation begin, or the notice that blocks it (one already runs; a recovery
// prompt waits).
rerud::base::expected<InstallToken, std::string> install_blocker(const StatePtr& state);
// After a failed installation: clears the flags and catches up on what the installation held
// back (frozen timers, deferred idle recovery).
void end_install(const StatePtr& state, InstallToken token);

}  // namespace rure::app::orchestrator::timers
