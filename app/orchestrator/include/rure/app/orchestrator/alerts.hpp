// The app's notices and prompts to the user: the crash-recovery and idle prompts, the
// timer-error and store-recovered notices, and the AI assistant's consent question. Each is a
// native dialog, unless RURE_ALERTS is exactly "webview": then notices and prompts become
// alerts for the panel's web page ("rure://alert") in a process-wide queue that waits until
// the page is ready, and questions without a web form are declined unshown. Also the panel's
// toasts ("rure://toast") and the decision-needed notification of Wayland sessions.
//
// The desktop surface is reached through `SurfacePort`, installed once the surface is set up;
// without one the app runs without a surface (no modal count, no panel, no notification).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/ipc/views/window.hpp>
#include <rure/app/runtime/clock.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::state {
class AppState;
}
namespace rerud::graph {
class ConfirmationRequest;
}

namespace rure::app::orchestrator::alerts {

using core::time::UtcDateTime;
using StatePtr = std::shared_ptr<state::AppState>;

// ---- the desktop surface as the prompts need it

class SurfacePort {
public:
    virtual ~SurfacePort() = default;
    // The panel's modal count (PanelInput::Modal): +1 while a dialog is up, -1 when it ends.
    virtual void modal(std::int32_t delta) = 0;
    // Shows the panel, or focuses it when it is shown (PanelInput::Ensure).
    virtual void ensure_panel(ipc::OpenReason reason) = 0;
    // Whether the panel page has reported that it is ready (read under the surface's lock).
    virtual bool panel_page_ready() const = 0;
    // Shown and focused, or shown less than a minute ago.
    virtual bool panel_engaged() const = 0;
    // The profile's record of a Wayland session.
    virtual bool wayland_session() const = 0;
    // The "Rure needs a decision" desktop notification.
    virtual void notify_decision_needed() = 0;
};

// Installs the surface (nullptr: none). Called once the surface is set up (and by tests).
void install_surface(std::shared_ptr<SurfacePort> surface);
// The installed surface, or nullptr.
std::shared_ptr<SurfacePort> surface();

// ---- where the prompts' answers go

// The timer operations that resolve a prompt by its id; each answer of a recovery or idle
// dialog is handed to them from a fresh thread (the modal count is already lowered). An
// answer for an older id is theirs to ignore as stale.
struct PromptResolvers {
    std::function<void(const StatePtr&, const std::string& prompt_id, storage::RecoveryChoice)> recovery;
    std::function<void(const StatePtr&, const std::string& prompt_id, storage::IdleRecoveryChoice)> idle;
};
void set_prompt_resolvers(PromptResolvers resolvers);

// ---- alert mode

inline constexpr std::string_view kAlertsVariable = "RURE_ALERTS";
// Read each time: only the exact value "webview" sends notices and prompts to the web page.
bool web_alert_mode();

// ---- notices and prompts

// A notice (title key, message key with its arguments): an "info" alert, or an information
// dialog in the UI language.
void show_notice(const StatePtr& state, const std::string& title_key, const std::string& message_key,
                 std::vector<std::string> args);
// A timer failure ("timer.error.*" key with the detail text): an "error" alert, or a warning
// dialog that clears `last_error` when it closes.
void show_timer_error(const StatePtr& state, const std::string& message_key, const std::string& detail);

enum class NoticeKind { information, warning };
// Shows a notice dialog with one "common.ok" button and returns at once.
void show_notice_dialog(const StatePtr& state, const std::string& title, const std::string& message, NoticeKind kind,
                        bool clear_last_error);

// Shows the pending recovery prompt, if any (dialog or "recovery" alert). A dialog that goes
// with its window answers nothing and is shown again while the prompt still waits.
void show_recovery_prompt(const StatePtr& state);
// Shows the pending idle prompt, if any (dialog or "idleRecovery" alert), the same way.
void show_idle_prompt(const StatePtr& state);
// The app's confirmation hook for suite actions an AI client asks for: allowed only when the
// user presses "Allow"; declined when the state is gone, in web-alert mode, on dismissal, and
// when no user answered.
void confirm_ai_action(const std::weak_ptr<state::AppState>& state, ::rerud::graph::ConfirmationRequest request);

// The instant's local time of day in the app's zone, as the reports write times.
std::string format_prompt_time(const state::AppState& state, UtcDateTime instant);

// ---- the web alert queue

// Queues the alert (replacing queued alerts of the same prompt id), ensures the panel and
// starts a delivery thread.
void enqueue_alert(const StatePtr& state, ipc::AlertPayload alert);
// Removes the queued alerts of an answered prompt.
void drop_prompt_alerts(std::string_view prompt_id);
// The delivery thread's body: waits (100 ms steps, at most 20 s on `clock`) for the panel page
// and emits every queued alert in order as "rure://alert" to the panel.
void deliver_alerts(const StatePtr& state, const runtime::Clock& clock = runtime::Clock::steady());
// What waits in the queue now, in order.
std::vector<ipc::AlertPayload> queued_alerts();

inline constexpr std::string_view kAlertEvent = "rure://alert";
inline constexpr std::string_view kToastEvent = "rure://toast";

// Emits "rure://toast" to the panel once; a failure is dropped silently, as is a toast sent once
// the application is gone (from any thread: a phone's entry booked while the program ends).
void toast(const webview::Application::Handle& app, ipc::ToastKind kind, std::string key,
           std::vector<std::string> args);

// True when the desktop surface exists and records a Wayland session; callers post the
// decision-needed notification before a decision dialog then.
bool is_wayland_session(const state::AppState& state);

}  // namespace rure::app::orchestrator::alerts
