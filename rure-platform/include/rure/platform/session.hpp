// The kind of graphical session the program runs in, told from the environment alone (no
// display server is contacted). A Wayland session that also offers an X server through
// DISPLAY is Wayland.
#pragma once

#include <string_view>

namespace rure::platform {

enum class DisplaySession { X11, Wayland, Headless };

// Reads XDG_SESSION_TYPE, WAYLAND_DISPLAY and DISPLAY anew on every call:
// a WAYLAND_DISPLAY that is not blank, or the session type "wayland" (any ASCII case, not
// trimmed), gives Wayland; otherwise a DISPLAY that is not blank gives X11; else Headless.
// A value that is not valid UTF-8 counts as unset.
DisplaySession detect_display_session();

std::string_view display_session_name(DisplaySession session) noexcept;

}  // namespace rure::platform
