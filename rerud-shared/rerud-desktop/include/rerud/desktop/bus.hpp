// A connection of our own to the session bus, with one thread of its own that runs the
// connection's dispatch context: method calls of the objects served on it, its signal
// subscriptions and its "closed" notice are handled on that thread, never on the toolkit's main
// thread and never on the thread of a caller that blocks on a call. Shared by reference counting;
// when the last share goes, the connection is closed and the thread ends after it has run what
// the connection's release left for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

#include "rerud/desktop/error.hpp"

namespace rerud::desktop {

class BusConnection {
public:
    // Opens a new connection to the session bus at the address the desktop session provides,
    // given up after `timeout`. `thread_name` names the dispatch thread (at most 15 bytes).
    static base::expected<std::shared_ptr<BusConnection>, BusError> open_session(const std::string& thread_name,
                                                                                  std::chrono::milliseconds timeout);
    ~BusConnection();
    BusConnection(const BusConnection&) = delete;
    BusConnection& operator=(const BusConnection&) = delete;

    GDBusConnection* get() const noexcept;
    // The unique name the bus gave this connection (":1.42").
    std::string unique_name() const;
    bool is_closed() const;

    // Runs `fn` on the dispatch thread and returns when it has run; on that thread it runs at once.
    void run(const std::function<void()>& fn);

    // A signal subscription whose handler runs on the dispatch thread; the arguments follow
    // g_dbus_connection_signal_subscribe (null matches anything). Returns the subscription id.
    using SignalHandler = std::function<void(const char* sender, const char* path, GVariant* parameters)>;
    unsigned subscribe(const char* sender, const char* interface, const char* member, const char* path,
                       const char* arg0, SignalHandler handler);
    // Ends a subscription; its handler is released on the dispatch thread. Any thread.
    void unsubscribe(unsigned id);

    // Runs `fn` once on the dispatch thread when the connection closes, at once when it is closed
    // already. Returns an id for remove_close_watch.
    unsigned add_close_watch(std::function<void()> fn);
    void remove_close_watch(unsigned id);

private:
    struct Impl;
    explicit BusConnection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rerud::desktop
