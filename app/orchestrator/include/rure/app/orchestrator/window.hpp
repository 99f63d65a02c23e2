// The main window (label "main") with the web UI's pages: opened on demand on a page (created
// with its URL, or told to navigate when it exists), closed with respect for unsaved changes
// in the web UI, and destroyed when closed, once its page has sent what it still owes. Also the
// parent of native dialogs and the window theme that follows the appearance setting.
//
// Window work runs on the main thread (the framework's rule for windows).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/core/settings.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::orchestrator::windows {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kPanelLabel = "panel";
inline constexpr std::string_view kMiniLabel = "mini";

// Run in a page as the body of an async function: the work the page registered to be sent
// before it goes (ui/src/core/bridge.ts, beforeQuit: a delete whose undo is still offered).
inline constexpr std::string_view kFinishPageWork =
    "const finish = globalThis.__RURE_BEFORE_QUIT__; if (typeof finish === 'function') await finish();";
// Longest a closed main window waits for that work before it is destroyed: 1 s.
inline constexpr std::chrono::milliseconds kClosePageWorkWait{1000};

// The panel's hide reason when the main window opens on `page`.
ipc::PanelHideReason hide_reason(ipc::MainPage page);

// A section is kept when it is 1 to 64 ASCII letters, digits, "-" and "_"; on today, entries
// and reports only "palette" (and "review" on today) are kept.
bool section_kept(ipc::MainPage page, std::string_view section);

// The navigation as sent: the section after the rule, the pane only on the settings page.
ipc::MainNavigation effective_navigation(const ipc::MainNavigation& navigation);

// "page=…[&pane=…][&section=…]".
std::string main_window_query(const ipc::MainNavigation& navigation);

// The main window's creation options: "index.html?" + query, title "Rure", 1100 × 680,
// at least 940 × 600, the page colour of the appearance.
webview::WindowOptions main_window_options(const ipc::MainNavigation& navigation,
                                           core::settings::Appearance appearance);

// What the main window needs of the desktop surface; each may be empty.
struct WindowHooks {
    // Hides the panel with the reason (when the surface exists).
    std::function<void(ipc::PanelHideReason)> hide_panel;
    // Restores the saved size and place (or the requesting window's monitor placement) and
    // raises the window.
    std::function<rerud::base::expected<void, std::string>(webview::Window& window, webview::Window* requested_from,
                                                           bool is_new)>
        place_and_front;
    // Saves the window sizes before a close.
    std::function<void()> save_sizes;
};

// Opens the main window on the navigation's page (or navigates the open one with
// "main://navigate"). The framework's error when the window cannot be built.
rerud::base::expected<void, std::string> open_main_window(webview::Application& app,
                                                          core::settings::Appearance appearance,
                                                          const ipc::MainNavigation& navigation,
                                                          webview::Window* requested_from, const WindowHooks& hooks);

// Closes the main window; with unsaved changes and no force the web UI is asked first
// ("main://close-requested"). A closed window hides at once and is destroyed once its page has
// finished kFinishPageWork, or after kClosePageWorkWait; opened again meanwhile, it stays.
void request_main_close(webview::Application& app, bool force, const WindowHooks& hooks);

// The unsaved-changes flags the web UI sets with main_set_dirty.
void set_unsaved_changes(std::string_view label, bool dirty);
bool has_unsaved_changes(std::string_view label);

// The orchestrator's handling of window events (after the surface's): the main window's close
// button closes it as request_main_close does.
void on_window_event(webview::Window& window, webview::WindowEvent& event);

// The window to parent a native dialog, or nullptr.
webview::Window* dialog_parent(webview::Application& app, bool prefer_panel);

// Follows the appearance in every window but the mini timer ("window theme: {}" on failure).
void apply_window_theme(webview::Application& app, core::settings::Appearance appearance);

}  // namespace rure::app::orchestrator::windows
