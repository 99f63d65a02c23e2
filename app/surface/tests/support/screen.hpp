// What a window shows on a test's X server: its X id, one pixel of the screen as the server
// holds it, and a transparent document for a web view whose application has no web UI to load.
#pragma once

#include <ostream>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <rure/webview/application.hpp>

#include "support/peers.hpp"

// From gdk/gdkx.h, whose X11 macros clash with the surface's names.
extern "C" unsigned long gdk_x11_window_get_xid(GdkWindow* window);

namespace rure::app::surface::testing {

// The X window id of a toolkit window, as xprop and xwininfo take it.
inline std::string x_window_id(GdkWindow* window) { return std::to_string(gdk_x11_window_get_xid(window)); }

// The size bounds in a window's WM_NORMAL_HINTS as xprop prints them, as the window manager reads
// them: "minimum size: 380 by 600; maximum size: 380 by 600; ", "none; " for a bound not set.
inline std::string size_bounds(const std::string& xprop_hints) {
    std::string out;
    for (const char* bound : {"minimum size: ", "maximum size: "}) {
        const auto at = xprop_hints.find(bound);
        out += at == std::string::npos ? std::string("none") : xprop_hints.substr(at, xprop_hints.find('\n', at) - at);
        out += "; ";
    }
    return out;
}

struct Rgb {
    int red = -1, green = -1, blue = -1;
    bool operator==(const Rgb&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "rgb(" << c.red << ", " << c.green << ", " << c.blue << ")";
}

// The screen's pixel at (`x`, `y`), physical pixels; -1s when it cannot be read.
inline Rgb screen_pixel(int x, int y) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (shot == nullptr) return {};
    const guchar* p = gdk_pixbuf_get_pixels(shot);
    const Rgb c{p[0], p[1], p[2]};
    g_object_unref(shot);
    return c;
}

// The small windows' pages draw on a transparent document; this one draws nothing at all, so
// what shows is the window's own background, and its title is its viewport ("280x211").
// The window's own page (index.html, which a test's application does not have) is let end
// first: a load of it still under way when this page is loaded may end after it and leave the
// view without a page. Whether the page is shown and has laid itself out.
inline bool load_transparent_page(WebKitWebView* view) {
    if (!pump_main_loop([&] { return webkit_web_view_is_loading(view) == FALSE; })) return false;
    // Under the asset scheme: the web views go nowhere else.
    const std::string probe_uri =
        std::string(webview::kAssetScheme) + "://" + std::string(webview::kAssetHost) + "/probe.html";
    webkit_web_view_load_html(view,
                              "<html style=\"background:transparent\"><body style=\"margin:0;background:transparent\">"
                              "<script>const size = () => (document.title = `${innerWidth}x${innerHeight}`);"
                              "addEventListener('resize', size); size();</script></body></html>",
                              probe_uri.c_str());
    return pump_main_loop([&] {
        const char* uri = webkit_web_view_get_uri(view);
        const char* title = webkit_web_view_get_title(view);
        return uri != nullptr && probe_uri == uri && title != nullptr && *title != '\0';
    });
}

// The page's title: the viewport it last laid itself out in, once the transparent page runs.
inline std::string page_title(WebKitWebView* view) {
    const char* title = webkit_web_view_get_title(view);
    return title != nullptr ? title : "(none)";
}

// Runs the main loop until the page lays itself out in a viewport of `width` × `height` logical
// pixels, as a page that measures itself there does before it reports; whether it came to.
inline bool page_sees(WebKitWebView* view, int width, int height) {
    const std::string wanted = std::to_string(width) + "x" + std::to_string(height);
    return pump_main_loop([&] {
        const char* title = webkit_web_view_get_title(view);
        return title != nullptr && wanted == title;
    });
}

}  // namespace rure::app::surface::testing
