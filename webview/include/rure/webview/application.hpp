// The application layer over GTK 3 and WebKit2GTK: windows with a web view each, the
// command channel from the web UI (JSON arguments in, JSON result or error value out),
// events to one window or to all, work posted to the main loop from any thread, and the
// embedded web UI served over the asset scheme with its Content-Security-Policy.
//
// Threads: GTK and WebKit live on the thread that calls Application::create() and run();
// Window methods must be called there. post(), emit(), emit_to(), quit() and answering an
// Invocation are safe from any thread while the application exists. They all go through one
// shared core that outlives the application: from the start of its destruction on, work
// handed to it is dropped, never run and never left queued (but for the page's reply that a
// late answer lets go of: it waits for the main context, the one thread the web engine allows).
// A thread or callback that may outlive the application holds an Application::Handle (or
// weak()), never the application.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rerud/base/expected.hpp"
#include "rure/webview/access.hpp"
#include "rure/webview/assets.hpp"
#include "rure/webview/resources.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkScreen GdkScreen;

namespace rure::webview {

using Json = nlohmann::json;

// The asset scheme the web views load the embedded web UI from.
inline constexpr std::string_view kAssetScheme = "rure-ui";
inline constexpr std::string_view kAssetHost = "localhost";
// "rure-ui://localhost/" + path.
std::string asset_url(std::string_view path_and_query);

struct AppConfig {
    std::string identifier;                 // reverse-DNS application identifier
    std::string name = "rure";              // program name shown by the desktop
    const AssetTable* assets = nullptr;     // the embedded web UI (must outlive the application)
    std::string csp;                        // policy sent with documents; empty: none
    AccessTable access;                     // which window may call which command
    // Where the web views keep local storage; nothing: kept in memory only.
    std::optional<std::filesystem::path> web_data_directory;
    // The folder of the extensions every web process loads (the program's librure-web-process.so);
    // nothing: none.
    std::optional<std::filesystem::path> web_process_extensions;
    unsigned worker_threads = 4;            // threads for commands run off the main thread
    bool developer_tools = false;           // the web inspector (development builds only)
    // Default icon of every window: `icon_size` × `icon_size` pixels of 8-bit RGBA, rows top
    // to bottom; empty for none.
    std::vector<std::uint8_t> icon_rgba;
    int icon_size = 0;
};

struct Rgba {
    double red = 0, green = 0, blue = 0, alpha = 1;
    // "#rrggbb" or "#rrggbbaa"; nothing when malformed.
    static std::optional<Rgba> parse(std::string_view hex);
};

struct WindowOptions {
    std::string label;                      // unique; the access table grants by it
    std::string title = "Rure";
    std::string url = "index.html";         // path and query under the asset scheme
    int width = 800;                        // inner size, logical pixels
    int height = 600;
    std::optional<int> x;                   // outer position, logical pixels
    std::optional<int> y;
    std::optional<int> min_width;
    std::optional<int> min_height;
    bool center = false;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;               // honoured only where the screen composites
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool skip_pager = false;
    bool sticky = false;                    // shown on all workspaces
    bool utility = false;                   // utility window type hint
    bool accept_focus = true;
    bool focus_on_map = true;
    bool visible = true;
    // Page background before the document paints, and where a transparent window cannot be
    // had (the screen does not composite) the colour of its transparent parts.
    std::optional<Rgba> background;
    std::string init_script;                // runs in the top frame before the page's scripts
    // Windows of one group show their pages in one web process (the one of the group's windows
    // that exist): each further window costs its page, not a process. Empty: a web process of
    // the window's own, which ends with the window.
    std::string process_group;
};

struct MonitorArea {
    int x = 0, y = 0, width = 0, height = 0;                       // geometry, logical pixels
    int work_x = 0, work_y = 0, work_width = 0, work_height = 0;   // without panels and docks
    int scale_factor = 1;
    std::string model;
};

class Window;

struct WindowEvent {
    // PageCommitted: a new document took the page's place (the one before, and what listened
    // in it, is gone), also when a page is loaded again after its web process ended;
    // PageLoaded: the document finished loading; PageGone: the page went with its web process
    // (it is loaded again unless the program quits); PageZoomChanged: the desktop's text scale
    // changed, and with it page_zoom(), while what the page measures in its CSS pixels did not
    // (a window sized by its page's report takes the new zoom from it); ContextMenuShown: the
    // engine's own menu of a field (cut, copy, paste) is up, a popup that takes the keyboard from
    // the window, which is blurred meanwhile; ContextMenuDismissed: that menu is gone again.
    enum class Kind {
        CloseRequested, Destroyed, Focused, Blurred, Moved, Resized, ScaleFactorChanged, PageLoaded, PageCommitted,
        PageGone, PageZoomChanged, ContextMenuShown, ContextMenuDismissed
    };
    Kind kind;
    int x = 0, y = 0, width = 0, height = 0;
    int scale_factor = 1;
    // CloseRequested only: set to keep the window open.
    bool prevent_close = false;
};

class Application;

class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    const std::string& label() const { return label_; }
    Application& application() const { return app_; }

    void show();                      // maps and raises without taking focus when it may not
    void hide();
    bool is_visible() const;
    void focus();                     // presents the window and gives it the focus
    bool is_focused() const;
    void set_title(const std::string& title);
    void set_size(int width, int height);          // inner size, logical pixels
    // Holds the window at exactly this inner size, logical pixels, smaller or larger than
    // before: for windows sized by what their page reports. The window manager may not resize
    // it (its minimum and maximum size are this size) and the page's own measure does not
    // count (a window that is merely not resizable takes the page's natural size, which is the
    // old viewport, so it could grow but never shrink).
    void set_fixed_size(int width, int height);
    std::pair<int, int> size() const;
    // Outer position, logical pixels. Right after set_fixed_size() made a shown window smaller,
    // the move waits until the window has that size (at most a quarter of a second).
    void set_position(int x, int y);
    std::pair<int, int> position() const;
    void set_min_size(int width, int height);
    void set_resizable(bool on);
    void set_decorations(bool on);
    void set_always_on_top(bool on);
    void set_skip_taskbar(bool on);
    bool transparent() const { return transparent_; }  // whether it really is transparent
    int scale_factor() const;
    // Logical pixels per CSS pixel of the page (main thread). The engine zooms every page by the
    // desktop's text scale (the screen's resolution over 96 dpi: Xft.dpi, GDK_DPI_SCALE) on top
    // of the view's zoom level, so what a page measures, in CSS pixels, takes this many times as
    // many logical pixels of its window.
    double page_zoom() const;
    std::optional<MonitorArea> monitor() const;    // the monitor showing most of the window
    // Asks to close: window handlers see CloseRequested and may keep it open.
    void close();
    // Destroys the window at once (no CloseRequested).
    void destroy();
    // Loads another document of the asset scheme (path and query).
    void navigate(const std::string& url);
    // Loads the page again: the document it shows, or the one it was loading when it has shown
    // none yet (its web process ended before the first document committed).
    void reload();
    // Runs a script in the page (fire and forget: its value stays in the page).
    void evaluate(std::string script);
    // Runs `body` in the page as the body of an async function (it may await) and calls `done`
    // on the main thread once that has settled: true when it returned, false when it threw or
    // the page went away first.
    void run_async(const std::string& body, std::function<void(bool finished)> done);
    // The URL of the document shown now.
    std::string current_url() const;

    // Emits an event to this window's listeners.
    void emit(const std::string& event, const Json& payload);

    GtkWidget* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }

    // Bookkeeping of the bridge: the token that proves a message came from this window's
    // injected script, and the page's event subscriptions (dropped when a document loads).
    const std::string& token() const { return token_; }
    std::uint32_t listener_add(std::string event, std::int64_t handler);
    void listener_remove(const std::string& event, std::uint32_t id);
    std::size_t listener_count() const { return listeners_.size(); }

private:
    friend class Application;
    friend struct WindowSignals;
    struct Listener {
        std::uint32_t id;
        std::string event;
        std::int64_t handler;
    };
    Window(Application& app, const WindowOptions& options);
    void cancel_reload();
    // Makes the move held for a window getting smaller (if any) and forgets the smaller size.
    void release_move();
    void cancel_held_move();
    void forget_screen();

    Application& app_;
    std::string label_;
    std::string token_;
    std::string process_group_;
    // The address last asked for (at its creation or by navigate()).
    std::string url_;
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool transparent_ = false;
    bool destroyed_ = false;
    std::vector<Listener> listeners_;
    std::uint32_t next_listener_ = 1;
    int last_x_ = -1, last_y_ = -1, last_w_ = -1, last_h_ = -1, last_scale_ = 0;
    // When the page was last reloaded after its web process ended (monotonic µs; 0: never), the
    // least time before the next reload (µs; 0: the shortest), and the timeout that reloads it once
    // that time has passed (0: none).
    std::int64_t last_reload_ = 0;
    std::int64_t reload_spacing_ = 0;
    unsigned reload_source_ = 0;
    // The smaller size asked of a shown window that has not taken it yet, the move held until it
    // has (set_position() while it shrinks), and the timeout that makes that move anyway.
    std::optional<std::pair<int, int>> shrink_to_;
    std::optional<std::pair<int, int>> held_move_;
    unsigned move_source_ = 0;
    // The screen whose resolution (the desktop's text scale) the window listens to.
    GdkScreen* screen_ = nullptr;
    // The events held while the window is hidden (event, payload text), oldest first: one
    // each, the latest, for the page once the window is shown again.
    std::vector<std::pair<std::string, std::string>> held_;
    // The events held until the page listens to them (event, payload text): one each, the
    // latest, for the page once it subscribes.
    std::vector<std::pair<std::string, std::string>> unheard_;
};

// One call of a command from a web view. Answer it once, from any thread, with resolve()
// or reject(); an Invocation dropped without an answer rejects the call. A handler that throws
// answers the call with what it threw (unless it answered before).
class Invocation {
public:
    struct State;
    explicit Invocation(std::shared_ptr<State> state);
    Invocation(Invocation&&) noexcept = default;
    Invocation& operator=(Invocation&&) noexcept;
    Invocation(const Invocation&) = delete;
    Invocation& operator=(const Invocation&) = delete;
    ~Invocation();

    const std::string& command() const;
    const std::string& window_label() const;
    const Json& args() const;
    // The argument `key`, or nullptr JSON when absent.
    const Json& arg(std::string_view key) const;

    void resolve(Json value = nullptr);
    // Answers with a JSON text the caller already encoded (one complete value); the web view
    // receives it as it is.
    void resolve_json(std::string json_text);
    // The error value the web UI's promise rejects with, as a rule a display text.
    void reject(Json error);
    bool answered() const;

private:
    std::shared_ptr<State> state_;
};

enum class CommandThread { Main, Worker };

using CommandHandler = std::function<void(Invocation)>;
using SyncCommandHandler = std::function<rerud::base::expected<Json, Json>(const Invocation&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent&)>;
using EventHandler = std::function<void(const std::string& event, const Json& payload)>;
using TextEventHandler = std::function<void(const std::string& event, std::string_view payload_json)>;

class Application {
public:
    // Opens the display and prepares the web context; an error text when no display can be
    // opened or the configuration is unusable.
    static rerud::base::expected<std::unique_ptr<Application>, std::string> create(AppConfig config);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    const AppConfig& config() const;

    // Runs the main loop until quit(); returns the exit code given to quit(). Closing the last
    // window does not end it. The exit hooks run on the main thread once the loop has ended.
    int run();
    void on_exit(std::function<void(int exit_code)> hook);
    void quit(int exit_code = 0);      // any thread
    // The program has begun to quit (any thread; quit() itself only ends a run of the loop): a
    // window whose web process ends from now on is left as it is instead of being loaded again
    // in a new one, as that process most likely went with the program (a signal to the whole
    // process group at the end of the session).
    void begin_quit();
    bool quit_begun() const;  // begin_quit() was called (any thread)
    // Runs `fn` on the main loop (any thread); never runs it inline.
    void post(std::function<void()> fn);
    // The same without an application: for a thread that may outlive it (a delayed job).
    // Such a `fn` reaches the application only through weak().
    static void post_to_main_loop(std::function<void()> fn);
    // The application while it exists, without keeping it: empty from the start of its
    // destruction on. Lock it on the main thread, where the application ends.
    std::weak_ptr<Application> weak() const;
    // What a thread that may outlive the application holds instead of it (see Handle).
    class Handle;
    Handle handle() const;
    // Runs `fn` on a worker thread.
    void spawn(std::function<void()> fn);
    bool on_main_thread() const;

    // Lets a WebDriver session (WebKitWebDriver) drive the web views: every window created
    // afterwards is controllable by automation, and a session starts on the window labelled
    // `preferred_label` (else the first window). For test builds only: the program must not
    // offer it otherwise. Main thread, before the first window.
    void allow_automation(std::string preferred_label);
    bool automation_allowed() const;
    const std::string& automation_label() const;

    // Windows (main thread).
    rerud::base::expected<Window*, std::string> create_window(const WindowOptions& options);
    Window* window(std::string_view label) const;
    // The page zoom (`Window::page_zoom`) of the window labelled `label`; 1 when there is none.
    double page_zoom(std::string_view label) const;
    std::vector<Window*> windows() const;
    void on_window_event(WindowEventHandler handler);
    // The resource table of the window labelled `label` (any thread); nullptr when there is
    // no such window. The table lives until the window is gone and the last holder lets go.
    std::shared_ptr<ResourceTable> resources(std::string_view label) const;

    // Commands. Names are the command keys of the access table; a handler runs only for calls
    // the access table allows.
    void add_command(std::string name, CommandThread thread, CommandHandler handler);
    void add_sync_command(std::string name, CommandThread thread, SyncCommandHandler handler);
    // Calls a command as the web view of `window_label` would (main thread); `done` receives
    // true and the result, or false and the error value. Used by tests and native callers.
    void invoke(const std::string& window_label, const std::string& command, Json args,
                std::function<void(bool ok, Json value)> done,
                ExecutionContext context = ExecutionContext::Local);

    // Events (any thread): to every window, or to the window labelled `label`; native
    // listeners hear both, on the main thread.
    void emit(const std::string& event, Json payload);
    void emit_to(const std::string& label, const std::string& event, Json payload);
    // The same with a payload the caller already encoded as JSON text, delivered as it is.
    void emit_json(const std::string& event, std::string payload_json);
    void emit_json_to(const std::string& label, const std::string& event, std::string payload_json);
    // Native listeners of an event's payload value, or of its JSON text (text listeners hear
    // every emit; value listeners of a text emit get the text parsed once).
    std::uint64_t listen(std::string event, EventHandler handler);
    std::uint64_t listen_text(std::string event, TextEventHandler handler);
    void unlisten(std::uint64_t id);
    // An event whose payload is a whole state the page shows, of which only the latest counts
    // (main thread): a hidden window's page gets none of them, and the latest one when the
    // window is shown again, so that a page nobody sees does no work for it. Native listeners
    // hear every one.
    void hold_while_hidden(std::string event);
    // An event that a page must not miss while it is still loading (main thread): sent to a
    // window whose page does not listen to it yet, its latest payload is kept, and the page hears
    // it right after it subscribed to it. Native listeners hear every one at once.
    void hold_until_listened(std::string event);

    // Desktop facts (main thread).
    std::vector<MonitorArea> monitors() const;
    std::optional<MonitorArea> primary_monitor() const;
    std::optional<MonitorArea> monitor_at(int x, int y) const;
    std::optional<std::pair<int, int>> cursor_position() const;
    bool compositing() const;   // whether transparent windows are possible
    // Dark or light widgets and web views; nothing follows the desktop.
    void set_prefer_dark(std::optional<bool> dark);

    struct Impl;
    Impl& impl() { return *impl_; }
    // The part of the application other threads reach: it outlives the application.
    struct Core;

private:
    explicit Application(std::unique_ptr<Impl> impl);
    friend class Window;
    std::unique_ptr<Impl> impl_;
};

// The application as other threads reach it, safe to keep after it is gone: while it exists
// its calls act as the application's own; from the start of its destruction on they are
// dropped. Cheap to copy; every call is safe from any thread.
class Application::Handle {
public:
    // False when `fn` was dropped (the application is gone).
    bool post(std::function<void()> fn) const;
    // Runs `fn` on the main loop with the application, unless it is gone by then.
    void post_to_app(std::function<void(Application&)> fn) const;
    bool on_main_thread() const;
    void quit(int exit_code = 0) const;
    void begin_quit() const;  // as Application::begin_quit
    void emit(const std::string& event, Json payload) const;
    void emit_to(const std::string& label, const std::string& event, Json payload) const;
    void emit_json(const std::string& event, std::string payload_json) const;
    void emit_json_to(const std::string& label, const std::string& event, std::string payload_json) const;
    // Whether work handed over now can still run (false from the start of the destruction on).
    bool open() const;
    // Runs `body` in the page of every window as Window::run_async does and waits until each
    // has settled, at most `limit` in all; true when every one finished in time. Returns false
    // at once on the main thread (whose loop the pages need) and when the application is gone.
    bool run_in_pages(const std::string& body, std::chrono::milliseconds limit) const;

private:
    friend class Application;
    explicit Handle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
};

}  // namespace rure::webview
