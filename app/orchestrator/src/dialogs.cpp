// Decision dialogs over the web-view layer's message dialog: the dialog is tracked until it
// ends, so that a dialog destroyed or hidden with its parent ends as `gone` (no answer) and a
// dismissal stays apart from a pressed button.
#include "rure/app/orchestrator/dialogs.hpp"

#include <gtk/gtk.h>

#include <system_error>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/webview/application.hpp>

#include "dialogs_internal.hpp"

namespace rure::app::orchestrator::dialogs {

namespace {
const std::shared_ptr<spdlog::logger>& dialogs_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::orchestrator::dialogs");
    return logger;
}

// One shown dialog until it has ended. Owned by the shared pointers its signal handlers and
// the plugin's completion hold.
struct DialogsTracked {
    std::function<void(DecisionResult)> ended;
    GtkWidget* widget = nullptr;  // cleared when the dialog is destroyed
    GtkWidget* parent = nullptr;  // cleared when the parent is destroyed
    gulong parent_hide = 0;
    gulong parent_destroy = 0;
    bool finished = false;
};
using DialogsTrackedPtr = std::shared_ptr<DialogsTracked>;

// A heap copy of the shared pointer for a GLib callback's user data.
gpointer dialogs_hold(const DialogsTrackedPtr& tracked) { return new DialogsTrackedPtr(tracked); }
void dialogs_release(gpointer data, GClosure*) { delete static_cast<DialogsTrackedPtr*>(data); }

void dialogs_finish(const DialogsTrackedPtr& tracked, DecisionResult result) {
    if (tracked->finished) return;
    tracked->finished = true;
    if (tracked->parent != nullptr) {
        if (tracked->parent_hide != 0) g_signal_handler_disconnect(tracked->parent, tracked->parent_hide);
        if (tracked->parent_destroy != 0) g_signal_handler_disconnect(tracked->parent, tracked->parent_destroy);
        tracked->parent = nullptr;
    }
    auto ended = std::move(tracked->ended);
    tracked->ended = nullptr;
    if (ended) ended(result);
}

// The plugin destroys the dialog before it reports the response, so a destroyed dialog is
// judged once the main loop is idle again: by then an answer has arrived or none will.
gboolean dialogs_judge_destroyed(gpointer data) {
    const DialogsTrackedPtr& tracked = *static_cast<DialogsTrackedPtr*>(data);
    if (!tracked->finished) {
        dialogs_log()->info("decision dialog gone without an answer");
        dialogs_finish(tracked, DecisionResult{DecisionEnd::gone, -1});
    }
    return G_SOURCE_REMOVE;
}

void dialogs_on_destroy(GtkWidget*, gpointer data) {
    const DialogsTrackedPtr& tracked = *static_cast<DialogsTrackedPtr*>(data);
    tracked->widget = nullptr;
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, dialogs_judge_destroyed, dialogs_hold(tracked),
                    [](gpointer held) { delete static_cast<DialogsTrackedPtr*>(held); });
}

// The parent hid or is being destroyed: the dialog goes with it, answering nothing.
void dialogs_on_parent_gone(GtkWidget* parent, gpointer data) {
    const DialogsTrackedPtr& tracked = *static_cast<DialogsTrackedPtr*>(data);
    if (gtk_widget_in_destruction(parent)) {
        tracked->parent = nullptr;  // its handlers go with it
    }
    if (tracked->widget != nullptr) gtk_widget_destroy(tracked->widget);
}
}  // namespace

void hand_on(std::function<void()> fn) {
    try {
        std::thread([fn = std::move(fn)] { runtime::run_caught("decision answer", fn); }).detach();
    } catch (const std::system_error& e) {
        dialogs_log()->error("dialog answer lost: no thread ({})", e.what());
    }
}

void show_tracked(webview::Window* parent, const webview::dialog::MessageOptions& options, bool modal,
                  std::function<void(DecisionResult)> ended) {
    auto tracked = std::make_shared<DialogsTracked>();
    tracked->ended = std::move(ended);
    GtkWidget* widget = webview::dialog::message(parent, options, [tracked](int index) {
        dialogs_log()->debug("decision dialog answered: {}", index >= 0 ? "button " + std::to_string(index) : "dismissed");
        dialogs_finish(tracked, index >= 0 ? DecisionResult{DecisionEnd::button, index}
                                           : DecisionResult{DecisionEnd::dismissed, -1});
    });
    if (widget == nullptr) {
        dialogs_finish(tracked, DecisionResult{DecisionEnd::not_shown, -1});
        return;
    }
    tracked->widget = widget;
    if (modal) gtk_window_set_modal(GTK_WINDOW(widget), TRUE);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(dialogs_on_destroy), dialogs_hold(tracked), dialogs_release,
                          G_CONNECT_DEFAULT);
    if (parent != nullptr && parent->gtk_window() != nullptr) {
        tracked->parent = parent->gtk_window();
        tracked->parent_hide = g_signal_connect_data(tracked->parent, "hide", G_CALLBACK(dialogs_on_parent_gone),
                                                     dialogs_hold(tracked), dialogs_release, G_CONNECT_DEFAULT);
        tracked->parent_destroy = g_signal_connect_data(tracked->parent, "destroy", G_CALLBACK(dialogs_on_parent_gone),
                                                        dialogs_hold(tracked), dialogs_release, G_CONNECT_DEFAULT);
    }
}

void post_decision(const std::shared_ptr<state::AppState>& state, DecisionDialog dialog,
                   std::function<void(DecisionResult)> done) {
    const auto port = alerts::surface();
    if (port) port->modal(+1);
    // Lowers the modal count and hands the end on from a fresh thread, whatever the end.
    auto end = [port, done = std::move(done)](DecisionResult result) {
        if (port) port->modal(-1);
        hand_on([done, result] {
            if (done) done(result);
        });
    };
    const std::optional<webview::Application::Handle> app = state ? state->app_handle() : std::nullopt;
    if (!app) {
        dialogs_log()->warn("decision dialog not shown: {}", "no application");
        end(DecisionResult{DecisionEnd::not_shown, -1});
        return;
    }
    app->post_to_app([dialog = std::move(dialog), end = std::move(end)](webview::Application& on) mutable {
        webview::Window* parent = windows::dialog_parent(on, true);
        webview::dialog::MessageOptions options{dialog.title, dialog.message, webview::dialog::Kind::Warning,
                                                dialog.buttons};
        show_tracked(parent, options, true, std::move(end));
    });
}

}  // namespace rure::app::orchestrator::dialogs
