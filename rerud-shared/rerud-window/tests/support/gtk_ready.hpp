// GTK on the X display of the test run, initialised once per test process.
#pragma once

#include <cstdlib>

#include <gtk/gtk.h>

namespace rerud::window::testing {

// False when GTK cannot open the X display.
inline bool gtk_ready() {
    static const bool ready = [] {
        ::unsetenv("WAYLAND_DISPLAY");
        gdk_set_allowed_backends("x11");
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return ready;
}

}  // namespace rerud::window::testing
