#include <rerud/window/front.hpp>

#include <algorithm>

#include <gtk/gtk.h>

#include <rerud/base/log.hpp>

namespace rerud::window {

bool WindowFront::fronts(const std::string& label) const {
    return std::find(labels.begin(), labels.end(), label) != labels.end();
}

void unminimize_and_show(GtkWindow* window) {
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
}

void focus(GtkWindow* window) {
    if (!gtk_window_get_accept_focus(window) || !gtk_widget_get_visible(GTK_WIDGET(window))) {
        rerud::base::log::get("rure_app::window_front")
            ->debug("window is visible but could not receive focus: {}",
                    gtk_widget_get_visible(GTK_WIDGET(window)) ? "the window does not accept the focus"
                                                               : "the window is not shown");
        return;
    }
    gtk_window_present_with_time(window, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(window));
}

}  // namespace rerud::window
