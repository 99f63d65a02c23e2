// The application's side that other threads reach. It is shared by the application, every
// Handle, every pending invocation and channel, and lives until the last of them lets go.
// Work reaches the main loop through one source of the main context; the application closes
// the core when its destruction begins (new work is dropped from then on), runs what was
// queued before, and detaches it (the source is gone, and nothing can be queued any more).
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>

#include "rure/webview/application.hpp"

namespace rure::webview {

struct Payload;

struct Application::Core : std::enable_shared_from_this<Application::Core> {
    Core();
    ~Core();
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;

    // Queues `fn` for the main loop; false (and `fn` dropped on this thread) once closed.
    bool post(std::function<void()> fn);
    // Queues `fn` to run with the application's state (main thread, while it exists).
    void post_to_impl(std::function<void(Impl&)> fn);
    void quit(int code);
    // To every window, or to the window labelled `only`.
    void emit(std::optional<std::string> only, const std::string& event, Payload payload);
    bool open();
    // Makes this the core that Application::post_to_main_loop reaches (the last one created).
    void make_current();

    // Main thread, by the application.
    void close();
    void detach();
    void dispatch();

    std::mutex mu;
    bool accepting = true;
    std::deque<std::function<void()>> queue;
    // Whether `queue` holds work: what the source reads at each turn of the loop.
    std::atomic<bool> queued{false};
    GSource* source = nullptr;
    GMainContext* context = nullptr;  // the default main context, which the source is attached to
    // Set while the application exists; read on the main thread only.
    Impl* impl = nullptr;
    const std::thread::id main_thread = std::this_thread::get_id();
    std::atomic<int> exit_code{0};
    // Set once the program has begun to quit (Application::begin_quit); never cleared.
    std::atomic<bool> quit_begun{false};
};

}  // namespace rure::webview
