// The timer guard, the hooks, the start, the stops and the edits of running entries.
#include "rure/app/orchestrator/timers.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/change_listener.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/sleep_wake.hpp>
#include <rure/app/services/store_error_text.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/record.hpp>
#include <rure/core/text.hpp>

#include "timers_common.hpp"

namespace rure::app::orchestrator::timers {

namespace {

// The guard's mutex and flags, one per process.
struct TimerGuardCell {
    std::mutex mutex;
    GuardFlags flags;
};

TimerGuardCell& timer_guard_cell() {
    static TimerGuardCell cell;
    return cell;
}

struct HooksCell {
    std::mutex mutex;
    TimerHooks hooks;
};

HooksCell& timer_hooks_cell() {
    static HooksCell cell;
    return cell;
}

// The last successful start, an agent session's left out, for the double-start check.
struct LastTimerStart {
    std::string project_id;
    runtime::Clock::time_point started;
    StartMode mode = StartMode::replace;
    std::string entry_id;
};

struct LastStartCell {
    std::mutex mutex;
    std::optional<LastTimerStart> last;
};

LastStartCell& last_timer_start_cell() {
    static LastStartCell cell;
    return cell;
}

constexpr auto kDoubleStartWindow = std::chrono::milliseconds(1500);
constexpr std::int64_t kFutureStopToleranceSeconds = 90;

const runtime::Clock& timer_monotonic(const TimerHooks& hooks) {
    return hooks.monotonic ? *hooks.monotonic : runtime::Clock::steady();
}

// The entry of a recent identical start while it still runs.
std::optional<std::string> timer_duplicate_of(const state::AppState& state, const TimerHooks& hooks,
                                              const TimerStartRequest& request) {
    if (request.for_agent_session) return std::nullopt;
    auto& cell = last_timer_start_cell();
    std::lock_guard lock(cell.mutex);
    if (!cell.last || cell.last->mode != request.mode ||
        !core::text::eq_ascii_ignore_case(cell.last->project_id, request.project_id)) {
        return std::nullopt;
    }
    const auto elapsed = std::max(timer_monotonic(hooks).now() - cell.last->started, runtime::Clock::duration::zero());
    if (elapsed >= kDoubleStartWindow) return std::nullopt;
    const auto entry = state.services().store.get_entry(cell.last->entry_id);
    if (!entry || !*entry || !(*entry)->is_running) return std::nullopt;
    return cell.last->entry_id;
}

// The title of a new entry: the trimmed description, else the working-on title when asked
// for, else the description as given.
std::string timer_title(const state::AppState& state, const TimerStartRequest& request,
                        const std::optional<std::string>& project_name) {
    if (request.description) {
        auto trimmed = std::string(core::text::trim(*request.description));
        if (!trimmed.empty()) return trimmed;
    }
    if (!request.default_title) return request.description.value_or(std::string());
    return surface::text::working_on_title(state.ui_language(), project_name);
}

// Steps after the store wrote the new entry: the runtime state, the working phase and the
// nudge, the panel and the snapshot.
void timer_after_start(const StatePtr& state, const TimerHooks& hooks, const TimerStartRequest& request,
                       const std::string& project_id, const std::string& entry_id) {
    const auto settings = state->settings();
    std::optional<std::string> foreground;
    if (settings.nudge.learn_app_projects && state->foreground_available()) {
        auto remembered = state->lock()->work.remembered_foreground;
        if (remembered) {
            foreground = remembered->platform_key;
        } else if (auto current = state->foreground_current()) {
            foreground = current->platform_key;
        }
    }
    state->update_runtime(runtime_state::timer_started(request.source, project_id, std::move(foreground)));

    std::optional<std::string> onboarding;
    {
        auto locked = state->lock();
        locked->work.working_since.reset();
        const bool keeps_ai_nudge = request.source == StartSource::deepLink && locked->work.active_nudge &&
                                    locked->work.active_nudge->kind == ipc::NudgeKind::aiSession;
        if (!keeps_ai_nudge) locked->work.active_nudge.reset();
        onboarding = locked->work.onboarding_project;
    }
    const bool onboarding_start = onboarding && core::text::eq_ascii_ignore_case(*onboarding, project_id);
    if (!onboarding_start && hooks.surface_exists && hooks.surface_exists(state) && hooks.panel_timer_started) {
        hooks.panel_timer_started(state, entry_id);
    }
    state->request_snapshot(true);
}

// The edit guard's and the stop caps' question: is the entry held by a deferred idle recovery?
bool timer_listed_as_deferred(const state::AppState& state, std::string_view entry_id) {
    return deferred_idle_start(state, entry_id).has_value();
}

}  // namespace

// ---- shared helpers of the timer files

std::shared_ptr<spdlog::logger> timers_log() { return rerud::base::log::get("rure_app::orchestrator::timers"); }

UtcDateTime timers_now(const state::AppState& state, const TimerHooks& hooks) {
    return hooks.now ? hooks.now() : state.now();
}

std::string timers_store_message(const state::AppState& state, const storage::StoreError& error) {
    return services::store_error_message(state.texts(state.settings()), error);
}

void timers_trigger(const StatePtr& state, const TimerHooks& hooks, std::vector<storage::WebhookTrigger> triggers) {
    if (!triggers.empty() && hooks.trigger_webhooks) hooks.trigger_webhooks(state, std::move(triggers));
}

void timers_report_first_failure(const StatePtr& state, const storage::TimerBatchOutcome& outcome) {
    if (!outcome.failures.empty()) report_failure(state, outcome.failures.front().key, outcome.failures.front().message);
}

std::map<std::string, std::vector<UtcDateTime>> timers_running_beside(
    const state::AppState& state, const std::function<bool(std::string_view)>& listed) {
    std::map<std::string, std::vector<UtcDateTime>> out;
    const auto running = state.services().store.running_entries();
    if (!running) return out;
    const auto exempt = state.live_agent_entry_ids();
    for (const auto& entry : *running) {
        if (!entry.project_id || !entry.start_time || exempt.contains(entry.id) || listed(entry.id)) continue;
        out[core::text::ascii_lower(*entry.project_id)].push_back(*entry.start_time);
    }
    return out;
}

std::optional<UtcDateTime> timers_first_start_since(const std::vector<UtcDateTime>& starts, UtcDateTime since) {
    std::optional<UtcDateTime> first;
    for (const auto& start : starts) {
        if (!(start < since) && (!first || start < *first)) first = start;
    }
    return first;
}

rerud::base::expected<HeldGuard, std::string> timers_answer_guard(const state::AppState& state,
                                                                  bool runs_timers_again) {
    auto guard = lock_guard();
    if (runs_timers_again && guard->install_running) {
        return rerud::base::unexpected(state.text("settings.general.updates.notice.installRunning"));
    }
    return guard;
}

// ---- the guard and the hooks

HeldGuard lock_guard() {
    auto& cell = timer_guard_cell();
    return HeldGuard(std::unique_lock(cell.mutex), cell.flags);
}

void install_hooks(TimerHooks hooks) {
    auto& cell = timer_hooks_cell();
    std::lock_guard lock(cell.mutex);
    cell.hooks = std::move(hooks);
}

TimerHooks hooks() {
    auto& cell = timer_hooks_cell();
    std::lock_guard lock(cell.mutex);
    return cell.hooks;
}

// ---- start

UtcDateTime latest_end_today(const state::AppState& state, UtcDateTime now) {
    namespace cal = core::calc::calendar;
    const cal::LocalCalendar calendar(state.time_zone());
    return latest_end_since(state, cal::period_bounds(calendar, cal::CalendarUnit::day, now).start, now);
}

UtcDateTime latest_end_since(const state::AppState& state, UtcDateTime from, UtcDateTime now) {
    const auto entries = state.services().store.list_entries_between(from, now.plus(0, 1'000'000).value_or(now));
    if (!entries) return from;
    return core::calc::latest_end_of_day(std::span<const core::TimeEntry>(*entries), from, now);
}

StartResult start_timer(const StatePtr& state, const TimerStartRequest& request,
                        const Written<StartResult>& written) {
    const auto hk = hooks();
    // A sleep the monitor has not reported yet (its poller can see it late) ends the untracked
    // stretch once reported: a start backdated to the stretch must not reach back over it.
    if (request.backdate_to_untracked) look_for_wake(*state);
    auto guard = lock_guard();
    if (guard->install_running) return rerud::base::unexpected(state->text("settings.general.updates.notice.installRunning"));
    if (auto duplicate = timer_duplicate_of(*state, hk, request)) {
        timers_log()->info("timer start deduplicated ({})", request.project_id);
        return *duplicate;
    }

    const auto now = timers_now(*state, hk);
    const auto& store = state->services().store;
    const auto project = store.get_project(request.project_id);
    if (!project) return rerud::base::unexpected(timers_store_message(*state, project.error()));
    const auto not_found = [&] { return rerud::base::unexpected(std::string("Client or project not found")); };
    if (!*project || !(*project)->is_active || !(*project)->client_id) return not_found();
    const auto client = store.get_client(*(*project)->client_id);
    if (!client || !*client || !(*client)->is_active) return not_found();

    auto start = request.start_at ? std::min(*request.start_at, now) : now;
    // Only a backdated start asks whether a timer runs: the write itself stops the running ones.
    if (request.backdate_to_untracked) {
        const auto running = store.running_entries();
        if (!running) return rerud::base::unexpected(timers_store_message(*state, running.error()));
        const auto working_since = running->empty() ? state->lock()->work.working_since : std::nullopt;
        if (working_since) start = core::calc::clamp_time(*working_since, latest_end_today(*state, now), now);
    }

    const auto title = timer_title(*state, request, (*project)->name);
    // The write's change notices (the snapshot request, the uplift) follow the answer.
    HeldChangeNotices notices;
    // The project and its client were read above: the write takes the client's id from them
    // rather than reading both rows once more.
    const auto& client_id = *(*project)->client_id;
    auto started = request.mode == StartMode::parallel
                       ? store.start_timer_alongside(client_id, (*project)->id, title, start, now)
                       : store.start_timer_stopping_others(client_id, (*project)->id, title, start, now);
    if (!started) return rerud::base::unexpected(timers_store_message(*state, started.error()));

    const auto entry_id = started->entry.id;
    const auto stopped = started->stopped.size();
    // The caller has its answer; what follows runs on, still under the guard, in this order.
    if (written) written(StartResult(entry_id));
    notices.release();
    timers_trigger(state, hk, std::move(started->triggers));
    timers_log()->info("timer started {} ({}, {}, {} stopped)", entry_id, core::record::name_of(request.mode),
                       core::record::name_of(request.source), stopped);

    timer_after_start(state, hk, request, (*project)->id, entry_id);

    state->lock()->work.onboarding_project.reset();
    if (!request.for_agent_session) {
        auto& cell = last_timer_start_cell();
        std::lock_guard lock(cell.mutex);
        cell.last = LastTimerStart{request.project_id, timer_monotonic(hk).now(), request.mode, entry_id};
    }
    return entry_id;
}

// ---- stop

rerud::base::expected<UtcDateTime, StopRefusal> validate_stop_at(UtcDateTime start, std::optional<UtcDateTime> end,
                                                                  UtcDateTime now) {
    if (!end) return now;
    if (*end > now.plus(kFutureStopToleranceSeconds).value_or(UtcDateTime::max())) {
        return rerud::base::unexpected(StopRefusal::future);
    }
    const auto at = std::min(*end, now);
    if (at <= start) return rerud::base::unexpected(StopRefusal::before_start);
    return at;
}

namespace {

// The end after the caps of a sleep checkpoint and a deferred idle recovery (`idle_start`, the
// recovery's start when it lists the entry).
UtcDateTime timer_capped_end(const GuardFlags& flags, std::optional<UtcDateTime> idle_start,
                             const storage::TimeEntry& entry, UtcDateTime end) {
    const auto start = entry.start_time.value_or(end);
    if (flags.sleep_checkpoint) end = std::min(end, entry.last_heartbeat.value_or(start));
    if (idle_start) end = std::min(end, std::max(start, *idle_start));
    return end;
}

// The stop shared by `stop_timer` and `stop_timer_with_facts`: a stopped or missing entry
// gives none; a refusal or a failed write the text.
struct TimerStopOutcome {
    std::optional<storage::EntryWithEvents> stopped;
};

rerud::base::expected<TimerStopOutcome, std::string> timer_stop_under_guard(const StatePtr& state,
                                                                            const TimerHooks& hk,
                                                                            const GuardFlags& flags,
                                                                            std::string_view entry_id,
                                                                            std::optional<UtcDateTime> end,
                                                                            bool held_in_range) {
    const auto& store = state->services().store;
    const auto now = timers_now(*state, hk);
    const auto idle_start = deferred_idle_start(*state, entry_id);
    // The entry is read in the stop's own write, which stops it only when it still runs: one
    // transaction where a read before the write would take one of its own.
    std::optional<StopRefusal> refusal;
    bool read = false;
    const storage::RunningStopEnd end_of = [&](const storage::TimeEntry& entry) -> std::optional<UtcDateTime> {
        read = true;
        const auto start = entry.start_time.value_or(UtcDateTime::min());
        auto at = validate_stop_at(start, end, now);
        // An end that another program's clock gave is held between the start and now: refused,
        // it would leave the entry running with nobody left to stop it.
        if (held_in_range && end) at = std::max(std::min(*end, now), start);
        if (!at) {
            refusal = at.error();
            return std::nullopt;
        }
        return timer_capped_end(flags, idle_start, entry, *at);
    };
    auto stopped = store.stop_running_timer(entry_id, end_of, now);
    if (stopped && stopped->read_error) {
        return rerud::base::unexpected(timers_store_message(*state, *stopped->read_error));
    }
    if (!stopped && !read) {
        // The write failed before it read the entry: a missing or stopped entry is no failure,
        // and the end of a running one is refused as the write would have refused it.
        const auto entry = store.get_entry(entry_id);
        if (!entry) return rerud::base::unexpected(timers_store_message(*state, entry.error()));
        if (!*entry || !(*entry)->is_running) return TimerStopOutcome{};
        end_of(**entry);
    }
    if (refusal) {
        return rerud::base::unexpected(state->text(*refusal == StopRefusal::future ? "timer.error.stopAtFuture"
                                                                                  : "timer.error.stopAtBeforeStart"));
    }
    if (!stopped) {
        return rerud::base::unexpected(
            state->text(storage::timer_keys::kSaveFailed, {timers_store_message(*state, stopped.error())}));
    }
    return TimerStopOutcome{std::move(stopped->stopped)};
}

}  // namespace

TimerResult stop_timer(const StatePtr& state, std::string_view entry_id, std::optional<UtcDateTime> end,
                       const Written<TimerResult>& written) {
    const auto hk = hooks();
    auto guard = lock_guard();
    // The write's change notices (the snapshot request, the uplift) follow the answer.
    HeldChangeNotices notices;
    auto outcome = timer_stop_under_guard(state, hk, guard.flags(), entry_id, end, false);
    guard.release();
    if (!outcome) return rerud::base::unexpected(std::move(outcome.error()));
    if (!outcome->stopped) return {};
    // The caller has its answer; the webhooks, the log line and the snapshot request follow.
    if (written) written(TimerResult());
    notices.release();
    timers_trigger(state, hk, std::move(outcome->stopped->triggers));
    timers_log()->info("timer stopped {}", outcome->stopped->entry.id);
    state->request_snapshot(true);
    return {};
}

TimerResult stop_all(const StatePtr& state) {
    const auto running = state->services().store.running_entries();
    if (!running) return rerud::base::unexpected(running.error().text());
    TimerResult first = {};
    for (const auto& entry : *running) {
        auto stopped = stop_timer(state, entry.id);
        if (!stopped && first) first = std::move(stopped);
    }
    return first;
}

std::optional<StoppedTimerFacts> stop_timer_with_facts(const StatePtr& state, std::string_view entry_id,
                                                       std::optional<UtcDateTime> end) {
    const auto& store = state->services().store;
    const auto before = store.get_entry(entry_id);
    if (!before || !*before || !(*before)->is_running) return std::nullopt;
    const auto hk = hooks();
    auto guard = lock_guard();
    auto outcome = timer_stop_under_guard(state, hk, guard.flags(), entry_id, end, true);
    guard.release();
    if (!outcome || !outcome->stopped) return std::nullopt;
    timers_trigger(state, hk, std::move(outcome->stopped->triggers));
    timers_log()->info("timer stopped {}", outcome->stopped->entry.id);
    state->request_snapshot(true);

    const auto entry = store.get_entry(outcome->stopped->entry.id);
    if (!entry || !*entry || !(*entry)->start_time || !(*entry)->end_time) return std::nullopt;
    StoppedTimerFacts facts{(*entry)->id, (*entry)->client_id, (*entry)->project_id, std::nullopt,
                            *(*entry)->start_time, *(*entry)->end_time};
    if (facts.project_id) {
        if (auto project = store.get_project(*facts.project_id); project && *project) facts.project_name = (*project)->name;
    }
    return facts;
}

// ---- edits

rerud::base::expected<HeldGuard, std::string> edit_guard(const StatePtr& state, std::string_view entry_id) {
    auto guard = lock_guard();
    if (!guard->sleep_checkpoint && !timer_listed_as_deferred(*state, entry_id)) return guard;
    const auto entry = state->services().store.get_entry(entry_id);
    if (!entry) return rerud::base::unexpected(timers_store_message(*state, entry.error()));
    if (!*entry || !(*entry)->is_running) return guard;
    return rerud::base::unexpected(state->text("settings.general.updates.notice.installRunning"));
}

TimerResult edit_running_entry(const StatePtr& state, std::string_view entry_id,
                               const storage::RunningEntryUpdate& update) {
    auto guard = edit_guard(state, entry_id);
    if (!guard) return rerud::base::unexpected(std::move(guard.error()));
    const auto hk = hooks();
    auto effective = update;
    if (effective.project_id && effective.project_id->empty()) effective.project_id.reset();
    auto edited = state->services().store.update_running_entry(entry_id, effective, timers_now(*state, hk));
    guard->release();
    if (!edited) return rerud::base::unexpected(timers_store_message(*state, edited.error()));
    timers_trigger(state, hk, std::move(edited->triggers));
    timers_log()->info("running timer edited {}", entry_id);
    state->request_snapshot(true);
    return {};
}

// ---- failures

void report_failure(const StatePtr& state, std::string_view key, std::string_view detail) {
    const auto text = state->text(key, {std::string(detail)});
    timers_log()->error("{}: {}", key, detail);
    state->lock()->work.last_error = text;
    state->request_snapshot(false);
    const auto hk = hooks();
    if (hk.show_timer_error) hk.show_timer_error(state, std::string(key), std::string(detail));
}

}  // namespace rure::app::orchestrator::timers
