// The window glue: a GTK window holding one web view, its signals turned into window events,
// the windows the application keeps by label, and the desktop facts (monitors, pointer,
// compositing, dark theme) read from GDK.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "application_impl.hpp"
#include "bridge_script.hpp"
#include "view_glue.hpp"

namespace rure::webview {

namespace {

constexpr const char* kMessageHandler = "rure_ipc";
// The least time between two reloads of a page whose web process ended (µs), and the most it grows
// to while the page's web process keeps ending soon after each reload.
constexpr gint64 kReloadSpacing = 10 * G_USEC_PER_SEC;
constexpr gint64 kLongestReloadSpacing = 10 * 60 * G_USEC_PER_SEC;
// How long a move waits for the smaller size a window was given before it is made anyway.
constexpr guint kHeldMoveLimitMs = 250;

std::string random_token() {
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) out += digits[rd() % 16];
    return out;
}

// Gives the window itself the page's background. Shown for the first time, a window paints its
// own background before its web view has drawn a frame: in the toolkit theme's colour (a light
// grey under the light theme) unless it is told this one.
void paint_window_background(GtkWidget* window, const GdkRGBA& color) {
    gchar* text = gdk_rgba_to_string(&color);
    const std::string css = std::string("window { background-color: ") + text + "; }";
    g_free(text);
    GtkCssProvider* provider = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
        gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    g_object_unref(provider);
}

}  // namespace

std::optional<Rgba> Rgba::parse(std::string_view hex) {
    if (hex.empty() || hex.front() != '#' || (hex.size() != 7 && hex.size() != 9)) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    double parts[4] = {0, 0, 0, 1};
    for (std::size_t i = 0; i * 2 + 1 < hex.size(); ++i) {
        const int hi = nibble(hex[1 + i * 2]);
        const int lo = nibble(hex[2 + i * 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        parts[i] = (hi * 16 + lo) / 255.0;
    }
    return Rgba{parts[0], parts[1], parts[2], parts[3]};
}

// ---------------------------------------------------------------------------------------------
// Window signals

struct WindowSignals::Handlers {
    static void load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        auto* self = static_cast<Window*>(d);
        if (e == WEBKIT_LOAD_COMMITTED) {
            self->listeners_.clear();
            WindowEvent ev{WindowEvent::Kind::PageCommitted};
            self->application().impl().window_event(*self, ev);
        }
        if (e == WEBKIT_LOAD_FINISHED) {
            WindowEvent ev{WindowEvent::Kind::PageLoaded};
            self->application().impl().window_event(*self, ev);
        }
    }

    static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        WindowEvent ev{WindowEvent::Kind::CloseRequested};
        self->application().impl().window_event(*self, ev);
        return ev.prevent_close ? TRUE : FALSE;
    }

    static void destroy(GtkWidget*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        if (self->destroyed_) return;
        self->destroyed_ = true;
        self->cancel_reload();
        self->cancel_held_move();
        self->forget_screen();
        WindowEvent ev{WindowEvent::Kind::Destroyed};
        Application::Impl& impl = self->application().impl();
        impl.window_event(*self, ev);
        self->window_ = nullptr;
        self->view_ = nullptr;
        impl.forget_window(self);
    }

    // Shown again: the page gets what was held for it meanwhile, before it is mapped.
    static void shown(GtkWidget*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        self->application().impl().deliver_held(*self);
    }

    static gboolean focus_in(GtkWidget*, GdkEvent*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        WindowEvent ev{WindowEvent::Kind::Focused};
        self->application().impl().window_event(*self, ev);
        return FALSE;
    }

    static gboolean focus_out(GtkWidget*, GdkEvent*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        WindowEvent ev{WindowEvent::Kind::Blurred};
        self->application().impl().window_event(*self, ev);
        return FALSE;
    }

    static gboolean configure(GtkWidget* widget, GdkEvent*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
        const int scale = gtk_widget_get_scale_factor(widget);
        Application::Impl& impl = self->application().impl();
        if (x != self->last_x_ || y != self->last_y_) {
            self->last_x_ = x;
            self->last_y_ = y;
            WindowEvent ev{WindowEvent::Kind::Moved, x, y, w, h, scale};
            impl.window_event(*self, ev);
        }
        if (w != self->last_w_ || h != self->last_h_) {
            self->last_w_ = w;
            self->last_h_ = h;
            WindowEvent ev{WindowEvent::Kind::Resized, x, y, w, h, scale};
            impl.window_event(*self, ev);
        }
        if (self->shrink_to_ && w <= self->shrink_to_->first && h <= self->shrink_to_->second) self->release_move();
        if (scale != self->last_scale_) {
            const bool first = self->last_scale_ == 0;
            self->last_scale_ = scale;
            if (!first) {
                WindowEvent ev{WindowEvent::Kind::ScaleFactorChanged, x, y, w, h, scale};
                impl.window_event(*self, ev);
            }
        }
        return FALSE;
    }

    // Reloads the page after its web process ended, but not in a loop: at most once every ten
    // seconds per window. An end sooner after the last reload waits out the rest of that time,
    // then the page loads again: it is not left blank. Each such wait doubles the time (up to ten
    // minutes), so a page whose web process ends on every load costs little; a page that stayed
    // up for the whole time starts over at ten seconds. The windows of a process group all lose
    // their pages at once. Once the program has begun to quit, no page is loaded again.
    static void web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer d) {
        auto* self = static_cast<Window*>(d);
        // The page went with its process: what is sent until the page loaded again waits for the
        // new page's subscriptions instead of being handed to no page.
        self->listeners_.clear();
        WindowEvent gone{WindowEvent::Kind::PageGone};
        self->app_.impl().window_event(*self, gone);
        if (self->app_.impl().core->quit_begun) {
            // Most likely the process went with the program (the end of the session signals
            // the whole process group): a new one would only start as the program leaves.
            logger()->info("web content of window {} ended ({}) while quitting — not reloaded", self->label(),
                           static_cast<int>(reason));
            return;
        }
        if (self->reload_spacing_ == 0) self->reload_spacing_ = kReloadSpacing;
        const gint64 since = g_get_monotonic_time() - self->last_reload_;
        if (self->last_reload_ != 0 && since < self->reload_spacing_) {
            if (self->reload_source_ != 0) return;
            const auto wait_ms = static_cast<guint>((self->reload_spacing_ - since + 999) / 1000);
            logger()->error("web content of window {} ended again ({}) — reloading in {} ms", self->label(),
                            static_cast<int>(reason), wait_ms);
            self->reload_source_ = g_timeout_add(wait_ms, reload_later, self);
            return;
        }
        self->reload_spacing_ = kReloadSpacing;
        self->last_reload_ = g_get_monotonic_time();
        logger()->error("web content of window {} ended ({}) — reloading", self->label(), static_cast<int>(reason));
        self->reload();
    }

    // The desktop's text scale changed (Xft.dpi): the engine zooms the page by the new one at
    // once, while the page's own measure, in its CSS pixels, stays what it was.
    static void resolution_changed(GdkScreen*, GParamSpec*, gpointer d) {
        auto* self = static_cast<Window*>(d);
        if (self->destroyed_) return;
        WindowEvent ev{WindowEvent::Kind::PageZoomChanged};
        self->application().impl().window_event(*self, ev);
    }

    static gboolean move_later(gpointer d) {
        auto* self = static_cast<Window*>(d);
        self->move_source_ = 0;
        self->release_move();
        return G_SOURCE_REMOVE;
    }

    static gboolean reload_later(gpointer d) {
        auto* self = static_cast<Window*>(d);
        self->reload_source_ = 0;
        self->last_reload_ = g_get_monotonic_time();
        self->reload_spacing_ = std::min(self->reload_spacing_ * 2, kLongestReloadSpacing);
        if (!self->destroyed_ && !self->app_.impl().core->quit_begun) self->reload();
        return G_SOURCE_REMOVE;
    }
};

void Application::Impl::window_event(Window& w, WindowEvent& e) {
    const auto handlers = window_handlers;  // a handler may add handlers
    for (const auto& h : handlers) {
        try {
            h(w, e);
        } catch (const std::exception& ex) {
            logger()->error("window event handler failed: {}", ex.what());
        }
    }
}

void Application::Impl::forget_window(Window* w) {
    const auto it = windows.find(w->label());
    if (it == windows.end() || it->second.get() != w) return;
    graveyard.push_back(std::move(it->second));
    windows.erase(it);
    {
        std::lock_guard lock(resources_mu);
        resources.erase(w->label());
    }
    post([this] { graveyard.clear(); });
}

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(Application& app, const WindowOptions& o)
    : app_(app), label_(o.label), token_(random_token()), process_group_(o.process_group) {}

Window::~Window() {
    cancel_reload();
    cancel_held_move();
    forget_screen();
    if (!destroyed_ && window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr) {
            g_signal_handlers_disconnect_by_data(view_, this);
            g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(view_), this);
        }
        destroyed_ = true;
        gtk_widget_destroy(window_);
    }
}

void Window::cancel_reload() {
    if (reload_source_ != 0) g_source_remove(reload_source_);
    reload_source_ = 0;
}

void Window::forget_screen() {
    if (screen_ != nullptr) g_signal_handlers_disconnect_by_data(screen_, this);
    screen_ = nullptr;
}

void Window::cancel_held_move() {
    if (move_source_ != 0) g_source_remove(move_source_);
    move_source_ = 0;
    held_move_.reset();
    shrink_to_.reset();
}

void Window::release_move() {
    const auto move = held_move_;
    cancel_held_move();
    if (move && !destroyed_) gtk_window_move(GTK_WINDOW(window_), move->first, move->second);
}

void Window::reload() {
    if (destroyed_) return;
    // A process that ended before the first document committed leaves the view nothing to
    // reload: it would stay blank.
    if (webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(view_)) == nullptr) {
        webkit_web_view_load_uri(view_, url_.c_str());
    } else {
        webkit_web_view_reload(view_);
    }
}

void Window::show() {
    if (destroyed_) return;
    gtk_widget_show_all(window_);
}

void Window::hide() {
    if (destroyed_) return;
    release_move();
    gtk_widget_hide(window_);
}

bool Window::is_visible() const { return !destroyed_ && gtk_widget_get_visible(window_); }

void Window::focus() {
    if (destroyed_) return;
    gtk_widget_show_all(window_);
    gtk_window_present_with_time(GTK_WINDOW(window_), GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

bool Window::is_focused() const { return !destroyed_ && gtk_window_has_toplevel_focus(GTK_WINDOW(window_)); }

void Window::set_title(const std::string& title) {
    if (destroyed_) return;
    // A title names a running timer's description, which the store may hold with bytes that are
    // no UTF-8; the window system takes such a title for none (on X11 the window is given no
    // WM_NAME), so each such byte is made U+FFFD first.
    if (g_utf8_validate(title.c_str(), -1, nullptr)) {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return;
    }
    gchar* valid = g_utf8_make_valid(title.c_str(), -1);
    gtk_window_set_title(GTK_WINDOW(window_), valid);
    g_free(valid);
}

void Window::set_size(int width, int height) {
    if (destroyed_ || width <= 0 || height <= 0) return;
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void Window::set_fixed_size(int width, int height) {
    if (destroyed_ || width <= 0 || height <= 0) return;
    // A window that gets smaller moves only once it is: the window manager may take a move
    // that comes first with the old size and its old bounds, and push that larger window back
    // inside the screen, off the spot asked for.
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    release_move();
    if (gtk_widget_get_mapped(window_) && (width < w || height < h)) shrink_to_ = std::pair(width, height);
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    // A resizable window follows its size request and these bounds; one that is not takes its
    // child's natural size instead, and a web view's is the size it last had.
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

std::pair<int, int> Window::size() const {
    int w = 0, h = 0;
    if (!destroyed_) gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
    return {w, h};
}

void Window::set_position(int x, int y) {
    if (destroyed_) return;
    if (shrink_to_ && gtk_widget_get_mapped(window_)) {
        // Held until the window reports its smaller size, or for a moment when the window
        // manager does not give it that size.
        held_move_ = std::pair(x, y);
        if (move_source_ == 0) move_source_ = g_timeout_add(kHeldMoveLimitMs, WindowSignals::Handlers::move_later, this);
        return;
    }
    cancel_held_move();
    gtk_window_move(GTK_WINDOW(window_), x, y);
}

std::pair<int, int> Window::position() const {
    int x = 0, y = 0;
    if (!destroyed_) gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return {x, y};
}

void Window::set_min_size(int width, int height) {
    if (destroyed_) return;
    GdkGeometry hints{};
    hints.min_width = width;
    hints.min_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
}

void Window::set_resizable(bool on) {
    if (!destroyed_) gtk_window_set_resizable(GTK_WINDOW(window_), on);
}

void Window::set_decorations(bool on) {
    if (!destroyed_) gtk_window_set_decorated(GTK_WINDOW(window_), on);
}

void Window::set_always_on_top(bool on) {
    if (!destroyed_) gtk_window_set_keep_above(GTK_WINDOW(window_), on);
}

void Window::set_skip_taskbar(bool on) {
    if (!destroyed_) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window_), on);
}

int Window::scale_factor() const { return destroyed_ ? 1 : gtk_widget_get_scale_factor(window_); }

double Window::page_zoom() const {
    if (destroyed_) return 1;
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(window_));
    const double zoom = webkit_web_view_get_zoom_level(view_) * (dpi > 0 ? dpi / 96 : 1);
    return std::isfinite(zoom) && zoom > 0 ? zoom : 1;
}

namespace {
MonitorArea monitor_area(GdkMonitor* m) {
    MonitorArea a;
    GdkRectangle g, w;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &w);
    a.x = g.x; a.y = g.y; a.width = g.width; a.height = g.height;
    a.work_x = w.x; a.work_y = w.y; a.work_width = w.width; a.work_height = w.height;
    a.scale_factor = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    a.model = model != nullptr ? model : "";
    return a;
}
}  // namespace

std::optional<MonitorArea> Window::monitor() const {
    if (destroyed_) return std::nullopt;
    GdkWindow* gw = gtk_widget_get_window(window_);
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkMonitor* m = gw != nullptr ? gdk_display_get_monitor_at_window(display, gw) : gdk_display_get_primary_monitor(display);
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (m == nullptr) return std::nullopt;
    return monitor_area(m);
}

void Window::close() {
    if (!destroyed_) gtk_window_close(GTK_WINDOW(window_));
}

void Window::destroy() {
    if (!destroyed_) gtk_widget_destroy(window_);
}

void Window::navigate(const std::string& url) {
    if (destroyed_) return;
    url_ = asset_url(url);
    webkit_web_view_load_uri(view_, url_.c_str());
}

void Window::evaluate(std::string script) {
    if (destroyed_) return;
    // The engine hands a script's value back to this process even with no callback to take it:
    // the value is made undefined, so nothing but that crosses over. The line break ends a
    // comment the script closes with.
    script += "\n;void 0";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void Window::run_async(const std::string& body, std::function<void(bool finished)> done) {
    if (destroyed_) {
        done(false);
        return;
    }
    // WebKit answers every call, also one whose page or view goes away first (with an error).
    auto* pending = new std::function<void(bool)>(std::move(done));
    webkit_web_view_call_async_javascript_function(
        view_, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(bool)>> answer(static_cast<std::function<void(bool)>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            const bool finished = error == nullptr;
            if (error != nullptr) g_error_free(error);
            if (value != nullptr) g_object_unref(value);
            (*answer)(finished);
        },
        pending);
}

std::string Window::current_url() const {
    if (destroyed_) return {};
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr ? uri : "";
}

std::uint32_t Window::listener_add(std::string event, std::int64_t handler) {
    const std::uint32_t id = next_listener_++;
    listeners_.push_back(Listener{id, std::move(event), handler});
    return id;
}

void Window::listener_remove(const std::string& event, std::uint32_t id) {
    std::erase_if(listeners_, [&](const Listener& l) { return l.id == id && (event.empty() || l.event == event); });
}

void Window::emit(const std::string& event, const Json& payload) {
    app_.impl().emit_text(this, event, Payload{payload, std::nullopt});
}

// ---------------------------------------------------------------------------------------------
// Windows of the application

rerud::base::expected<Window*, std::string> Application::create_window(const WindowOptions& o) {
    if (o.label.empty()) return rerud::base::unexpected(std::string("a window needs a label"));
    if (impl_->windows.count(o.label) != 0) {
        return rerud::base::unexpected("a window labelled " + o.label + " already exists");
    }
    std::unique_ptr<Window> w(new Window(*this, o));
    Window* win = w.get();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::rure_ipc", G_CALLBACK(detail::on_script_message),
                     win);
    std::string script = detail::bridge_script(o.label, win->token_);
    if (!o.init_script.empty()) script += "\n" + o.init_script;
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-developer-extras", impl_->config.developer_tools ? TRUE : FALSE,
                 "javascript-can-access-clipboard", FALSE, "javascript-can-open-windows-automatically", FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
                 "enable-back-forward-navigation-gestures", FALSE, "enable-html5-local-storage", TRUE,
                 "enable-html5-database", FALSE, "enable-page-cache", FALSE, "enable-javascript", TRUE, nullptr);

    // A view related to one of its group's views shares that view's web process.
    WebKitWebView* related = nullptr;
    for (const auto& [label, other] : impl_->windows) {
        if (!o.process_group.empty() && other->process_group_ == o.process_group && !other->destroyed_ &&
            other->view_ != nullptr) {
            related = other->view_;
            break;
        }
    }
    // A related view takes the context of the view it is related to, the application's one like
    // every view's: the engine refuses to be given both.
    const char* const source = related != nullptr ? "related-view" : "web-context";
    const gpointer source_object = related != nullptr ? static_cast<gpointer>(related) : impl_->context;
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, source, source_object, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              impl_->automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    win->view_ = WEBKIT_WEB_VIEW(view);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    win->window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    // The label names the window for the window system (WM_WINDOW_ROLE on X11): every window has
    // the same title, and tools tell the panel from the mini timer by it.
    gtk_window_set_role(GTK_WINDOW(window), o.label.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), o.width, o.height);
    gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
    gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_pager);
    gtk_window_set_accept_focus(GTK_WINDOW(window), o.accept_focus);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focus_on_map);
    if (o.utility) gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
    if (o.sticky) gtk_window_stick(GTK_WINDOW(window));
    if (o.min_width || o.min_height) win->set_min_size(o.min_width.value_or(0), o.min_height.value_or(0));
    if (o.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    if (o.x && o.y) gtk_window_move(GTK_WINDOW(window), *o.x, *o.y);

    GdkScreen* screen = gtk_widget_get_screen(window);
    if (o.transparent && screen != nullptr && gdk_screen_is_composited(screen) &&
        gdk_screen_get_rgba_visual(screen) != nullptr) {
        gtk_widget_set_visual(window, gdk_screen_get_rgba_visual(screen));
        gtk_widget_set_app_paintable(window, TRUE);
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(win->view_, &clear);
        win->transparent_ = true;
    } else if (o.background) {
        const GdkRGBA color{o.background->red, o.background->green, o.background->blue, 1.0};
        webkit_web_view_set_background_color(win->view_, &color);
        paint_window_background(window, color);
    }

    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(detail::on_decide_policy), win);
    g_signal_connect(view, "permission-request", G_CALLBACK(detail::on_permission_request), win);
    g_signal_connect(view, "context-menu", G_CALLBACK(detail::on_context_menu), win);
    g_signal_connect(view, "context-menu-dismissed", G_CALLBACK(detail::on_context_menu_dismissed), win);
    g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::Handlers::load_changed), win);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowSignals::Handlers::web_process_terminated), win);
    g_signal_connect(window, "delete-event", G_CALLBACK(WindowSignals::Handlers::delete_event), win);
    g_signal_connect(window, "destroy", G_CALLBACK(WindowSignals::Handlers::destroy), win);
    g_signal_connect_after(window, "show", G_CALLBACK(WindowSignals::Handlers::shown), win);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(WindowSignals::Handlers::focus_in), win);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(WindowSignals::Handlers::focus_out), win);
    g_signal_connect(window, "configure-event", G_CALLBACK(WindowSignals::Handlers::configure), win);
    win->screen_ = gtk_widget_get_screen(window);
    g_signal_connect(win->screen_, "notify::resolution", G_CALLBACK(WindowSignals::Handlers::resolution_changed), win);

    {
        std::lock_guard lock(impl_->resources_mu);
        impl_->resources[o.label] = std::make_shared<ResourceTable>();
    }
    impl_->windows.emplace(o.label, std::move(w));
    win->navigate(o.url);
    if (o.visible) {
        gtk_widget_show_all(window);
    } else {
        gtk_widget_realize(window);
        gtk_widget_show(view);
    }
    return win;
}

Window* Application::window(std::string_view label) const {
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end() || it->second->destroyed_) return nullptr;
    return it->second.get();
}

double Application::page_zoom(std::string_view label) const {
    const Window* w = window(label);
    return w != nullptr ? w->page_zoom() : 1;
}

std::vector<Window*> Application::windows() const {
    std::vector<Window*> out;
    for (const auto& [label, w] : impl_->windows) {
        if (!w->destroyed_) out.push_back(w.get());
    }
    return out;
}

std::shared_ptr<ResourceTable> Application::resources(std::string_view label) const {
    std::lock_guard lock(impl_->resources_mu);
    const auto it = impl_->resources.find(label);
    return it == impl_->resources.end() ? nullptr : it->second;
}

void Application::on_window_event(WindowEventHandler handler) { impl_->window_handlers.push_back(std::move(handler)); }

// ---------------------------------------------------------------------------------------------
// Desktop facts

std::vector<MonitorArea> Application::monitors() const {
    std::vector<MonitorArea> out;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return out;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        out.push_back(monitor_area(gdk_display_get_monitor(display, i)));
    }
    return out;
}

std::optional<MonitorArea> Application::primary_monitor() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (m == nullptr && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    if (m == nullptr) return std::nullopt;
    return monitor_area(m);
}

std::optional<MonitorArea> Application::monitor_at(int x, int y) const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_point(display, x, y);
    if (m == nullptr) return std::nullopt;
    return monitor_area(m);
}

std::optional<std::pair<int, int>> Application::cursor_position() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return std::nullopt;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return std::make_pair(x, y);
}

bool Application::compositing() const {
    GdkScreen* screen = gdk_screen_get_default();
    return screen != nullptr && gdk_screen_is_composited(screen) && gdk_screen_get_rgba_visual(screen) != nullptr;
}

void Application::set_prefer_dark(std::optional<bool> dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return;
    const gboolean value = dark ? (*dark ? TRUE : FALSE) : impl_->initial_prefer_dark.value_or(FALSE);
    g_object_set(settings, "gtk-application-prefer-dark-theme", value, nullptr);
}

}  // namespace rure::webview
