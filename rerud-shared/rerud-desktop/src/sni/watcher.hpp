// The one watcher call that the first registration and the keeper's re-registrations share.
#pragma once

#include <array>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "rerud/desktop/error.hpp"
#include "rerud/desktop/sni.hpp"

namespace rerud::desktop::sni::detail {

// "RegisterStatusNotifierItem" with the service text at org.kde.StatusNotifierWatcher; any reply
// is success. An error reply with one of the five absence names is NoWatcher, any other error
// reply Refused (its name, and ": " and the description when it has one); every other failure,
// a time-out included, is DBus.
std::optional<SniError> register_at_watcher(GDBusConnection* connection, const std::string& service, int timeout,
                                            GCancellable* cancellable = nullptr);

// NameOwnerChanged signals of the watcher's name, in arrival order, filled on the connection's
// dispatch thread and taken on the keeper thread.
struct OwnerChanges {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::array<std::string, 3>> signals;
    bool ended = false;  // the connection closed

    void wake() {
        std::lock_guard lock(mutex);
        cv.notify_all();
    }
};

// The subscription to the owner changes of the watcher's name. The first registration makes it
// before it calls the watcher, so that a watcher that goes away while or just after it answers
// is not missed by the keeper, which takes it over. Ends the subscription when the last share
// goes.
struct OwnerWatch {
    std::shared_ptr<BusConnection> connection;
    std::shared_ptr<OwnerChanges> changes = std::make_shared<OwnerChanges>();
    unsigned subscription = 0;  // 0: none (refused, or the connection was closed)
    unsigned close_watch = 0;
    bool closed = false;

    OwnerWatch() = default;
    OwnerWatch(const OwnerWatch&) = delete;
    OwnerWatch& operator=(const OwnerWatch&) = delete;
    ~OwnerWatch();
};
std::shared_ptr<OwnerWatch> watch_owner(const std::shared_ptr<BusConnection>& connection);

// keeper_thread with the subscription made before the first registration (none: made by the
// keeper itself).
void keeper_thread(SniHandle& handle, RegisterOptions options, std::shared_ptr<OwnerWatch> watch);

}  // namespace rerud::desktop::sni::detail
