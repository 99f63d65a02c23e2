// The nudge presentation as the program runs it: the desktop side over the application's
// windows, the session bus's notification service and the background runtime, the surface's
// nudge peer, and the page's commands "nudge_ready" and "nudge_report_height".
#pragma once

#include <memory>

#include <rure/app/surface/nudge/presentation.hpp>
#include <rure/app/surface/nudge/window.hpp>
#include <rure/app/surface/peers.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::surface::nudge {

// The process's presentation and window on `app`, made on first use.
struct Program {
    std::shared_ptr<Nudges> nudges;
    std::shared_ptr<NudgeWindow> window;
};
Program& program(webview::Application& app);

// The surface's nudge peer over `program(app)`.
NudgePeer peer(webview::Application& app);

// "nudge_ready" and "nudge_report_height" (replacing the table's refusals of those names).
void register_commands(webview::Application& app);

}  // namespace rure::app::surface::nudge
