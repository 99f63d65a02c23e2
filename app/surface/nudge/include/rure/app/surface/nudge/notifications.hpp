// The nudge's one connection to the desktop notification service: posting, closing in the
// background, and handing the first action or close of a notification to whoever waits for
// it (signals arrive on the thread that runs the default main context, only from the server
// that posted the notification), or its loss when that server left the bus.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/surface/nudge/presentation.hpp>
#include <rure/webview/plugins/notification.hpp>

namespace rure::app::surface::nudge {

class NotificationBus {
public:
    // The process's connection, opened at the first post.
    static NotificationBus& get();

    rerud::base::expected<std::uint32_t, std::string> notify(const webview::notification::Notification& n);
    // `handler` gets the first action or close of notification `id`, once: also one that came
    // after its `notify` was called and before this call.
    void await(std::uint32_t id, std::function<void(const NotificationSignal&)> handler);
    // `CloseNotification` on a thread of its own; a failure is logged at debug level.
    void close(std::uint32_t id);

private:
    NotificationBus() = default;
    rerud::base::expected<webview::notification::Notifier*, std::string> connected();
    void deliver(std::uint32_t id, const NotificationSignal& signal);
    // The notifications of a server that left the bus: whoever waits for one of them gets
    // `Gone` (now or at its `await`), and signals kept for those ids are dropped.
    void forget(const std::vector<std::uint32_t>& ids);

    // A signal nobody waited for yet, with the number of `notify` calls begun before it came.
    struct Unclaimed {
        std::uint32_t id = 0;
        NotificationSignal signal;
        std::uint64_t posts = 0;
    };

    std::mutex connect_mutex_;
    std::unique_ptr<webview::notification::Notifier> notifier_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::function<void(const NotificationSignal&)>> waiting_;
    // `notify` calls begun; per id its `notify` returned and not yet awaited, the count when
    // that call began (a signal kept from before then is about an earlier notification).
    std::uint64_t posts_ = 0;
    std::map<std::uint32_t, std::uint64_t> posted_;
    // Ids of `posted_` whose server left before their `await`.
    std::set<std::uint32_t> gone_;
    std::deque<Unclaimed> unclaimed_;
};

}  // namespace rure::app::surface::nudge
