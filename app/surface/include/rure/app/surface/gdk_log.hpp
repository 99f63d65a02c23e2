// Keeps two known GDK assertion messages out of the log while the display has no monitor (a
// display switched off or disconnected): GTK then asks for the scale and work area of a
// monitor that does not exist. Every other message goes to GLib's default handler unchanged.
#pragma once

#include <glib.h>

namespace rure::app::surface::gdk_log {

// Installs `handle` for the "Gdk" domain at the critical level; once, early in the run.
void install();
// The installed handler; GLib calls it on the thread that logs.
void handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data);
// Whether a message is one of the two no-monitor assertions.
bool is_no_monitor_assertion(const gchar* message);

}  // namespace rure::app::surface::gdk_log
