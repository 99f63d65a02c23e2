// The application's private state, shared by the files that make it up: the command channel
// and its answers, events, the worker threads and the windows. Nothing here calls GTK or
// WebKit; the files of the window glue share view_glue.hpp besides.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application_core.hpp"
#include "rerud/base/log.hpp"
#include "rure/webview/application.hpp"
#include "rure/webview/asset_server.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace rure::webview {

inline std::shared_ptr<spdlog::logger> logger() { return rerud::base::log::get("rure_webview"); }

// JSON text as the page reads it (text that is no UTF-8 is replaced, not thrown on).
inline std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

namespace detail {

// The commands every application has: the page's event subscriptions, closing a resource,
// writing the clipboard.
void register_builtin_commands(Application& app);

}  // namespace detail

// A command's answer or an event's payload: a value, or its JSON text as the caller encoded it.
struct Payload {
    Json value;
    std::optional<std::string> text;

    // The JSON text: the caller's, or the value's encoding made in `scratch`. A text is not
    // copied: a snapshot's runs to hundreds of kilobytes.
    const std::string& encoded(std::string& scratch) const { return text ? *text : (scratch = dump(value)); }
    // The value, parsed from the text only when it came as text (null when that is no JSON).
    Json parsed() && { return text ? Json::parse(*text, nullptr, false) : std::move(value); }
};

struct Invocation::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State();

    std::shared_ptr<Application::Core> core;
    std::string command;
    std::string label;
    Json args;
    std::atomic<bool> answered{false};
    // The Invocations of the call, and the dispatch while the handler runs: the last of them
    // to let go of an unanswered call rejects it.
    std::atomic<int> holders{0};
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
    // Events held for hidden windows (hold_while_hidden; main thread).
    std::set<std::string, std::less<>> held_while_hidden;
    // Events held for pages that do not listen to them yet (hold_until_listened; main thread).
    std::set<std::string, std::less<>> held_until_listened;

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
    // One holder of the call lets go of it.
    static void release(const std::shared_ptr<Invocation::State>& state);
    void window_event(Window& w, WindowEvent& e);
    void emit_text(Window* only, const std::string& event, Payload payload);
    // Delivers one event's payload text to the page's listeners of it; holds it instead while
    // the window is hidden and the event is one that only its latest payload counts for.
    void deliver_event(Window& w, const std::string& event, const std::string& payload_text);
    // Delivers what was held while `w` was hidden, oldest first (it is being shown, or another
    // event follows them).
    void deliver_held(Window& w);
    // Delivers what was held for `w` until its page listens to `event`, if it listens now.
    void deliver_unheard(Window& w, const std::string& event);
    // Hands the payload text to the page's listeners of `event`, if it has any.
    static void dispatch_to_page(Window& w, const std::string& event, const std::string& payload_text);
    static bool page_listens(const Window& w, const std::string& event);
    void forget_window(Window* w);
};

// What the rest of the application reads of a window; the window's GTK and WebKit signal
// handlers (Handlers) live with the window glue.
struct WindowSignals {
    static bool destroyed(const Window& w) { return w.destroyed_; }
    static const std::vector<Window::Listener>& listeners(const Window& w) { return w.listeners_; }
    static std::vector<std::pair<std::string, std::string>>& held(Window& w) { return w.held_; }
    static std::vector<std::pair<std::string, std::string>>& unheard(Window& w) { return w.unheard_; }
    struct Handlers;
};

}  // namespace rure::webview
