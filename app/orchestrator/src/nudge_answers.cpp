// Nudge answers and the AI-session nudge.
#include <algorithm>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/services/store_error_text.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/nudge.hpp>
#include <rure/core/record.hpp>

#include "nudge_internal.hpp"

namespace rure::app::orchestrator::nudge {

namespace cal = core::calc::calendar;
using Result = rerud::base::expected<void, std::string>;
using ipc::NudgeAction;
using ipc::NudgeKind;

namespace {
void answers_snooze(state::AppState& state, const ipc::NudgeRequest& nudge, UtcDateTime now) {
    const std::int32_t minutes = core::settings::effective_snooze_minutes(state.settings().nudge);
    state.update_runtime(runtime_state::nudge_ignored(nudge.dominant_app_name, minutes, now));
}

void answers_open_day_review(const StatePtr& state) {
    const auto port = alerts::surface();
    if (!port) return;
    const auto open = hooks().open_main_window;
    const ipc::MainNavigation review{ipc::MainPage::heute, std::nullopt, std::string("review")};
    const Result opened = open ? open(state, review) : Result(rerud::base::unexpected(std::string("no main window")));
    if (!opened) {
        nudge_log()->warn("day review: main window failed ({}), opening the panel", opened.error());
        port->ensure_panel(ipc::OpenReason::nudge);
    }
}

// Where a timer started from the nudge begins. The stretch of untracked work a forgot-to-start
// nudge was made for goes on while `working_since` stays at or before the nudge's start; an
// absence or a sleep as long as one ends it, and the next tick that sees the user begins another.
// The day-start nudge opens the day's first stretch, which begins within an absence's length of
// the wake (a later start means nobody worked that long, or the first stretch ended already). A
// nudge answered after its stretch (a panel card or a notification waits as long as it takes)
// starts the timer with the stretch going on, or now, instead of booking the time nobody worked.
// Where the idle source could not tell, nobody is known to have been away: the day-start nudge's
// stretch is the wake's.
UtcDateTime answers_start_at(const ipc::NudgeRequest& nudge, std::optional<UtcDateTime> working_since,
                             bool idle_unknown, UtcDateTime now) {
    switch (nudge.kind) {
        case NudgeKind::forgotToStart:
            if (!working_since) return now;
            return std::max(*working_since, nudge.untracked_start);
        case NudgeKind::dayStart: {
            if (idle_unknown) return nudge.untracked_start;
            const UtcDateTime first_stretch_by = core::calc::offset_by_seconds(nudge.untracked_start, kAwaySeconds);
            const UtcDateTime going_on = working_since.value_or(now);
            return going_on < first_stretch_by ? nudge.untracked_start : going_on;
        }
        default: return nudge.untracked_start;
    }
}

Result answers_start_from_nudge(const StatePtr& state, const ipc::NudgeRequest& nudge, UtcDateTime now) {
    std::optional<UtcDateTime> working_since;
    bool idle_unknown = false;
    {
        auto inner = state->lock();
        working_since = std::exchange(inner->work.working_since, std::nullopt);
        idle_unknown = inner->work.idle_unknown;
    }
    if (!nudge.suggestion) return {};
    const auto hooked = hooks();
    UtcDateTime start_at = answers_start_at(nudge, working_since, idle_unknown, now);
    // Entries booked while the nudge waited (added in the main window or the day review) are
    // not booked twice: the timer begins after the latest end of those started today, as the
    // nudge's start did when it was made, or since a start before today's midnight (a stretch
    // worked past it), which stays when nothing was booked after it.
    if (hooked.latest_end_since) {
        const UtcDateTime today = cal::local_day_start(snapshot::user_calendar(*state), now);
        const UtcDateTime from = start_at < today ? start_at : today;
        start_at = core::calc::clamp_time(start_at, hooked.latest_end_since(state, from, now), now);
    }
    const NudgeTimerStart start{nudge.suggestion->project_id,
                                nudge.dominant_app_name.value_or(nudge.suggestion->project_name), start_at};
    const Result started = hooked.start_timer ? hooked.start_timer(state, start)
                                              : Result(rerud::base::unexpected(std::string("timers are not running")));
    if (started) return {};
    if (hooked.report_failure) hooked.report_failure(state, "timer.error.startFailed", started.error());
    return started;
}

std::string answers_store_message(const state::AppState& state, const storage::StoreError& error) {
    return services::store_error_message(state.texts(state.settings()), error);
}

void answers_written(const StatePtr& state, std::vector<storage::WebhookTrigger> triggers) {
    if (const auto trigger = hooks().trigger_webhooks) trigger(state, std::move(triggers));
    state->request_snapshot(true);
}

// Shortens the session's entry to its active minutes (nothing to do for the wall-clock span),
// as the day review books it: the entry is read in the same write, and one whose span the user
// has changed so that the active end no longer lies inside it keeps the span they gave it.
Result answers_book_ai_session(const StatePtr& state, const std::optional<ipc::AISessionSummary>& session,
                               bool keep_wallclock, UtcDateTime now) {
    if (keep_wallclock || !session) return {};
    const UtcDateTime end =
        core::calc::offset_by_seconds(session->start, static_cast<double>(std::max<std::int64_t>(session->active_minutes, 0)) * 60.0);
    auto booked = state->store().book_ai_session(session->entry_id, end, now);
    if (!booked && booked.error().entry_not_found()) return {};
    if (!booked) {
        nudge_log()->error("AI session book failed: {}", booked.error().text());
        return rerud::base::unexpected(answers_store_message(*state, booked.error()));
    }
    answers_written(state, std::move(booked->changes));
    return {};
}

Result answers_discard_ai_session(const StatePtr& state, const std::optional<ipc::AISessionSummary>& session) {
    if (!session) return {};
    auto deleted = state->store().delete_entry(session->entry_id, false);
    // Deleted elsewhere while the nudge was shown: it is discarded already.
    if (!deleted && deleted.error().entry_not_found()) return {};
    if (!deleted) {
        nudge_log()->error("AI session discard failed: {}", deleted.error().text());
        return rerud::base::unexpected(answers_store_message(*state, deleted.error()));
    }
    answers_written(state, std::move(*deleted));
    return {};
}

Result answers_carry_out(const StatePtr& state, const ipc::NudgeRequest& nudge, NudgeAction action, UtcDateTime now) {
    if (nudge.kind == NudgeKind::aiSession) {
        const auto& session = nudge.ai_session;
        switch (action) {
            case NudgeAction::track: {
                const bool choice = session && session->active_minutes > 0 &&
                                    session->active_minutes < session->wallclock_minutes;
                return answers_book_ai_session(state, session, !choice, now);
            }
            case NudgeAction::bookActive: return answers_book_ai_session(state, session, false, now);
            case NudgeAction::bookWallclock: return answers_book_ai_session(state, session, true, now);
            case NudgeAction::discard: return answers_discard_ai_session(state, session);
            case NudgeAction::review: answers_open_day_review(state); return {};
            default: return {};
        }
    }
    switch (action) {
        case NudgeAction::track:
            if (nudge.kind == NudgeKind::endOfDayReview) {
                answers_open_day_review(state);
                return {};
            }
            return answers_start_from_nudge(state, nudge, now);
        case NudgeAction::muteToday: mute_today(*state, now); return {};
        case NudgeAction::review: answers_open_day_review(state); return {};
        default: answers_snooze(*state, nudge, now); return {};
    }
}

bool answers_books_session(NudgeAction action) {
    return action == NudgeAction::track || action == NudgeAction::bookActive || action == NudgeAction::bookWallclock ||
           action == NudgeAction::discard;
}
}  // namespace

Result act(const StatePtr& state, const std::string& nudge_id, NudgeAction action) {
    return act_at(state, nudge_id, action, state->now());
}

Result act_at(const StatePtr& state, const std::string& nudge_id, NudgeAction action, UtcDateTime now) {
    std::optional<ipc::NudgeRequest> nudge;
    {
        auto inner = state->lock();
        auto& active = inner->work.active_nudge;
        if (active && active->id == nudge_id) {
            nudge = std::move(active);
            active.reset();
        }
    }
    if (!nudge) {
        nudge_log()->info("stale nudge answer ignored ({})", nudge_id);
        return {};
    }
    nudge_log()->info("nudge {} ({}): {}", nudge->id, core::record::name_of(nudge->kind), core::record::name_of(action));
    Result result = answers_carry_out(state, *nudge, action, now);
    if (nudge->kind == NudgeKind::aiSession && answers_books_session(action) && result && nudge->ai_session) {
        if (auto closed = state->store().close_ai_review(nudge->ai_session->entry_id); !closed) {
            nudge_log()->warn("AI session review not closed: {}", closed.error().text());
        }
    }
    state->request_snapshot(false);
    return result;
}

void mute_today(state::AppState& state, UtcDateTime now) {
    state.update_runtime(
        runtime_state::nudge_muted_until(nudge_mute_end(state.settings().nudge, snapshot::user_calendar(state), now)));
}

void review_ai_session(const StatePtr& state, const FinishedAiSession& session) {
    review_ai_session_at(state, session, state->now());
}

void review_ai_session_at(const StatePtr& state, const FinishedAiSession& session, UtcDateTime now) {
    const bool choice = session.choice_available();
    std::optional<UtcDateTime> active_end;
    if (choice) active_end = core::calc::offset_by_seconds(session.start, static_cast<double>(session.active_minutes) * 60.0);
    if (auto remembered = state->store().remember_ai_review(session.entry_id, session.active_minutes,
                                                           session.wallclock_minutes, active_end, now);
        !remembered) {
        nudge_log()->warn("AI session review not remembered: {}", remembered.error().text());
    }
    ipc::AISessionSummary summary{session.entry_id,          session.client_id,      session.project_id,
                                  session.project_name,      session.start,          session.end,
                                  session.wallclock_minutes, session.active_minutes, choice};
    auto request = new_request(NudgeKind::aiSession, session.start, now,
                               ipc::NudgeSuggestion{session.client_id, session.project_id, session.project_name},
                               std::nullopt, std::nullopt, std::move(summary));
    state->lock()->work.active_nudge = std::move(request);
    nudge_log()->info("nudge: aiSession");
    state->request_snapshot(false);
}

}  // namespace rure::app::orchestrator::nudge
