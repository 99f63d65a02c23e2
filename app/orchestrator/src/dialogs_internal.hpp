// The GTK side of the dialogs, shared by the decision dialogs and the notices.
#pragma once

#include <functional>

#include <rure/app/orchestrator/dialogs.hpp>
#include <rure/webview/plugins/dialog.hpp>

namespace rure::webview {
class Window;
}

namespace rure::app::orchestrator::dialogs {

// Main thread. Shows the message dialog over `parent` (modal when asked) and calls `ended`
// exactly once, on the main thread, with how it ended: a pressed button, a dismissal, or
// `gone` when it went away without a response (its parent was destroyed or hid; a hidden
// parent takes the dialog down with it).
void show_tracked(webview::Window* parent, const webview::dialog::MessageOptions& options, bool modal,
                  std::function<void(DecisionResult)> ended);

// Runs `fn` on a fresh unnamed thread; when none can be started the work is lost and logged.
void hand_on(std::function<void()> fn);

}  // namespace rure::app::orchestrator::dialogs
