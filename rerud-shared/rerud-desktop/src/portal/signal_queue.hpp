// The portal client's connection state: who owns org.freedesktop.portal.Desktop right now, and
// bounded queues of the portal's signals, filled on the connection's dispatch thread with the
// signals of that owner only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "detail/gdbus.hpp"
#include "rerud/desktop/bus.hpp"
#include "rerud/desktop/global_shortcuts.hpp"

namespace rerud::desktop::global_shortcuts::detail {

struct SignalQueue;

// The unique name of the portal's owner, followed through NameOwnerChanged from the bus daemon,
// and the queues waiting on it: when that owner goes away, the requests and sessions it held died
// with it, and so its queues end.
struct PortalOwner {
    std::mutex mutex;
    std::string owner;
    bool changed = false;
    std::vector<std::weak_ptr<SignalQueue>> queues;

    bool is(const char* sender) {
        std::lock_guard lock(mutex);
        return sender != nullptr && !owner.empty() && owner == sender;
    }
    // A new owner `now` replaced `before` (either may be empty).
    void replaced(const std::string& before, const std::string& now);
};

struct SignalQueue {
    std::shared_ptr<BusConnection> bus;
    std::size_t capacity = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<desktop::detail::Variant> items;
    bool ended = false;
    bool owner_left = false;
    bool session_closed = false;
    // The portal's owner when the queue was opened; a queue opened while there was none belongs
    // to the first owner that appears (the bus may start the portal for the call that follows).
    // Written and read under the PortalOwner's mutex, not the queue's.
    std::string owner;
    unsigned subscription = 0;
    unsigned close_watch = 0;
    unsigned session_watch = 0;  // the session's Closed, for a queue of one session's signals

    // Subscribes to `member` of `interface` (at `path` when given) from the portal's owner. A
    // queue of one session's signals belongs to `session_owner`, the portal that made the session:
    // when that one is no longer the owner, the session died with it, and the queue is left at once.
    static std::shared_ptr<SignalQueue> open(std::shared_ptr<BusConnection> bus, std::shared_ptr<PortalOwner> owner,
                                             const char* interface, const char* member, const char* path,
                                             std::size_t capacity, const std::string* session_owner = nullptr);
    ~SignalQueue();

    enum class Wait { Item, Ended, TimedOut };
    // The next body; waits until `deadline` when given.
    Wait next(desktop::detail::Variant& body,
              std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
    void end();
    // Ends the queue because its owner went away; what arrived before is still taken.
    void leave();
    bool left();
    // Ends the queue because the portal closed its session; what arrived before is still taken.
    void close_session();
    bool closed();
};

// The sessions the portal closed lately (its Closed signals, taken from the portal's owner since
// the client connected), newest last: a session may be closed before its streams are open.
struct ClosedSessions {
    static constexpr std::size_t kKept = 16;
    std::mutex mutex;
    std::deque<std::string> paths;

    void add(std::string path);
    bool has(const std::string& path);
};

struct Core {
    std::shared_ptr<BusConnection> bus;
    std::shared_ptr<PortalOwner> owner = std::make_shared<PortalOwner>();
    unsigned owner_subscription = 0;
    std::shared_ptr<ClosedSessions> closed = std::make_shared<ClosedSessions>();
    unsigned closed_subscription = 0;
    // The portal owner that answered the creation of the client's session.
    std::string session_owner;
    ClientOptions options;
    std::mutex streams_mutex;
    std::vector<std::weak_ptr<SignalQueue>> streams;

    // A queue of `session`'s signals, whose end comes with the client's session, the client, the
    // portal closing that session or the portal that made it going away, also before the queue
    // was opened.
    std::shared_ptr<SignalQueue> stream(const char* member, std::size_t capacity, const std::string& session);
    void end_streams();
    ~Core();
};

// Opens the connection and starts following the portal's owner.
base::expected<std::unique_ptr<Core>, BusError> open_core(const ClientOptions& options);

}  // namespace rerud::desktop::global_shortcuts::detail
