// The panel page's commands: ready, hide, touch, Escape at the root, holds, native dialogs,
// the overview's period, the page's height and clearing the last error. Each reads its
// arguments, hands them to the panel and answers with an empty success.
#pragma once

#include <rure/webview/application.hpp>

namespace rure::app::surface {

// The commands' names, in the order they are registered.
inline constexpr std::string_view kPanelCommands[] = {
    "panel_ready",     "panel_hide",       "panel_touch",       "panel_esc_root",       "panel_set_hold",
    "panel_set_modal", "panel_set_period", "panel_report_height", "clear_error"};

// Registers the commands on `app`; they act on the process's surface.
void register_panel_commands(webview::Application& app);

}  // namespace rure::app::surface
