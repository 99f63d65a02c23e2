#include "rure/webview/application.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "allocator_pace.hpp"
#include "application_core.hpp"
#include "bridge_script.hpp"
#include "rerud/base/json_nesting.hpp"
#include "rerud/base/log.hpp"
#include "rure/webview/asset_server.hpp"
#include "rure/webview/plugins/clipboard.hpp"
#include "rure/webview/plugins/opener.hpp"

namespace rure::webview {

namespace {

constexpr const char* kMessageHandler = "rure_ipc";
// How often a web or network process reads its memory in use, where it watches that itself.
constexpr unsigned kMemoryPollSeconds = 60;

std::shared_ptr<spdlog::logger> logger() { return rerud::base::log::get("rure_webview"); }

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// A command's answer or an event's payload: a value, or its JSON text as the caller encoded it.
struct Payload {
    Json value;
    std::optional<std::string> text;

    std::string encoded() const { return text ? *text : dump(value); }
    // The value, parsed from the text only when it came as text (null when that is no JSON).
    Json parsed() && { return text ? Json::parse(*text, nullptr, false) : std::move(value); }
};

namespace {

std::string random_token() {
    std::random_device rd;
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) out += digits[rd() % 16];
    return out;
}

bool valid_event_name(const std::string& name) {
    if (name.empty() || name.size() > 256) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '/' || c == ':' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// Whether `uri` is a document of the asset scheme on its own host.
bool is_local_uri(const char* uri) {
    if (uri == nullptr) return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    const bool local = scheme != nullptr && host != nullptr && kAssetScheme == scheme && kAssetHost == host &&
                       g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return local;
}

}  // namespace

std::string asset_url(std::string_view path_and_query) {
    std::string out = std::string(kAssetScheme) + "://" + std::string(kAssetHost) + "/";
    if (!path_and_query.empty() && path_and_query.front() == '/') path_and_query.remove_prefix(1);
    out += path_and_query;
    return out;
}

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
// Application state

struct Invocation::State {
    std::shared_ptr<Application::Core> core;
    std::string command;
    std::string label;
    Json args;
    std::atomic<bool> answered{false};
    // Runs on the main thread exactly once.
    std::function<void(bool ok, Payload answer)> send;
};

struct Application::Impl {
    Application* self = nullptr;
    std::shared_ptr<Core> core = std::make_shared<Core>();
    // Owns nothing: its weak copies tell threads whether the application still exists.
    std::shared_ptr<Application> alive;
    AppConfig config;
    std::unique_ptr<AssetServer> server;
    WebKitWebContext* context = nullptr;
    std::thread::id main_thread;
    GMainLoop* loop = nullptr;
    std::atomic<bool> quit_requested{false};

    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
    std::vector<std::unique_ptr<Window>> graveyard;
    bool automation = false;
    std::string automation_label;
    std::vector<WindowEventHandler> window_handlers;
    // The windows' resource tables, reachable from any thread.
    mutable std::mutex resources_mu;
    std::map<std::string, std::shared_ptr<ResourceTable>, std::less<>> resources;

    struct Command {
        CommandThread thread;
        CommandHandler handler;
    };
    std::map<std::string, Command, std::less<>> commands;

    std::mutex listeners_mu;
    std::map<std::uint64_t, std::pair<std::string, EventHandler>> native_listeners;
    std::map<std::uint64_t, std::pair<std::string, TextEventHandler>> native_text_listeners;
    std::uint64_t next_native_listener = 1;

    std::mutex pool_mu;
    std::condition_variable pool_cv;
    std::deque<std::function<void()>> pool_queue;
    bool pool_stopping = false;
    std::vector<std::thread> pool;

    std::optional<gboolean> initial_prefer_dark;
    std::vector<std::function<void(int)>> exit_hooks;

    void post(std::function<void()> fn);
    void spawn(std::function<void()> fn);
    void worker_loop();
    void stop_pool();

    void dispatch(const std::string& label, ExecutionContext context, const std::string& command, Json args,
                  std::function<void(bool, Payload)> send);
    static void answer(const std::shared_ptr<Invocation::State>& state, bool ok, Payload answer);
    void window_event(Window& w, WindowEvent& e);
    void emit_text(Window* only, const std::string& event, Payload payload);
    void forget_window(Window* w);
};

// ---------------------------------------------------------------------------------------------
// Window signals

struct WindowSignals {
    static bool destroyed(const Window& w) { return w.destroyed_; }
    static const std::vector<Window::Listener>& listeners(const Window& w) { return w.listeners_; }

    static void load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer d) {
        auto* self = static_cast<Window*>(d);
        if (e == WEBKIT_LOAD_COMMITTED) self->listeners_.clear();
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
        WindowEvent ev{WindowEvent::Kind::Destroyed};
        Application::Impl& impl = self->application().impl();
        impl.window_event(*self, ev);
        self->window_ = nullptr;
        self->view_ = nullptr;
        impl.forget_window(self);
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
    // seconds per window. The windows of a process group all lose their pages at once.
    static void web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer d) {
        auto* self = static_cast<Window*>(d);
        const gint64 now = g_get_monotonic_time();
        if (self->last_reload_ != 0 && now - self->last_reload_ < 10 * G_USEC_PER_SEC) {
            logger()->error("web content of window {} ended again ({}) — not reloading", self->label(),
                            static_cast<int>(reason));
            return;
        }
        self->last_reload_ = now;
        logger()->error("web content of window {} ended ({}) — reloading", self->label(), static_cast<int>(reason));
        webkit_web_view_reload(view);
    }
};

void Application::Impl::post(std::function<void()> fn) { core->post(std::move(fn)); }

void Application::Core::quit(int code) {
    exit_code = code;
    post_to_impl([](Impl& i) {
        if (i.loop != nullptr && g_main_loop_is_running(i.loop)) {
            g_main_loop_quit(i.loop);
        } else {
            i.quit_requested = true;
        }
    });
}

void Application::Core::emit(std::optional<std::string> only, const std::string& event, Payload payload) {
    post_to_impl([only = std::move(only), event, payload = std::move(payload)](Impl& i) mutable {
        Window* target = nullptr;
        if (only) {
            const auto it = i.windows.find(*only);
            if (it == i.windows.end() || WindowSignals::destroyed(*it->second)) return;
            target = it->second.get();
        }
        i.emit_text(target, event, std::move(payload));
    });
}

void Application::Impl::spawn(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(pool_mu);
        pool_queue.push_back(std::move(fn));
    }
    pool_cv.notify_one();
}

void Application::Impl::worker_loop() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(pool_mu);
            pool_cv.wait(lock, [this] { return pool_stopping || !pool_queue.empty(); });
            if (pool_queue.empty()) return;  // stopping and drained
            job = std::move(pool_queue.front());
            pool_queue.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            logger()->error("worker task failed: {}", e.what());
        }
    }
}

void Application::Impl::stop_pool() {
    {
        std::lock_guard<std::mutex> lock(pool_mu);
        pool_stopping = true;
    }
    pool_cv.notify_all();
    for (std::thread& t : pool) {
        if (t.joinable()) t.join();
    }
    pool.clear();
}

void Application::Impl::answer(const std::shared_ptr<Invocation::State>& state, bool ok, Payload answer) {
    if (state->answered.exchange(true)) return;
    state->core->post([state, ok, answer = std::move(answer)]() mutable {
        if (state->send) {
            auto send = std::move(state->send);
            state->send = nullptr;
            send(ok, std::move(answer));
        }
    });
}

void Application::Impl::dispatch(const std::string& label, ExecutionContext context, const std::string& command,
                                 Json args, std::function<void(bool, Payload)> send) {
    // A name the program does not know is answered as such before any grant is looked at;
    // plugin commands are the access table's to refuse first.
    const auto it = commands.find(command);
    if (it == commands.end() && !command.starts_with("plugin:")) {
        send(false, Payload{"Command " + command + " not found", std::nullopt});
        return;
    }
    auto allowed = config.access.check(command, label, context);
    if (!allowed) {
        logger()->warn("refused {} from window {}{}", command, label,
                       context == ExecutionContext::Remote ? " (not served by the program)" : "");
        send(false, Payload{allowed.error(), std::nullopt});
        return;
    }
    if (it == commands.end()) {
        send(false, Payload{"Command " + command + " not found", std::nullopt});
        return;
    }
    auto state = std::make_shared<Invocation::State>();
    state->core = core;
    state->command = command;
    state->label = label;
    state->args = args.is_object() ? std::move(args) : Json::object();
    state->send = std::move(send);
    CommandHandler handler = it->second.handler;
    auto run = [handler, state] {
        try {
            handler(Invocation(state));
        } catch (const std::exception& e) {
            logger()->error("command {} failed: {}", state->command, e.what());
            Impl::answer(state, false, Payload{std::string(e.what()), std::nullopt});
        }
    };
    if (it->second.thread == CommandThread::Main) {
        run();
    } else {
        spawn(std::move(run));
    }
}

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

void Application::Impl::emit_text(Window* only, const std::string& event, Payload payload) {
    const std::string payload_text = payload.encoded();
    auto deliver = [&](Window& w) {
        if (WindowSignals::destroyed(w) || w.web_view() == nullptr) return;
        std::string targets;
        for (const auto& l : WindowSignals::listeners(w)) {
            if (l.event != event) continue;
            if (!targets.empty()) targets += ',';
            targets += '[';
            targets += std::to_string(l.id);
            targets += ',';
            targets += std::to_string(l.handler);
            targets += ']';
        }
        if (targets.empty()) return;
        std::string script = "window.__RURE_IPC__&&window.__RURE_IPC__.__dispatchEvent(";
        script += dump(Json(event));
        script += ',';
        script += payload_text;
        script += ",[";
        script += targets;
        script += "]);";
        webkit_web_view_evaluate_javascript(w.web_view(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    };
    if (only != nullptr) {
        deliver(*only);
    } else {
        for (auto& [label, w] : windows) deliver(*w);
    }
    std::vector<EventHandler> natives;
    std::vector<TextEventHandler> text_natives;
    {
        std::lock_guard<std::mutex> lock(listeners_mu);
        for (const auto& [id, l] : native_listeners) {
            if (l.first == event) natives.push_back(l.second);
        }
        for (const auto& [id, l] : native_text_listeners) {
            if (l.first == event) text_natives.push_back(l.second);
        }
    }
    const auto guarded = [&](const auto& call) {
        try {
            call();
        } catch (const std::exception& e) {
            logger()->error("event listener for {} failed: {}", event, e.what());
        }
    };
    for (const auto& h : text_natives) guarded([&] { h(event, payload_text); });
    if (natives.empty()) return;
    const Json value = std::move(payload).parsed();
    for (const auto& h : natives) guarded([&] { h(event, value); });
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
// Invocation

Invocation& Invocation::operator=(Invocation&& other) noexcept {
    if (this != &other) {
        if (state_ && !state_->answered.load()) {
            Application::Impl::answer(state_, false,
                                Payload{"Command " + state_->command + " ended without an answer", std::nullopt});
        }
        state_ = std::move(other.state_);
    }
    return *this;
}

Invocation::~Invocation() {
    if (state_ && !state_->answered.load()) {
        Application::Impl::answer(state_, false,
                            Payload{"Command " + state_->command + " ended without an answer", std::nullopt});
    }
}

const std::string& Invocation::command() const { return state_->command; }
const std::string& Invocation::window_label() const { return state_->label; }
const Json& Invocation::args() const { return state_->args; }

const Json& Invocation::arg(std::string_view key) const {
    static const Json null_value;
    const auto it = state_->args.find(std::string(key));
    return it == state_->args.end() ? null_value : *it;
}

void Invocation::resolve(Json value) {
    if (state_) Application::Impl::answer(state_, true, Payload{std::move(value), std::nullopt});
}

void Invocation::resolve_json(std::string json_text) {
    if (state_) Application::Impl::answer(state_, true, Payload{nullptr, std::move(json_text)});
}

void Invocation::reject(Json error) {
    if (state_) Application::Impl::answer(state_, false, Payload{std::move(error), std::nullopt});
}

bool Invocation::answered() const { return !state_ || state_->answered.load(); }

// ---------------------------------------------------------------------------------------------
// Script messages and asset requests

namespace {

struct ReplyHandle {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ReplyHandle(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~ReplyHandle() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    ReplyHandle(const ReplyHandle&) = delete;
    ReplyHandle& operator=(const ReplyHandle&) = delete;
};

void send_reply(ReplyHandle& handle, bool ok, const Payload& answer) {
    const std::string text = (ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)") + answer.encoded() + "}";
    JSCValue* js = jsc_value_new_string(handle.context, text.c_str());
    webkit_script_message_reply_return_value(handle.reply, js);
    g_object_unref(js);
}

// How deep arrays and objects may nest in one message; a call needs a handful of levels. A
// message nested deeper is refused before it is parsed, so no page can exhaust the main
// thread's stack with one message.
constexpr std::size_t kMaxMessageDepth = 128;

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
    auto* w = static_cast<Window*>(data);
    auto handle = std::make_shared<ReplyHandle>(reply, jsc_value_get_context(value));
    auto send = [handle](bool ok, Payload answer) { send_reply(*handle, ok, answer); };
    if (!jsc_value_is_string(value)) {
        send(false, Payload{"malformed IPC message", std::nullopt});
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    Json message = ::rerud::base::json_nests_deeper_than(raw, kMaxMessageDepth) ? Json(Json::value_t::discarded)
                                                                               : Json::parse(raw, nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
        send(false, Payload{"malformed IPC message", std::nullopt});
        return TRUE;
    }
    const std::string command = message["cmd"].get<std::string>();
    // Arguments that are not an object hold no keys: the command sees every argument absent.
    Json args = Json::object();
    if (const auto given = message.find("args"); given != message.end()) args = std::move(*given);
    // The call must come from the bridge of this window, in a document the program served.
    ExecutionContext context = ExecutionContext::Remote;
    const auto token = message.find("token");
    const WebKitWebView* view = w->web_view();
    if (view != nullptr && token != message.end() && token->is_string() && token->get<std::string>() == w->token() &&
        is_local_uri(webkit_web_view_get_uri(const_cast<WebKitWebView*>(view)))) {
        context = ExecutionContext::Local;
    }
    w->application().impl().dispatch(w->label(), context, command, std::move(args), std::move(send));
    return TRUE;
}

void finish_asset_request(WebKitURISchemeRequest* request, const AssetResponse& r) {
    GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, r.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", r.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    if (r.csp) soup_message_headers_append(headers, "Content-Security-Policy", r.csp->c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* impl = static_cast<Application::Impl*>(data);
    if (!is_local_uri(webkit_uri_scheme_request_get_uri(request)) || !impl->server) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string path_text = path != nullptr ? path : "";
    g_object_ref(request);
    const auto asked = std::chrono::steady_clock::now();
    impl->spawn([impl, request, path_text, asked] {
        auto response = std::make_shared<AssetResponse>(impl->server->respond(path_text));
        impl->post([request, response, path_text, asked] {
            finish_asset_request(request, *response);
            g_object_unref(request);
            // When a page asks for what, and how long the answer took (read in start-up traces).
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
            logger()->debug("asset {}: {} bytes in {} ms", path_text, response->body.size(), ms);
        });
    });
}

bool is_asset_navigation(const char* uri) { return is_local_uri(uri); }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* w = static_cast<Window*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_asset_navigation(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const std::string target = uri != nullptr ? uri : "";
    webkit_policy_decision_ignore(decision);
    // A link the user followed leaves the web view for the desktop's handler, within the
    // opener's allow-list.
    if (webkit_navigation_action_is_user_gesture(action) && !target.empty() && !is_asset_navigation(uri)) {
        const Scope* scope = w->application().config().access.global_scope("opener");
        const Scope fallback = opener::default_url_scope();
        auto opened = opener::open_url(target, scope != nullptr ? *scope : fallback);
        if (!opened) logger()->warn("link not opened: {}", opened.error());
    } else if (!target.empty() && target != "about:blank") {
        logger()->warn("navigation to {} blocked in window {}", target, w->label());
    }
    return TRUE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
    auto* w = static_cast<Window*>(data);
    const bool dev = w->application().config().developer_tools;
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
                break;
            case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
                if (dev) break;
                webkit_context_menu_remove(menu, item);
                break;
            default:
                webkit_context_menu_remove(menu, item);
                break;
        }
    }
    g_list_free(items);
    // Drop separators left at the ends.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Window

Window::Window(Application& app, const WindowOptions& o)
    : app_(app), label_(o.label), token_(random_token()), process_group_(o.process_group) {}

Window::~Window() {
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

void Window::show() {
    if (destroyed_) return;
    gtk_widget_show_all(window_);
}

void Window::hide() {
    if (destroyed_) return;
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
    if (!destroyed_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}

void Window::set_size(int width, int height) {
    if (destroyed_ || width <= 0 || height <= 0) return;
    gtk_window_resize(GTK_WINDOW(window_), width, height);
}

void Window::set_fixed_size(int width, int height) {
    if (destroyed_ || width <= 0 || height <= 0) return;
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
    if (!destroyed_) gtk_window_move(GTK_WINDOW(window_), x, y);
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
    if (!destroyed_) webkit_web_view_load_uri(view_, asset_url(url).c_str());
}

void Window::reload() {
    if (!destroyed_) webkit_web_view_reload(view_);
}

void Window::evaluate(const std::string& script) {
    if (destroyed_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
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
// Application

namespace {

void register_builtin_commands(Application& app) {
    app.add_sync_command("plugin:event|listen", CommandThread::Main, [&app](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        Window* w = app.window(inv.window_label());
        const Json& event = inv.arg("event");
        const Json& handler = inv.arg("handler");
        if (w == nullptr) return R(rerud::base::unexpected(Json("window not found")));
        if (!event.is_string() || !valid_event_name(event.get<std::string>())) {
            return R(rerud::base::unexpected(Json("invalid event name")));
        }
        if (!handler.is_number_integer()) return R(rerud::base::unexpected(Json("invalid event handler")));
        const std::uint32_t id = w->listener_add(event.get<std::string>(), handler.get<std::int64_t>());
        return R(Json(id));
    });
    app.add_sync_command("plugin:event|unlisten", CommandThread::Main, [&app](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        Window* w = app.window(inv.window_label());
        const Json& id = inv.arg("eventId");
        if (w != nullptr && id.is_number_integer()) {
            const Json& event = inv.arg("event");
            w->listener_remove(event.is_string() ? event.get<std::string>() : std::string(),
                               static_cast<std::uint32_t>(id.get<std::int64_t>()));
        }
        return R(Json(nullptr));
    });
    app.add_sync_command(kCloseResourceCommand, CommandThread::Worker, [&app](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        const Json& rid = inv.arg("rid");
        if (!rid.is_number_unsigned() || rid.get<std::uint64_t>() > 0xFFFFFFFFu) {
            return R(rerud::base::unexpected(Json("invalid args `rid` for command `close`: expected a u32")));
        }
        const auto id = static_cast<std::uint32_t>(rid.get<std::uint64_t>());
        const auto table = app.resources(inv.window_label());
        if (!table || !table->close(id)) {
            return R(rerud::base::unexpected(Json("The resource id " + std::to_string(id) + " is invalid.")));
        }
        return R(Json(nullptr));
    });
    app.add_sync_command("plugin:clipboard-manager|write_text", CommandThread::Main, [](const Invocation& inv) {
        using R = rerud::base::expected<Json, Json>;
        const Json& text = inv.arg("text");
        if (!text.is_string()) return R(rerud::base::unexpected(Json("invalid args `text` for command `write_text`")));
        clipboard::write_text(text.get<std::string>());
        return R(Json(nullptr));
    });
}

}  // namespace

Application::Application(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->self = this;
    impl_->alive = std::shared_ptr<Application>(this, [](Application*) {});
    impl_->core->impl = impl_.get();
    impl_->core->make_current();
}

rerud::base::expected<std::unique_ptr<Application>, std::string> Application::create(AppConfig config) {
    static std::once_flag once;
    static bool display_ok = false;
    std::call_once(once, [] {
        display_ok = gtk_init_check(nullptr, nullptr);
        // GLib registers a type the first time anyone asks for it. The web engine's first D-Bus
        // proxy on this thread and a first keyring call on a worker asking at the same moment can
        // deadlock in GLib's type locks, so the D-Bus types are registered before any worker starts.
        g_type_ensure(G_TYPE_DBUS_CONNECTION);
        g_type_ensure(G_TYPE_DBUS_PROXY);
    });
    if (!display_ok || gdk_display_get_default() == nullptr) {
        return rerud::base::unexpected(std::string("no display: GTK cannot open one (is DISPLAY or WAYLAND_DISPLAY set?)"));
    }
    auto impl = std::make_unique<Impl>();
    impl->config = std::move(config);
    impl->main_thread = std::this_thread::get_id();
    // The workers come first: without any (the system's thread limit) there is no application,
    // since every blocking command would wait for them forever; with fewer than asked for it runs
    // on those.
    const unsigned threads = impl->config.worker_threads == 0 ? 1 : impl->config.worker_threads;
    Impl* raw = impl.get();
    for (unsigned i = 0; i < threads; ++i) {
        try {
            raw->pool.emplace_back([raw] { raw->worker_loop(); });
        } catch (const std::system_error& e) {
            if (raw->pool.empty()) return rerud::base::unexpected(std::string("no worker thread: ") + e.what());
            logger()->warn("{} of {} worker threads started: {}", raw->pool.size(), threads, e.what());
            break;
        }
    }
    if (impl->config.assets != nullptr) {
        impl->server = std::make_unique<AssetServer>(*impl->config.assets, impl->config.csp);
    }
    WebKitWebsiteDataManager* data = nullptr;
    if (impl->config.web_data_directory) {
        const std::string base = impl->config.web_data_directory->string();
        const std::string cache = (*impl->config.web_data_directory / "cache").string();
        data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                                                        base.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    } else {
        data = webkit_website_data_manager_new_ephemeral();
    }
    // Where the program's own memory monitor is off (WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR),
    // each web and network process reads its memory in use itself: once a minute is enough for
    // pages this small. The network process takes its settings when it starts, after this.
    detail::slow_allocator_return();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    webkit_website_data_manager_set_memory_pressure_settings(memory);
    impl->context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                    "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    if (impl->config.web_process_extensions) {
        webkit_web_context_set_web_extensions_directory(impl->context, impl->config.web_process_extensions->c_str());
    }
    const std::string scheme(kAssetScheme);
    webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), on_asset_request, impl.get(), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_web_context_set_cache_model(impl->context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    GtkSettings* settings = gtk_settings_get_default();
    if (settings != nullptr) {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        impl->initial_prefer_dark = dark;
    }
    if (!impl->config.name.empty()) g_set_prgname(impl->config.name.c_str());
    const int side = impl->config.icon_size;
    if (side > 0 && impl->config.icon_rgba.size() == static_cast<std::size_t>(side) * side * 4) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(impl->config.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, side,
                                                   side, side * 4, nullptr, nullptr);
        GdkPixbuf* copy = gdk_pixbuf_copy(icon);  // GTK keeps it beyond the configuration's life
        gtk_window_set_default_icon(copy);
        g_object_unref(copy);
        g_object_unref(icon);
    }

    std::unique_ptr<Application> app(new Application(std::move(impl)));
    register_builtin_commands(*app);
    return app;
}

Application::~Application() {
    Impl& i = *impl_;
    // Work posted by threads that outlive the application finds it gone, even while the loop is drained below.
    i.alive.reset();
    // Windows first: no more requests or messages arrive after this.
    auto windows = std::move(i.windows);
    i.windows.clear();
    windows.clear();
    i.stop_pool();
    // From here on work handed over by other threads is dropped; what they handed over before
    // (replies, asset responses) is finished while everything still exists.
    i.core->close();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    i.core->detach();
    i.graveyard.clear();
    if (i.loop != nullptr) g_main_loop_unref(i.loop);
    if (i.context != nullptr) g_object_unref(i.context);
}

const AppConfig& Application::config() const { return impl_->config; }

int Application::run() {
    if (impl_->loop == nullptr) impl_->loop = g_main_loop_new(nullptr, FALSE);
    if (!impl_->quit_requested.exchange(false)) g_main_loop_run(impl_->loop);
    const int code = impl_->core->exit_code.load();
    const auto hooks = impl_->exit_hooks;
    for (const auto& hook : hooks) {
        try {
            hook(code);
        } catch (const std::exception& e) {
            logger()->error("exit hook failed: {}", e.what());
        }
    }
    return code;
}

void Application::on_exit(std::function<void(int exit_code)> hook) { impl_->exit_hooks.push_back(std::move(hook)); }

void Application::quit(int exit_code) { impl_->core->quit(exit_code); }

void Application::post(std::function<void()> fn) { impl_->post(std::move(fn)); }
std::weak_ptr<Application> Application::weak() const { return impl_->alive; }
void Application::spawn(std::function<void()> fn) { impl_->spawn(std::move(fn)); }
bool Application::on_main_thread() const { return std::this_thread::get_id() == impl_->main_thread; }

rerud::base::expected<Window*, std::string> Application::create_window(const WindowOptions& o) {
    if (o.label.empty()) return rerud::base::unexpected(std::string("a window needs a label"));
    if (impl_->windows.count(o.label) != 0) {
        return rerud::base::unexpected("a window labelled " + o.label + " already exists");
    }
    std::unique_ptr<Window> w(new Window(*this, o));
    Window* win = w.get();

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::rure_ipc", G_CALLBACK(on_script_message), win);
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
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl_->context, "related-view",
                                              related, "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", impl_->automation ? TRUE : FALSE,
                                              nullptr));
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
    }

    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), win);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), win);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), win);
    g_signal_connect(view, "load-changed", G_CALLBACK(WindowSignals::load_changed), win);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowSignals::web_process_terminated), win);
    g_signal_connect(window, "delete-event", G_CALLBACK(WindowSignals::delete_event), win);
    g_signal_connect(window, "destroy", G_CALLBACK(WindowSignals::destroy), win);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(WindowSignals::focus_in), win);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(WindowSignals::focus_out), win);
    g_signal_connect(window, "configure-event", G_CALLBACK(WindowSignals::configure), win);

    {
        std::lock_guard lock(impl_->resources_mu);
        impl_->resources[o.label] = std::make_shared<ResourceTable>();
    }
    impl_->windows.emplace(o.label, std::move(w));
    webkit_web_view_load_uri(win->view_, asset_url(o.url).c_str());
    if (o.visible) {
        gtk_widget_show_all(window);
    } else {
        gtk_widget_realize(window);
        gtk_widget_show(view);
    }
    return win;
}

namespace {

// A session's first browsing context: the preferred window's view, shown. A session may ask
// before the program has opened it: the main loop runs on until it is there (a minute at
// most), then the first window's view is taken.
WebKitWebView* automation_first_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<Application*>(data);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (app->window(app->automation_label()) == nullptr && std::chrono::steady_clock::now() < until) {
        g_main_context_iteration(nullptr, TRUE);
    }
    Window* window = app->window(app->automation_label());
    if (window == nullptr) {
        const auto all = app->windows();
        if (all.empty()) return nullptr;
        window = all.front();
    }
    window->show();
    return window->web_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<Application*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config().name.c_str());
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_first_view), app);
    logger()->warn("automation session {} started", webkit_automation_session_get_id(session));
}

}  // namespace

void Application::allow_automation(std::string preferred_label) {
    impl_->automation = true;
    impl_->automation_label = std::move(preferred_label);
    webkit_web_context_set_automation_allowed(impl_->context, TRUE);
    g_signal_connect(impl_->context, "automation-started", G_CALLBACK(automation_started), this);
}

bool Application::automation_allowed() const { return impl_->automation; }

const std::string& Application::automation_label() const { return impl_->automation_label; }

Window* Application::window(std::string_view label) const {
    const auto it = impl_->windows.find(label);
    if (it == impl_->windows.end() || it->second->destroyed_) return nullptr;
    return it->second.get();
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

void Application::add_command(std::string name, CommandThread thread, CommandHandler handler) {
    impl_->commands[std::move(name)] = Impl::Command{thread, std::move(handler)};
}

void Application::add_sync_command(std::string name, CommandThread thread, SyncCommandHandler handler) {
    add_command(std::move(name), thread, [handler = std::move(handler)](Invocation inv) {
        rerud::base::expected<Json, Json> result = Json(nullptr);
        try {
            result = handler(inv);
        } catch (const std::exception& e) {
            logger()->error("command {} failed: {}", inv.command(), e.what());
            inv.reject(std::string(e.what()));
            return;
        }
        if (result) {
            inv.resolve(std::move(*result));
        } else {
            inv.reject(std::move(result.error()));
        }
    });
}

void Application::invoke(const std::string& window_label, const std::string& command, Json args,
                         std::function<void(bool ok, Json value)> done, ExecutionContext context) {
    impl_->dispatch(window_label, context, command, std::move(args),
                    [done = std::move(done)](bool ok, Payload answer) { done(ok, std::move(answer).parsed()); });
}

void Application::emit(const std::string& event, Json payload) {
    impl_->core->emit(std::nullopt, event, Payload{std::move(payload), std::nullopt});
}

void Application::emit_json(const std::string& event, std::string payload_json) {
    impl_->core->emit(std::nullopt, event, Payload{nullptr, std::move(payload_json)});
}

void Application::emit_to(const std::string& label, const std::string& event, Json payload) {
    impl_->core->emit(label, event, Payload{std::move(payload), std::nullopt});
}

void Application::emit_json_to(const std::string& label, const std::string& event, std::string payload_json) {
    impl_->core->emit(label, event, Payload{nullptr, std::move(payload_json)});
}

// ---------------------------------------------------------------------------------------------
// Handle

Application::Handle Application::handle() const { return Handle(impl_->core); }

bool Application::Handle::post(std::function<void()> fn) const { return core_->post(std::move(fn)); }

bool Application::Handle::on_main_thread() const { return std::this_thread::get_id() == core_->main_thread; }

void Application::Handle::post_to_app(std::function<void(Application&)> fn) const {
    core_->post_to_impl([fn = std::move(fn)](Impl& i) { fn(*i.self); });
}

void Application::Handle::quit(int exit_code) const { core_->quit(exit_code); }

void Application::Handle::emit(const std::string& event, Json payload) const {
    core_->emit(std::nullopt, event, Payload{std::move(payload), std::nullopt});
}

void Application::Handle::emit_to(const std::string& label, const std::string& event, Json payload) const {
    core_->emit(label, event, Payload{std::move(payload), std::nullopt});
}

void Application::Handle::emit_json(const std::string& event, std::string payload_json) const {
    core_->emit(std::nullopt, event, Payload{nullptr, std::move(payload_json)});
}

void Application::Handle::emit_json_to(const std::string& label, const std::string& event,
                                       std::string payload_json) const {
    core_->emit(label, event, Payload{nullptr, std::move(payload_json)});
}

bool Application::Handle::open() const { return core_->open(); }

std::uint64_t Application::listen(std::string event, EventHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->listeners_mu);
    const std::uint64_t id = impl_->next_native_listener++;
    impl_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
}

std::uint64_t Application::listen_text(std::string event, TextEventHandler handler) {
    std::lock_guard<std::mutex> lock(impl_->listeners_mu);
    const std::uint64_t id = impl_->next_native_listener++;
    impl_->native_text_listeners.emplace(id, std::make_pair(std::move(event), std::move(handler)));
    return id;
}

void Application::unlisten(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(impl_->listeners_mu);
    impl_->native_listeners.erase(id);
    impl_->native_text_listeners.erase(id);
}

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
