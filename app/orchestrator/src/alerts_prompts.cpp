// The notices and prompts: texts and buttons, the native dialogs or the web alerts, and where
// each answer goes.
#include <algorithm>
#include <cstdint>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_worker.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/dialogs.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/rerud/worker/execute.hpp>
#include <rure/webview/application.hpp>

#include "alerts_internal.hpp"
#include "dialogs_internal.hpp"

namespace rure::app::orchestrator::alerts {

namespace {
const std::shared_ptr<spdlog::logger>& prompts_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::orchestrator::alerts");
    return logger;
}

std::string_view prompts_end_name(dialogs::DecisionEnd end) {
    return end == dialogs::DecisionEnd::gone ? "gone with its window" : "not shown";
}

// The message key and arguments of a recovery or idle question.
struct PromptsMessage {
    std::string key;
    std::vector<std::string> args;
};

void prompts_notify_if_wayland(const state::AppState& state) {
    if (!is_wayland_session(state)) return;
    if (const auto port = surface()) port->notify_decision_needed();
}

// A prompt whose dialog ended without an answer stays pending. When the dialog went with its
// window (the panel hid: a tray click, the tray menu, a started timer), nothing else would
// show it again, and the idle checks wait for it: it is asked again at once, over the window
// that fits now (none while the panel and the main window are hidden). Not during a quit, and
// not when the prompt was answered or replaced meanwhile (a new prompt is asked by its own
// path).
template <class Pending>
void prompts_unanswered(const std::weak_ptr<state::AppState>& weak, std::string_view what, const std::string& id,
                        dialogs::DecisionEnd end, std::optional<Pending> state::WorkingState::*slot,
                        void (*show)(const StatePtr&)) {
    const auto alive = weak.lock();
    bool again = end == dialogs::DecisionEnd::gone && alive && !quit::QuitState::process().started();
    if (again) {
        const auto locked = alive->lock();
        const auto& pending = locked->work.*slot;
        again = pending && pending->id == id;
    }
    prompts_log()->info("{} {} stays pending (dialog {}){}", what, id, prompts_end_name(end),
                        again ? ", asked again" : "");
    if (again) show(alive);
}
}  // namespace

void show_notice(const StatePtr& state, const std::string& title_key, const std::string& message_key,
                 std::vector<std::string> args) {
    if (web_alert_mode()) {
        enqueue_alert(state, ipc::AlertPayload{ipc::AlertKind::info, title_key, message_key, std::move(args), {}});
        return;
    }
    show_notice_dialog(state, state->text(title_key), state->text(message_key, args), NoticeKind::information, false);
}

void show_timer_error(const StatePtr& state, const std::string& message_key, const std::string& detail) {
    if (web_alert_mode()) {
        enqueue_alert(state, ipc::AlertPayload{ipc::AlertKind::error, "timer.error.title", message_key, {detail}, {}});
        return;
    }
    show_notice_dialog(state, state->text("timer.error.title"), state->text(message_key, {detail}),
                       NoticeKind::warning, true);
}

void show_notice_dialog(const StatePtr& state, const std::string& title, const std::string& message, NoticeKind kind,
                        bool clear_last_error) {
    const auto port = surface();
    if (port) port->modal(+1);
    const std::weak_ptr<state::AppState> weak = state;
    // However the notice ends (closed, or gone with its window): the modal count falls.
    auto closed = [port, weak, clear_last_error](dialogs::DecisionResult) {
        if (port) port->modal(-1);
        if (!clear_last_error) return;
        if (const auto alive = weak.lock()) {
            alive->lock()->work.last_error.reset();
            alive->request_snapshot(false);
        }
    };
    const auto& app = state->app_handle();
    if (!app) {
        prompts_log()->warn("notice not shown: {}", "no application");
        closed(dialogs::DecisionResult{});
        return;
    }
    webview::dialog::MessageOptions options{
        title, message, kind == NoticeKind::warning ? webview::dialog::Kind::Warning : webview::dialog::Kind::Info,
        {state->text("common.ok")}};
    app->post_to_app([options = std::move(options), closed = std::move(closed)](webview::Application& on) mutable {
        dialogs::show_tracked(windows::dialog_parent(on, true), options, false, std::move(closed));
    });
}

void show_recovery_prompt(const StatePtr& state) {
    std::optional<snapshot::PendingRecovery> pending;
    { pending = state->lock()->work.pending_recovery; }
    if (!pending) return;
    UtcDateTime earliest = state->now();
    if (!pending->orphans.empty()) {
        earliest = std::min_element(pending->orphans.begin(), pending->orphans.end(),
                                    [](const auto& a, const auto& b) { return a.start_time < b.start_time; })
                       ->start_time;
    }
    const std::string time = format_prompt_time(*state, earliest);
    const std::size_t count = pending->orphans.size();
    const PromptsMessage message = count >= 2
                                       ? PromptsMessage{"menu.recovery.messageMultiple", {std::to_string(count), time}}
                                       : PromptsMessage{"menu.recovery.message", {time}};
    prompts_log()->info("recovery prompt {} ({} orphan(s))", pending->id, count);
    prompts_notify_if_wayland(*state);
    if (web_alert_mode()) {
        enqueue_alert(state, ipc::AlertPayload{ipc::AlertKind::recovery, "menu.recovery.title", message.key,
                                               message.args, pending->id});
        return;
    }
    using storage::RecoveryChoice;
    dialogs::Question<RecoveryChoice> question{
        state->text("menu.recovery.title"),
        state->text(message.key, message.args),
        {{state->text("menu.recovery.resume"), RecoveryChoice::resume},
         {state->text("menu.recovery.stopAtHeartbeat"), RecoveryChoice::stopAtHeartbeat},
         {state->text("menu.recovery.discard"), RecoveryChoice::discard}},
        RecoveryChoice::stopAtHeartbeat};
    const std::weak_ptr<state::AppState> weak = state;
    const std::string id = pending->id;
    dialogs::ask<RecoveryChoice>(
        state, std::move(question),
        [weak, id](RecoveryChoice choice) {
            prompts_log()->info("recovery prompt {} answered: {}", id, core::record::name_of(choice));
            const auto alive = weak.lock();
            const auto resolve = prompt_resolvers().recovery;
            if (alive && resolve) resolve(alive, id, choice);
        },
        [weak, id](dialogs::DecisionEnd end) {
            prompts_unanswered(weak, "recovery prompt", id, end, &state::WorkingState::pending_recovery,
                               &show_recovery_prompt);
        });
}

void show_idle_prompt(const StatePtr& state) {
    std::optional<snapshot::PendingIdleRecovery> pending;
    { pending = state->lock()->work.pending_idle_recovery; }
    if (!pending) return;
    const std::string time = format_prompt_time(*state, pending->idle_start);
    const std::int64_t minutes = pending->minutes_away(state->now());
    const std::size_t count = pending->items.size();
    const PromptsMessage message =
        count >= 2 ? PromptsMessage{"menu.idleRecovery.messageMultiple",
                                    {std::to_string(count), time, std::to_string(minutes)}}
                   : PromptsMessage{"menu.idleRecovery.message", {time, std::to_string(minutes)}};
    prompts_log()->info("idle recovery prompt {} ({} item(s))", pending->id, count);
    prompts_notify_if_wayland(*state);
    if (web_alert_mode()) {
        enqueue_alert(state, ipc::AlertPayload{ipc::AlertKind::idleRecovery, "menu.idleRecovery.title", message.key,
                                               message.args, pending->id});
        return;
    }
    using storage::IdleRecoveryChoice;
    dialogs::Question<IdleRecoveryChoice> question{
        state->text("menu.idleRecovery.title"),
        state->text(message.key, message.args),
        {{state->text("menu.idleRecovery.asBreak"), IdleRecoveryChoice::asBreak},
         {state->text("menu.idleRecovery.keep"), IdleRecoveryChoice::keep},
         {state->text("menu.idleRecovery.discardStop"), IdleRecoveryChoice::discardStop}},
        IdleRecoveryChoice::asBreak};
    const std::weak_ptr<state::AppState> weak = state;
    const std::string id = pending->id;
    dialogs::ask<IdleRecoveryChoice>(
        state, std::move(question),
        [weak, id](IdleRecoveryChoice choice) {
            prompts_log()->info("idle recovery prompt {} answered: {}", id, core::record::name_of(choice));
            const auto alive = weak.lock();
            const auto resolve = prompt_resolvers().idle;
            if (alive && resolve) resolve(alive, id, choice);
        },
        [weak, id](dialogs::DecisionEnd end) {
            prompts_unanswered(weak, "idle recovery prompt", id, end, &state::WorkingState::pending_idle_recovery,
                               &show_idle_prompt);
        });
}

void confirm_ai_action(const std::weak_ptr<state::AppState>& weak, ::rerud::graph::ConfirmationRequest request) {
    const auto state = weak.lock();
    if (!state) {
        ::rerud::graph::action_worker::answer_confirmation(request, false);
        return;
    }
    const auto [title, parameters] =
        rure::rerud::worker::describe_action(request.action_id(), request.params_json(), state->ui_language());
    const std::string message = state->text("menu.aiAction.confirm.message", {title, parameters});
    if (web_alert_mode()) {
        prompts_log()->warn("question not shown (RURE_ALERTS=webview has no dialog for it): declined");
        ::rerud::graph::action_worker::answer_confirmation(request, false);
        return;
    }
    prompts_notify_if_wayland(*state);
    // The request moves into the answer; a question that no user answered drops it, which
    // declines it.
    auto held = std::make_shared<::rerud::graph::ConfirmationRequest>(std::move(request));
    dialogs::ask<bool>(state,
                       dialogs::Question<bool>{state->text("menu.aiAction.confirm.title"),
                                               message,
                                               {{state->text("menu.deepLink.confirm.decline"), false},
                                                {state->text("menu.deepLink.confirm.allow"), true}},
                                               false},
                       [held](bool allowed) {
                           prompts_log()->info("AI action {} {}", held->action_id(), allowed ? "allowed" : "declined");
                           ::rerud::graph::action_worker::answer_confirmation(*held, allowed);
                       });
}

}  // namespace rure::app::orchestrator::alerts
