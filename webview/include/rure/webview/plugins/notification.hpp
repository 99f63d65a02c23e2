// Desktop notifications over org.freedesktop.Notifications on the session bus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rerud/base/expected.hpp"

namespace rure::webview::notification {

struct Notification {
    std::string app_name = "Rure";
    std::string title;
    std::string body;                                         // plain text, shown as it is
    std::string icon;                                         // icon name or file URI
    std::vector<std::pair<std::string, std::string>> actions; // (key, label)
    std::int32_t timeout_ms = -1;                             // -1: the server's default
    std::uint32_t replaces_id = 0;
    std::string category;                                     // hint "category"
    std::string desktop_entry;                                // hint "desktop-entry"
    bool resident = false;                                    // hint "resident"
    std::optional<std::uint8_t> urgency = 1;                  // 0 low, 1 normal, 2 critical; none: no hint
};

class Notifier {
public:
    // Connects to the session bus; an error text when there is none. Signals (actions,
    // closes) arrive on the thread that runs the default main context, and only those sent
    // by the connection that answered the `Notify` of that notification: another client's
    // forged ActionInvoked or NotificationClosed is dropped. When that server leaves the bus
    // (or another takes the name), its notifications are forgotten: a server started anew
    // gives the same ids to notifications of its own.
    static rerud::base::expected<std::unique_ptr<Notifier>, std::string> connect();
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Shows a notification and waits for the server's id (at most a few seconds). A server
    // that answers only after that is asked to close the notification again: the caller has
    // heard of a failure and presents its message another way.
    rerud::base::expected<std::uint32_t, std::string> show(const Notification& n);
    // Asks the server that showed `id` to close it; an error, and no call, when that server
    // has left the bus (the id may now be another notification's) or `id` is not one shown here.
    rerud::base::expected<void, std::string> close(std::uint32_t id);
    rerud::base::expected<std::vector<std::string>, std::string> capabilities();

    void on_action(std::function<void(std::uint32_t id, const std::string& action)> handler);
    // Reason: 1 expired, 2 dismissed, 3 closed by a call, 4 undefined.
    void on_closed(std::function<void(std::uint32_t id, std::uint32_t reason)> handler);
    // The ids of notifications forgotten because their server left the bus or gave the name
    // to another: no signal about them comes any more. Called on the thread that learnt it
    // (the default main context's, or the one whose `show` was answered by the new server)
    // before that `show` returns.
    void on_server_gone(std::function<void(const std::vector<std::uint32_t>& ids)> handler);

    struct Impl;

private:
    explicit Notifier(std::shared_ptr<Impl> impl);
    // Shared with the bus's signal subscriptions: a signal being handled on the main context
    // while the notifier is let go of on another thread still finds what it reads.
    std::shared_ptr<Impl> impl_;
};

}  // namespace rure::webview::notification
