// Nudge evaluation: the tick, the forgot-to-start and end-of-day evaluations, the day start
// and the project suggestion.
#include "rure/app/orchestrator/nudge.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <set>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/sleep_wake.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/day_timeline.hpp>
#include <rure/core/calc/nudge.hpp>
#include <rure/storage/rows.hpp>

#include "nudge_internal.hpp"

namespace rure::app::orchestrator::nudge {

namespace cal = core::calc::calendar;
namespace timeline = core::calc::day_timeline;

const std::shared_ptr<spdlog::logger>& nudge_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::orchestrator::nudge");
    return logger;
}

namespace {
std::mutex g_nudge_hooks_mutex;
NudgeHooks g_nudge_hooks;

// Clears `nudge_in_flight` when the evaluation ends, however it ends.
class NudgeInFlight {
public:
    explicit NudgeInFlight(const StatePtr& state) : state_(state) {}
    ~NudgeInFlight() { state_->lock()->work.nudge_in_flight = false; }
    NudgeInFlight(const NudgeInFlight&) = delete;
    NudgeInFlight& operator=(const NudgeInFlight&) = delete;

private:
    const StatePtr& state_;
};

// Whether a timer runs; `on_error` is what a store error counts as.
bool nudge_timer_runs(const state::AppState& state, bool on_error) {
    auto running = state.store().running_entries();
    return running ? !running->empty() : on_error;
}

UtcDateTime nudge_start_of_today(const cal::LocalCalendar& calendar, UtcDateTime now) {
    return cal::local_day_start(calendar, now);
}

bool nudge_in_work_hours(const core::settings::NudgeSettings& settings, const cal::LocalCalendar& calendar,
                         UtcDateTime now) {
    return core::calc::in_work_window(settings.work_hours_enabled, settings.workdays, settings.work_start_hour,
                                      settings.work_end_hour, cal::local_weekday(calendar, now),
                                      cal::to_local(calendar, now).hour());
}

bool nudge_before(const std::optional<UtcDateTime>& until, UtcDateTime now) { return until && now < *until; }

// The working day an instant belongs to: its local date, or the day before in the early hours of
// a working day that runs past midnight (none before the first representable day).
std::optional<core::time::Date> nudge_work_date(const core::settings::NudgeSettings& settings,
                                                const cal::LocalCalendar& calendar, UtcDateTime instant) {
    const auto local = cal::to_local(calendar, instant);
    if (!core::calc::hour_of_previous_work_day(settings.work_hours_enabled, settings.work_start_hour,
                                               settings.work_end_hour, local.hour())) {
        return local.date;
    }
    return local.date.plus_days(-1);
}

}  // namespace

UtcDateTime nudge_mute_end(const core::settings::NudgeSettings& settings, const cal::LocalCalendar& calendar,
                           UtcDateTime now) {
    // The end of the local day holding `now`: a day of 23 or 25 hours ends at its own midnight.
    const UtcDateTime midnight = cal::period_bounds(calendar, cal::CalendarUnit::day, now).end;
    const std::int32_t end_hour = settings.work_end_hour;
    if (!settings.work_hours_enabled || settings.work_start_hour < end_hour || end_hour <= 0 || end_hour > 23) {
        return midnight;
    }
    // A working day that runs past midnight ends at its end hour on the next date, where its
    // midnight would let the nudges back for the rest of the night, and a mute in the night's early
    // hours would hold them until the next night's midnight.
    const auto date = nudge_work_date(settings, calendar, now);
    const auto next = date ? date->plus_days(1) : std::nullopt;
    if (!next) return midnight;
    return cal::from_local(calendar, cal::LocalDateTime::at(*next, static_cast<std::uint32_t>(end_hour)));
}

namespace {

bool nudge_prompt_or_nudge_open(const state::WorkingState& work) {
    return work.active_nudge || work.pending_recovery || work.pending_idle_recovery || work.nudge_in_flight;
}

bool nudge_panel_engaged() {
    const auto port = alerts::surface();
    return port != nullptr && port->panel_engaged();
}

// Marks stamped before the system clock was set back lie ahead of now by as much as it went
// back, and would hold the nudges off for those hours on top of what they are for: a snooze can
// have at most its length left and a mute at most the rest of the working day going on, and a
// nudge was shown before now (else every stretch begun before the old mark counts as nudged
// already), at the start of the stretch going on when it was shown in it. `restarted_from` is the
// start a stretch had before it started again at now. Marks out of reach are brought back and
// saved; the marks in force are returned.
core::settings::NudgeRuntime nudge_marks_at(state::AppState& state, UtcDateTime now,
                                            std::optional<UtcDateTime> restarted_from) {
    const double snooze_seconds = core::settings::effective_snooze_minutes(state.settings().nudge) * 60.0;
    const UtcDateTime latest_snooze_end = core::calc::offset_by_seconds(now, snooze_seconds);
    const UtcDateTime end_of_day = nudge_mute_end(state.settings().nudge, snapshot::user_calendar(state), now);
    const auto within_reach = [&](core::settings::NudgeRuntime& marks) {
        bool moved = false;
        const auto cap = [&moved](std::optional<UtcDateTime>& mark, UtcDateTime latest) {
            if (mark && latest < *mark) {
                mark = latest;
                moved = true;
            }
        };
        cap(marks.snoozed_until, latest_snooze_end);
        cap(marks.muted_until, end_of_day);
        const bool in_stretch = restarted_from && marks.last_shown_at && !(*marks.last_shown_at < *restarted_from);
        cap(marks.last_shown_at, in_stretch ? now : core::calc::offset_by_seconds(now, -0.001));
        return moved;
    };
    auto marks = state.runtime().nudge;
    if (!within_reach(marks)) return marks;
    nudge_log()->info("nudge marks ahead of the clock brought back to {}", core::time::format_rfc3339(now));
    state.update_runtime([&](core::settings::PersistedRuntime& runtime) { within_reach(runtime.nudge); });
    return state.runtime().nudge;
}

// Nudges switched off while one still waits for its answer (a panel card or a notification
// the daemon keeps waits as long as it takes): it goes unanswered, as a nudge the user no longer
// wants. The AI session's nudge asks about time the agents tracked and stays.
void nudge_withdraw_when_off(state::AppState& state) {
    std::optional<std::string> withdrawn;
    {
        auto inner = state.lock();
        auto& nudge = inner->work.active_nudge;
        if (!nudge || nudge->kind == ipc::NudgeKind::aiSession) return;
        withdrawn = nudge->id;
        nudge.reset();
    }
    nudge_log()->info("nudge {} withdrawn: nudges are off", *withdrawn);
    state.request_snapshot(false);
}

void nudge_spawn(const StatePtr& state, std::function<void()> work) {
    const auto spawn = hooks().spawn_blocking;
    if (spawn) {
        spawn(std::move(work));
    } else if (const auto& tasks = state->services().tasks) {
        tasks->spawn_blocking([work = std::move(work)](std::stop_token) { work(); });
    } else {
        work();
    }
}
}  // namespace

void install_hooks(NudgeHooks installed) {
    const std::lock_guard lock(g_nudge_hooks_mutex);
    g_nudge_hooks = std::move(installed);
}

NudgeHooks hooks() {
    const std::lock_guard lock(g_nudge_hooks_mutex);
    return g_nudge_hooks;
}

ipc::NudgeRequest new_request(ipc::NudgeKind kind, UtcDateTime untracked_start, UtcDateTime shown_at,
                              std::optional<ipc::NudgeSuggestion> suggestion, std::optional<std::string> app,
                              std::optional<ipc::ReviewSummary> review, std::optional<ipc::AISessionSummary> ai_session) {
    ipc::NudgeRequest request;
    request.id = storage::new_id();
    request.kind = kind;
    request.untracked_start = untracked_start;
    request.shown_at = shown_at;
    request.suggestion = std::move(suggestion);
    request.dominant_app_name = std::move(app);
    request.review = review;
    request.ai_session = std::move(ai_session);
    request.dismiss_after_seconds = ipc::kNudgeDismissAfterSeconds;
    request.surface = ipc::NudgeSurface::window;
    return request;
}

void tick(const StatePtr& state) {
    // A step of the wall clock or a wake the monitor has not reported yet (its poller looks
    // every few seconds) moves or ends the untracked stretch first: read against the clock
    // stepped back, the stretch would start again now, and then be moved back by the step.
    look_for_wake(*state);
    tick_at(state, state->now());
}

void tick_at(const StatePtr& state, UtcDateTime now) {
    const auto idle_source = hooks().idle_seconds;
    const std::optional<double> reported = idle_source ? idle_source() : std::nullopt;
    const double idle = reported.value_or(std::numeric_limits<double>::max());
    const bool running = nudge_timer_runs(*state, false);

    std::optional<UtcDateTime> since;
    std::optional<UtcDateTime> restarted_from;
    bool changed = false;
    {
        auto inner = state->lock();
        auto& working_since = inner->work.working_since;
        const std::optional<UtcDateTime> before = working_since;
        inner->work.idle_unknown = !reported;
        if (running || idle >= kAwaySeconds) {
            working_since.reset();
        } else if (idle < kActiveBelowSeconds && (!working_since || now < *working_since)) {
            // A start after now was stamped before the system clock went back: the stretch
            // starts again now, where it would have had to wait out the hours set back.
            if (working_since) restarted_from = working_since;
            working_since = now;
        }
        changed = before != working_since;
        since = working_since;
    }
    if (changed) state->request_snapshot(false);

    const auto settings = state->settings().nudge;
    const auto marks = nudge_marks_at(*state, now, restarted_from);
    if (!settings.enabled) {
        nudge_withdraw_when_off(*state);
        return;
    }
    if (nudge_before(marks.muted_until, now) || nudge_before(marks.snoozed_until, now)) return;
    if (running || nudge_prompt_or_nudge_open(state->lock()->work)) return;
    if (nudge_panel_engaged()) return;

    const auto calendar = snapshot::user_calendar(*state);
    const bool reviewed_today = marks.last_review_date && cal::same_local_day(calendar, *marks.last_review_date, now);
    if (settings.end_of_day_enabled && !reviewed_today && idle >= kReviewIdleSeconds &&
        cal::to_local(calendar, now).hour() >= static_cast<std::uint32_t>(std::max(settings.end_of_day_hour, 0))) {
        {
            auto inner = state->lock();
            if (inner->work.nudge_in_flight) return;
            inner->work.nudge_in_flight = true;
        }
        nudge_spawn(state, [state, now, idle] { end_of_day_review(state, now, idle); });
        return;
    }

    if (!since) return;
    // Made while the user is away (the screen locked, or off the keyboard a while), the nudge would
    // count down unseen and its timeout count as ignored, towards silencing the application: it
    // waits for them to be back, which the stretch outlasts.
    if (idle >= kActiveBelowSeconds) return;
    const bool nudged_this_stretch = marks.last_shown_at && *marks.last_shown_at >= *since;
    if (core::calc::seconds_between(*since, now) < core::calc::nudge_threshold_seconds(settings.threshold_minutes)) {
        return;
    }
    if (!nudge_in_work_hours(settings, calendar, now)) return;
    if (!nudged_this_stretch) spawn_evaluation(state, now, *since);
}

void spawn_evaluation(const StatePtr& state, UtcDateTime now, UtcDateTime working_since) {
    {
        auto inner = state->lock();
        if (inner->work.nudge_in_flight) return;
        inner->work.nudge_in_flight = true;
    }
    nudge_spawn(state, [state, now, working_since] { forgot_to_start(state, now, working_since); });
}

void forgot_to_start(const StatePtr& state, UtcDateTime now, UtcDateTime since) {
    const NudgeInFlight in_flight(state);
    const auto calendar = snapshot::user_calendar(*state);
    const UtcDateTime today = nudge_start_of_today(calendar, now);
    const auto latest = hooks().latest_end_since;
    const UtcDateTime latest_end = latest ? latest(state, today, now) : today;

    std::vector<core::ActivitySample> samples;
    if (auto listed = state->store().list_activity_between(since, now)) samples = std::move(*listed);
    const timeline::ActivityByMinute activity = timeline::activity_segments(samples, since);
    const timeline::TimeSpan window{since, now};
    const auto top = timeline::top_apps(window, since, activity.app_names, 1);
    const std::optional<std::string> top_app = top.empty() ? std::nullopt : std::optional(top.front());
    // The learned projects are counted per application identifier, the name is what is shown.
    const auto dominant = timeline::dominant_app(window, since, activity.app_keys);

    const auto settings = state->settings().nudge;
    const auto marks = state->runtime().nudge;
    core::calc::NudgeCheck check;
    check.suppressed_apps = std::set<std::string>(marks.suppressed_apps.begin(), marks.suppressed_apps.end());
    check.threshold_seconds = core::calc::nudge_threshold_seconds(settings.threshold_minutes);
    check.current_app = top_app;
    check.now = now;
    check.since = since;
    check.last_shown_at = marks.last_shown_at;
    check.snoozed_until = marks.snoozed_until;
    check.muted_until = marks.muted_until;
    check.in_work_window = nudge_in_work_hours(settings, calendar, now);
    if (!core::calc::nudge_allowed(check)) return;

    auto suggestion = suggest_project(*state, dominant);
    if (!suggestion) return;
    const UtcDateTime untracked_start = core::calc::clamp_time(since, latest_end, now);
    const bool running = nudge_timer_runs(*state, true);

    bool stored = false;
    {
        auto inner = state->lock();
        auto& work = inner->work;
        if (!running && !work.active_nudge && work.working_since == since) {
            work.active_nudge = new_request(ipc::NudgeKind::forgotToStart, untracked_start, now, std::move(suggestion),
                                            top_app, std::nullopt, std::nullopt);
            stored = true;
        }
    }
    if (!stored) return;
    state->update_runtime(runtime_state::forgot_to_start_nudge_shown(now));
    nudge_log()->info("nudge: forgotToStart (untracked since {})", core::time::format_rfc3339(untracked_start));
    state->request_snapshot(false);
}

void end_of_day_review(const StatePtr& state, UtcDateTime now, double idle_seconds) {
    const NudgeInFlight in_flight(state);
    const auto calendar = snapshot::user_calendar(*state);
    const UtcDateTime today = nudge_start_of_today(calendar, now);

    // Tracked intervals of today up to now, as the day review this nudge opens reads them, and the
    // activity before the day's first entry (or on a day without any) untracked as it counts it.
    std::vector<timeline::TimeSpan> spans;
    if (auto entries = state->store().list_entries_overlapping(today, core::calc::offset_by_seconds(now, 0.001), now)) {
        spans = timeline::tracked_spans(*entries, today, now, now);
    }
    spans = timeline::from_day_start(std::move(spans), today);
    std::vector<core::ActivitySample> samples;
    if (auto listed = state->store().list_activity_between(today, now)) samples = std::move(*listed);
    const auto activity = timeline::activity_segments(samples, today);
    const auto [minutes, blocks] = timeline::untracked_minutes(spans, activity, today, now);

    const auto settings = state->settings().nudge;
    const auto marks = state->runtime().nudge;
    const bool reviewed_today = marks.last_review_date && cal::same_local_day(calendar, *marks.last_review_date, now);
    if (cal::to_local(calendar, now).hour() < static_cast<std::uint32_t>(std::max(settings.end_of_day_hour, 0)) ||
        idle_seconds < kReviewIdleSeconds || minutes < settings.end_of_day_min_untracked || reviewed_today) {
        return;
    }
    const bool running = nudge_timer_runs(*state, true);
    bool stored = false;
    {
        auto inner = state->lock();
        if (!running && !inner->work.active_nudge) {
            inner->work.active_nudge =
                new_request(ipc::NudgeKind::endOfDayReview, now, now, std::nullopt, std::nullopt,
                            ipc::ReviewSummary{minutes, static_cast<std::int32_t>(blocks)}, std::nullopt);
            stored = true;
        }
    }
    if (!stored) return;
    state->update_runtime(runtime_state::review_nudge_shown(now));
    nudge_log()->info("nudge: endOfDayReview ({} min untracked)", minutes);
    state->request_snapshot(false);
}

void day_start(const StatePtr& state) { day_start_at(state, state->now()); }

void day_start_at(const StatePtr& state, UtcDateTime now) {
    const auto settings = state->settings().nudge;
    const auto marks = nudge_marks_at(*state, now, std::nullopt);
    const bool running = nudge_timer_runs(*state, true);
    if (!settings.enabled) return;
    if (running || nudge_prompt_or_nudge_open(state->lock()->work)) return;
    if (nudge_panel_engaged()) return;
    const auto calendar = snapshot::user_calendar(*state);
    if (settings.work_hours_enabled && !nudge_in_work_hours(settings, calendar, now)) return;
    if (nudge_before(marks.muted_until, now) || nudge_before(marks.snoozed_until, now)) return;
    if (marks.last_day_start_date &&
        nudge_work_date(settings, calendar, *marks.last_day_start_date) == nudge_work_date(settings, calendar, now)) {
        return;
    }

    auto suggestion = suggest_project(*state, std::nullopt);
    if (!suggestion) return;
    bool stored = false;
    {
        auto inner = state->lock();
        if (!inner->work.active_nudge) {
            inner->work.working_since.reset();
            inner->work.active_nudge = new_request(ipc::NudgeKind::dayStart, now, now, std::move(suggestion),
                                                   std::nullopt, std::nullopt, std::nullopt);
            stored = true;
        }
    }
    if (!stored) return;
    state->update_runtime(runtime_state::day_start_nudge_shown(now));
    nudge_log()->info("nudge: dayStart");
    state->request_snapshot(false);
}

std::optional<ipc::NudgeSuggestion> suggest_project(const state::AppState& state,
                                                    const std::optional<std::string>& app) {
    const auto runtime = state.runtime();
    const bool learn = state.settings().nudge.learn_app_projects;
    if (learn && app) {
        if (const auto project = core::calc::suggest_project_for_app(runtime.app_project_associations, *app,
                                                                     core::calc::kSuggestMinCount,
                                                                     core::calc::kSuggestMinShare)) {
            if (auto suggestion = suggestion_for_project(state, *project)) return suggestion;
        }
    }
    if (!runtime.recent_project_ids.empty()) return suggestion_for_project(state, runtime.recent_project_ids.front());
    return std::nullopt;
}

std::optional<ipc::NudgeSuggestion> suggestion_for_project(const state::AppState& state,
                                                           const std::string& project_id) {
    const auto project = state.store().get_project(project_id);
    if (!project || !*project || !(*project)->is_active || !(*project)->client_id) return std::nullopt;
    const auto client = state.store().get_client(*(*project)->client_id);
    if (!client || !*client || !(*client)->is_active) return std::nullopt;
    const auto& name = (*project)->name;
    return ipc::NudgeSuggestion{(*client)->id, (*project)->id,
                                name && !name->empty() ? *name : state.text("nudgeNotification.fallbackProjectName")};
}

}  // namespace rure::app::orchestrator::nudge
