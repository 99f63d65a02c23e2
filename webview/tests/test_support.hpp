// Settings shared by the web-view tests: the stand-in web UI's security policy, the quiet
// start of every window, the display they need and the main loop run with a time limit.
#pragma once

#include <cstdlib>

#include <glib.h>

#include "rure/webview/application.hpp"

namespace rure::webview::testing {

// No accessibility bus in tests: it only slows the start of every window.
inline const bool kNoAtBridge = (g_setenv("NO_AT_BRIDGE", "1", FALSE), true);

// The security policy the stand-in web UI is served with.
inline constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "media-src 'self' blob:; font-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// Whether there is a display to open windows on; the tests that need one skip without it.
inline bool have_display() { return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr; }
inline constexpr const char* kNoDisplay = "no display (DISPLAY/WAYLAND_DISPLAY unset): run under xvfb-run";

// Runs the application's main loop until something quits it; false when it had to be ended
// after `seconds`.
inline bool run_for(Application& app, int seconds) {
    struct Limit {
        Application* app;
        bool reached = false;
    } limit{&app};
    const guint id = g_timeout_add_seconds(
        static_cast<guint>(seconds),
        [](gpointer data) -> gboolean {
            auto* l = static_cast<Limit*>(data);
            l->reached = true;
            l->app->quit(1);
            return G_SOURCE_REMOVE;
        },
        &limit);
    app.run();
    if (!limit.reached) g_source_remove(id);
    return !limit.reached;
}

}  // namespace rure::webview::testing
