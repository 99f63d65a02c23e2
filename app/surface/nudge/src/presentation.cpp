#include "rure/app/surface/nudge/presentation.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/text.hpp>

namespace rure::app::surface::nudge {

namespace {

using ipc::NudgeAction;
using ipc::NudgeKind;
using ipc::NudgeSurface;

auto nudge_log() { return rerud::base::log::get("rure_app::surface::nudge"); }

std::string nudge_format(std::string_view language, std::string_view key, std::initializer_list<text::TextArg> args) {
    const std::vector<text::TextArg> list(args);
    return text::format(language, key, list);
}

std::optional<NudgeAction> nudge_action_of(std::string_view id) {
    static constexpr std::pair<std::string_view, NudgeAction> kActions[] = {
        {"track", NudgeAction::track},       {"later", NudgeAction::later},
        {"muteToday", NudgeAction::muteToday}, {"review", NudgeAction::review},
        {"bookActive", NudgeAction::bookActive}, {"bookWallclock", NudgeAction::bookWallclock},
        {"discard", NudgeAction::discard}};
    for (const auto& [name, action] : kActions) {
        if (name == id) return action;
    }
    return std::nullopt;
}

}  // namespace

std::string_view kind_log_name(NudgeKind kind) {
    switch (kind) {
        case NudgeKind::forgotToStart: return "ForgotToStart";
        case NudgeKind::dayStart: return "DayStart";
        case NudgeKind::endOfDayReview: return "EndOfDayReview";
        case NudgeKind::aiSession: return "AiSession";
    }
    return "Unknown";
}

std::string_view surface_log_name(NudgeSurface surface) {
    switch (surface) {
        case NudgeSurface::window: return "Window";
        case NudgeSurface::notification: return "Notification";
        case NudgeSurface::panelCard: return "PanelCard";
    }
    return "Unknown";
}

std::string_view action_log_name(NudgeAction action) {
    switch (action) {
        case NudgeAction::track: return "Track";
        case NudgeAction::later: return "Later";
        case NudgeAction::muteToday: return "MuteToday";
        case NudgeAction::review: return "Review";
        case NudgeAction::bookActive: return "BookActive";
        case NudgeAction::bookWallclock: return "BookWallclock";
        case NudgeAction::discard: return "Discard";
        case NudgeAction::close: return "Close";
        case NudgeAction::timeout: return "Timeout";
    }
    return "Unknown";
}

NudgeSurface choose_surface(const SurfaceProfile& profile) { return nudge_surface_for(profile); }

std::string duration_text(std::int64_t minutes, std::string_view language) {
    const std::int64_t m = minutes < 0 ? 0 : minutes;
    if (m >= 60) return nudge_format(language, "nudgePanel.duration.hoursMinutes", {m / 60, m % 60});
    return nudge_format(language, "nudgePanel.duration.minutes", {m});
}

std::string headline(const ipc::NudgeRequest& nudge, UtcDateTime now, std::string_view language) {
    switch (nudge.kind) {
        case NudgeKind::forgotToStart: {
            // Whole minutes, truncated towards zero, at least one.
            const std::int64_t millis = now.unix_millis() - nudge.untracked_start.unix_millis();
            const std::int64_t minutes = std::max<std::int64_t>(millis / 60000, 1);
            if (nudge.dominant_app_name) {
                return nudge_format(language, "nudgePanel.headline.forgotToStart.withApp",
                                    {minutes, core::text::isolated_name(*nudge.dominant_app_name)});
            }
            return nudge_format(language, "nudgePanel.headline.forgotToStart", {minutes});
        }
        case NudgeKind::dayStart: {
            const std::string name = nudge.suggestion
                                         ? text::shown_project_name(language, nudge.suggestion->project_name)
                                         : text::format(language, "quickadd.project.fallback", {});
            return nudge_format(language, "nudgePanel.headline.dayStart", {core::text::isolated_name(name)});
        }
        case NudgeKind::endOfDayReview: {
            const std::int64_t minutes = nudge.review ? nudge.review->untracked_minutes : 0;
            const std::int64_t blocks = nudge.review ? nudge.review->block_count : 0;
            return nudge_format(language, text::counted_key("nudgePanel.headline.endOfDay", blocks),
                                {duration_text(minutes, language), blocks});
        }
        case NudgeKind::aiSession: {
            const std::string name = nudge.ai_session
                                         ? text::shown_project_name(language, nudge.ai_session->project_name)
                                         : text::format(language, "quickadd.project.fallback", {});
            return nudge_format(language, "nudgePanel.headline.aiSession", {name});
        }
    }
    return {};
}

std::vector<NudgeButton> buttons(const ipc::NudgeRequest& nudge, std::string_view language) {
    auto label = [&](std::string_view key) { return text::format(language, key, {}); };
    switch (nudge.kind) {
        case NudgeKind::forgotToStart:
        case NudgeKind::dayStart:
            return {{"track", label("nudgePanel.primary.track")},
                    {"later", label("nudgePanel.later")},
                    {"muteToday", label("nudgePanel.muteToday")}};
        case NudgeKind::endOfDayReview:
            return {{"review", label("nudgePanel.primary.review")}, {"later", label("nudgePanel.later")}};
        case NudgeKind::aiSession: {
            const std::string discard = label("nudgePanel.aiSession.discard");
            if (!nudge.ai_session) return {{"bookWallclock", label("nudgePanel.primary.track")}, {"discard", discard}};
            const ipc::AISessionSummary& s = *nudge.ai_session;
            if (s.choice_available) {
                return {{"bookActive", nudge_format(language, "nudgePanel.aiSession.bookActive",
                                                    {duration_text(s.active_minutes, language)})},
                        {"bookWallclock", nudge_format(language, "nudgePanel.aiSession.bookWallclock",
                                                       {duration_text(s.wallclock_minutes, language)})},
                        {"discard", discard}};
            }
            return {{"bookWallclock",
                     nudge_format(language, "nudgePanel.aiSession.book", {duration_text(s.wallclock_minutes, language)})},
                    {"discard", discard}};
        }
    }
    return {};
}

webview::notification::Notification nudge_notification(const std::string& headline,
                                                        const std::vector<NudgeButton>& buttons, bool with_buttons) {
    webview::notification::Notification n;
    n.app_name = "Rure";
    n.replaces_id = 0;
    n.icon = "rure";
    n.title = "Rure";
    n.body = headline;
    if (with_buttons) {
        n.actions.emplace_back("default", "");
        for (const NudgeButton& b : buttons) n.actions.emplace_back(b.action, b.label);
    }
    n.desktop_entry = "rure";
    n.urgency = std::nullopt;
    n.timeout_ms = kNotificationTimeoutMs;
    return n;
}

webview::notification::Notification decision_notification(std::string_view language) {
    webview::notification::Notification n;
    n.app_name = "Rure";
    n.replaces_id = 0;
    n.icon = "rure";
    n.title = text::format(language, "notification.decisionNeeded.title", {});
    n.body = text::format(language, "notification.decisionNeeded.body", {});
    n.actions.emplace_back("default", "");
    n.desktop_entry = "rure";
    n.urgency = std::nullopt;
    n.timeout_ms = -1;
    return n;
}

Nudges::Nudges(std::shared_ptr<NudgeDesktop> desktop) : desktop_(std::move(desktop)) {}

void Nudges::apply(const std::optional<ipc::NudgeRequest>& nudge) {
    auto [old, old_surface] = with_state([](NudgeState& s) { return std::pair(s.current, s.presented_on); });
    if (old && old_surface) {
        if (nudge && nudge->id == old->id) return;
        desktop_->emit_hide(old->id);
        if (*old_surface == NudgeSurface::window) {
            desktop_->hide_window();
        } else {
            const auto to_close = with_state([&](NudgeState& s) -> std::optional<std::uint32_t> {
                s.pending_card.reset();
                if (s.posted_notification && s.posted_notification->nudge_id == old->id) {
                    const std::uint32_t id = s.posted_notification->id;
                    s.posted_notification.reset();
                    return id;
                }
                return std::nullopt;
            });
            if (to_close) desktop_->close_notification(*to_close);
        }
    }
    if (!nudge) {
        with_state([](NudgeState& s) {
            s.current.reset();
            s.presented_on.reset();
        });
        return;
    }
    const NudgeSurface surface = choose_surface(desktop_->profile());
    with_state([&](NudgeState& s) {
        s.current = *nudge;
        s.presented_on = surface;
        s.content_height = kInitialContentHeight;
        s.page_height.reset();
        s.placed_monitor.reset();
    });
    nudge_log()->info("nudge {} ({}) via {}", nudge->id, kind_log_name(nudge->kind), surface_log_name(surface));
    if (surface == NudgeSurface::window) {
        desktop_->show_window(*nudge);
        return;
    }
    const bool with_buttons = surface == NudgeSurface::notification;
    if (!with_buttons) with_state([&](NudgeState& s) { s.pending_card = nudge->id; });
    const std::string language = desktop_->language();
    std::string line = headline(*nudge, desktop_->now(), language);
    std::vector<NudgeButton> offered = with_buttons ? buttons(*nudge, language) : std::vector<NudgeButton>{};
    auto started = desktop_->start_thread(
        "rure-nudge-notify", [this, line = std::move(line), offered = std::move(offered), id = nudge->id, with_buttons] {
            post_notification(line, offered, id, with_buttons);
        });
    if (!started) nudge_log()->warn("nudge notification thread: {}", started.error());
}

void Nudges::answer(const std::string& nudge_id, ipc::NudgeAction action) {
    nudge_log()->info("nudge {}: {}", nudge_id, action_log_name(action));
    desktop_->run_answer(nudge_id, action);
}

void Nudges::post_notification(const std::string& headline, const std::vector<NudgeButton>& buttons,
                               const std::string& nudge_id, bool with_buttons) {
    const auto posted = desktop_->notify(nudge_notification(headline, buttons, with_buttons));
    if (!posted) {
        nudge_log()->warn("nudge notification failed: {}", posted.error());
        // Not lost: the panel shows the nudge as its card when it opens next.
        with_state([&](NudgeState& s) {
            if (s.current && s.current->id == nudge_id) s.pending_card = nudge_id;
        });
        return;
    }
    const std::uint32_t id = *posted;
    const bool still_current = with_state([&](NudgeState& s) {
        if (!s.current || s.current->id != nudge_id) return false;
        s.posted_notification = PostedNotification{nudge_id, id};
        return true;
    });
    if (!still_current) {
        desktop_->close_notification(id);
        return;
    }
    desktop_->await_signal(id, [this, nudge_id, with_buttons](const NotificationSignal& signal) {
        on_notification_signal(signal, nudge_id, with_buttons);
    });
}

void Nudges::on_notification_signal(const NotificationSignal& signal, const std::string& nudge_id, bool with_buttons) {
    if (signal.kind == NotificationSignal::Kind::Gone) {
        // Its id means nothing now (nor is it closed at the withdrawal): the panel shows the
        // nudge as its card when it opens next, as when the notification could not be posted.
        with_state([&](NudgeState& s) {
            if (s.posted_notification && s.posted_notification->nudge_id == nudge_id) s.posted_notification.reset();
            if (s.current && s.current->id == nudge_id) s.pending_card = nudge_id;
        });
        return;
    }
    const bool current = with_state([&](NudgeState& s) { return s.current && s.current->id == nudge_id; });
    if (!current) return;
    if (signal.kind == NotificationSignal::Kind::Action) {
        if (signal.action == "default") {
            with_state([&](NudgeState& s) { s.pending_card = nudge_id; });
            desktop_->ensure_panel(ipc::OpenReason::notification);
            return;
        }
        const auto action = nudge_action_of(signal.action);
        if (!action) return;
        if (*action == NudgeAction::review) desktop_->ensure_panel(ipc::OpenReason::nudge);
        answer(nudge_id, *action);
        return;
    }
    if (!with_buttons || signal.reason == 3) return;
    answer(nudge_id, signal.reason == 1 ? NudgeAction::timeout : NudgeAction::close);
}

void Nudges::notify_decision_needed() {
    const std::string language = desktop_->language();
    auto started = desktop_->start_thread("", [this, language] {
        const auto posted = desktop_->notify(decision_notification(language));
        if (!posted) return;
        desktop_->await_signal(*posted, [this](const NotificationSignal& signal) {
            if (signal.kind == NotificationSignal::Kind::Action) desktop_->ensure_panel(ipc::OpenReason::notification);
        });
    });
    (void)started;
}

std::optional<std::string> Nudges::take_pending_card() {
    return with_state([](NudgeState& s) {
        auto card = std::move(s.pending_card);
        s.pending_card.reset();
        return card;
    });
}

}  // namespace rure::app::surface::nudge
