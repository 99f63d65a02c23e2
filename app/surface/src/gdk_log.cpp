#include "rure/app/surface/gdk_log.hpp"

#include <gdk/gdk.h>

#include <atomic>
#include <cstring>

#include <rerud/base/log.hpp>

#include "rure/app/surface/setup.hpp"

namespace rure::app::surface::gdk_log {

namespace {

std::atomic<bool> g_no_monitor_noted{false};

bool gdk_log_display_has_no_monitor() {
    const auto main = main_thread();
    if (!main || *main != std::this_thread::get_id()) return false;
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && gdk_display_get_n_monitors(display) == 0;
}

}  // namespace

bool is_no_monitor_assertion(const gchar* message) {
    if (message == nullptr) return false;
    return std::strcmp(message, "gdk_monitor_get_scale_factor: assertion 'GDK_IS_MONITOR (monitor)' failed") == 0 ||
           std::strcmp(message, "gdk_monitor_get_workarea: assertion 'GDK_IS_MONITOR (monitor)' failed") == 0;
}

void handle(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
    if (is_no_monitor_assertion(message) && gdk_log_display_has_no_monitor()) {
        if (!g_no_monitor_noted.exchange(true)) {
            rerud::base::log::get("rure_app::surface::gdk_log")
                ->info("GDK reports no monitor (display off or disconnected) — GTK uses scale 1 until one appears");
        }
        return;
    }
    g_log_default_handler(domain, level, message, data);
}

void install() { g_log_set_handler("Gdk", G_LOG_LEVEL_CRITICAL, handle, nullptr); }

}  // namespace rure::app::surface::gdk_log
