// The nudge in front of the user: the snapshot's pending nudge is presented as the small
// "nudge" window (X11 with a reachable tray), as a desktop notification whose buttons are the
// nudge's answers (the server offers actions), or as a notification without buttons that
// announces the card the panel shows next. A new nudge id replaces the presentation, none
// withdraws it; the user's answer goes to the orchestrator as "nudge_act". Also posts the
// decision-needed notification while a native decision dialog waits.
// Log target: rure_app::surface::nudge.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/prompts.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/app/surface/panel_placement.hpp>
#include <rure/app/surface/profile.hpp>
#include <rure/core/time.hpp>
#include <rure/webview/plugins/notification.hpp>

namespace rure::app::surface::nudge {

using core::time::UtcDateTime;

// One answer offered on a notification: the action id ("track", …) and its label.
struct NudgeButton {
    std::string action;
    std::string label;
    bool operator==(const NudgeButton&) const = default;
};

// A monitor as the nudge window is placed on it: its name and its geometry in physical pixels.
using NudgeMonitor = MiniMonitor;

// The notification posted for a nudge.
struct PostedNotification {
    std::string nudge_id;
    std::uint32_t id = 0;
};

// Height of the nudge page until it reports its own, logical pixels.
inline constexpr double kInitialContentHeight = 76.0;
// How long a nudge notification stays, milliseconds.
inline constexpr std::int32_t kNotificationTimeoutMs = 15000;

struct NudgeState {
    std::optional<ipc::NudgeRequest> current;
    std::optional<ipc::NudgeSurface> presented_on;
    std::optional<PostedNotification> posted_notification;
    // The nudge the panel shows as its card when it opens next.
    std::optional<std::string> pending_card;
    // The nudge window's monitor for the current nudge.
    std::optional<NudgeMonitor> placed_monitor;
    double content_height = kInitialContentHeight;
    // The page's height as it last reported it, in its CSS pixels (content_height is that in
    // the window's pixels at the page's zoom then).
    std::optional<double> page_height;
    bool page_ready = false;
};

// What became of a posted notification: an invoked action, its close with the reason
// (1 expired, 2 dismissed, 3 closed by a call), or its loss with the server, which left the
// bus (a server started anew knows nothing of it).
struct NotificationSignal {
    enum class Kind : std::uint8_t { Action, Closed, Gone };
    Kind kind = Kind::Closed;
    std::string action;
    std::uint32_t reason = 0;
};

// "ForgotToStart", "Notification", "MuteToday" as log lines print them.
std::string_view kind_log_name(ipc::NudgeKind kind);
std::string_view surface_log_name(ipc::NudgeSurface surface);
std::string_view action_log_name(ipc::NudgeAction action);

// `window` on X11 with a tray that can be reached; else `notification` when the server
// offers actions; else `panelCard`.
ipc::NudgeSurface choose_surface(const SurfaceProfile& profile);
// "25 min", "1 h 5 min"; negative minutes count as 0.
std::string duration_text(std::int64_t minutes, std::string_view language);
std::string headline(const ipc::NudgeRequest& nudge, UtcDateTime now, std::string_view language);
std::vector<NudgeButton> buttons(const ipc::NudgeRequest& nudge, std::string_view language);

// The nudge notification: "Rure", icon "rure", the headline as body, with buttons "default"
// (empty label) then the buttons, hint "desktop-entry" "rure", 15 s.
webview::notification::Notification nudge_notification(const std::string& headline,
                                                        const std::vector<NudgeButton>& buttons, bool with_buttons);
// The decision-needed notification in the UI language.
webview::notification::Notification decision_notification(std::string_view language);

// What the presentation does on the desktop; the program's implementation reaches the
// windows, the session bus and the orchestrator, tests record.
class NudgeDesktop {
public:
    virtual ~NudgeDesktop() = default;
    virtual SurfaceProfile profile() = 0;
    // The UI language of the last snapshot's settings.
    virtual std::string language() = 0;
    virtual UtcDateTime now() = 0;
    // "nudge://hide" to the nudge window.
    virtual void emit_hide(const std::string& nudge_id) = 0;
    virtual void show_window(const ipc::NudgeRequest& nudge) = 0;
    virtual void hide_window() = 0;
    // Posts a notification and gives the server's id.
    virtual rerud::base::expected<std::uint32_t, std::string> notify(const webview::notification::Notification& n) = 0;
    // Hands the first action or close of notification `id` to `handler`, once.
    virtual void await_signal(std::uint32_t id, std::function<void(const NotificationSignal&)> handler) = 0;
    // Asks the server to close `id` in the background.
    virtual void close_notification(std::uint32_t id) = 0;
    // Starts a detached thread; the error text when it cannot.
    virtual rerud::base::expected<void, std::string> start_thread(const std::string& name, std::function<void()> body) = 0;
    // Runs "nudge_act" on the background runtime.
    virtual void run_answer(const std::string& nudge_id, ipc::NudgeAction action) = 0;
    virtual void ensure_panel(ipc::OpenReason reason) = 0;
};

class Nudges {
public:
    explicit Nudges(std::shared_ptr<NudgeDesktop> desktop);

    // Presents the snapshot's nudge, keeps one with the same id, or withdraws it.
    void apply(const std::optional<ipc::NudgeRequest>& nudge);
    // The user's answer to `nudge_id`.
    void answer(const std::string& nudge_id, ipc::NudgeAction action);
    // Body of "rure-nudge-notify": posts the notification and waits for what becomes of it.
    void post_notification(const std::string& headline, const std::vector<NudgeButton>& buttons,
                           const std::string& nudge_id, bool with_buttons);
    // A signal of the notification of `nudge_id`; acts only while that nudge is current.
    void on_notification_signal(const NotificationSignal& signal, const std::string& nudge_id, bool with_buttons);
    // Posts the decision-needed notification; its click opens the panel.
    void notify_decision_needed();
    // The card the panel opens with, taken.
    std::optional<std::string> take_pending_card();

    // Reads or changes the state under its lock (never held across a desktop call).
    template <class Fn>
    auto with_state(Fn&& fn) {
        const std::lock_guard lock(mutex_);
        return fn(state_);
    }
    NudgeDesktop& desktop() { return *desktop_; }

private:
    std::shared_ptr<NudgeDesktop> desktop_;
    std::mutex mutex_;
    NudgeState state_;
};

}  // namespace rure::app::surface::nudge
