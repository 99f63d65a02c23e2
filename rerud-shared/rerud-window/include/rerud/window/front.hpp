// Bringing an own window to the front: un-minimise, show, raise and focus it. The
// window-front plugin of the application names the windows it fronts ("main").
#pragma once

#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace rerud::window {

inline constexpr const char* kFrontPluginName = "rerud-window-front";

struct WindowFront {
    std::vector<std::string> labels{"main"};
    bool fronts(const std::string& label) const;
};

// Un-minimises and shows the window (main thread).
void unminimize_and_show(GtkWindow* window);
// Raises the shown window and gives it the input focus; a window the desktop keeps from
// the focus is logged ("window is visible but could not receive focus: {}").
void focus(GtkWindow* window);

}  // namespace rerud::window
