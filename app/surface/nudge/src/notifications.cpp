#include "rure/app/surface/nudge/notifications.hpp"

#include <optional>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::surface::nudge {

namespace notification = webview::notification;

NotificationBus& NotificationBus::get() {
    // Signal handlers may still run at exit: the connection is never torn down.
    static NotificationBus* bus = new NotificationBus();
    return *bus;
}

namespace {

// The signals nobody waited for yet that are kept (the oldest go first).
constexpr std::size_t kUnclaimedKept = 32;

}  // namespace

rerud::base::expected<std::uint32_t, std::string> NotificationBus::notify(const notification::Notification& n) {
    notification::Notifier* notifier = RERUD_TRY(connected());
    std::uint64_t began = 0;
    {
        const std::lock_guard lock(mutex_);
        began = ++posts_;
    }
    auto shown = notifier->show(n);
    if (shown) {
        const std::lock_guard lock(mutex_);
        posted_[*shown] = began;
        gone_.erase(*shown);
    }
    return shown;
}

void NotificationBus::await(std::uint32_t id, std::function<void(const NotificationSignal&)> handler) {
    std::optional<NotificationSignal> early;
    {
        const std::lock_guard lock(mutex_);
        std::uint64_t began = 0;
        if (const auto it = posted_.find(id); it != posted_.end()) {
            began = it->second;
            posted_.erase(it);
        }
        if (gone_.erase(id) > 0) early = NotificationSignal{NotificationSignal::Kind::Gone, {}, 0};
        for (auto it = unclaimed_.begin(); it != unclaimed_.end();) {
            if (it->id != id) {
                ++it;
                continue;
            }
            if (!early && it->posts >= began) early = it->signal;
            it = unclaimed_.erase(it);
        }
        if (!early) waiting_[id] = std::move(handler);
    }
    if (early) handler(*early);
}

void NotificationBus::close(std::uint32_t id) {
    {
        const std::lock_guard lock(mutex_);
        posted_.erase(id);
        gone_.erase(id);
    }
    auto started = runtime::spawn_detached("", [this, id] {
        auto notifier = connected();
        auto closed = notifier ? (*notifier)->close(id)
                               : rerud::base::expected<void, std::string>(rerud::base::unexpected(notifier.error()));
        if (!closed) rerud::base::log::get("rure_app::surface::nudge")->debug("close notification {}: {}", id, closed.error());
    });
    (void)started;
}

rerud::base::expected<notification::Notifier*, std::string> NotificationBus::connected() {
    const std::lock_guard lock(connect_mutex_);
    if (!notifier_) {
        auto made = notification::Notifier::connect();
        if (!made) return rerud::base::unexpected(made.error());
        notifier_ = std::move(*made);
        notifier_->on_action([this](std::uint32_t id, const std::string& action) {
            deliver(id, NotificationSignal{NotificationSignal::Kind::Action, action, 0});
        });
        notifier_->on_closed([this](std::uint32_t id, std::uint32_t reason) {
            deliver(id, NotificationSignal{NotificationSignal::Kind::Closed, {}, reason});
        });
        notifier_->on_server_gone([this](const std::vector<std::uint32_t>& ids) { forget(ids); });
    }
    return notifier_.get();
}

void NotificationBus::deliver(std::uint32_t id, const NotificationSignal& signal) {
    std::function<void(const NotificationSignal&)> handler;
    {
        const std::lock_guard lock(mutex_);
        const auto it = waiting_.find(id);
        if (it == waiting_.end()) {
            // Perhaps the notification's `notify` has not returned yet: kept for its `await`.
            unclaimed_.push_back(Unclaimed{id, signal, posts_});
            if (unclaimed_.size() > kUnclaimedKept) unclaimed_.pop_front();
            return;
        }
        handler = std::move(it->second);
        waiting_.erase(it);
    }
    handler(signal);
}

void NotificationBus::forget(const std::vector<std::uint32_t>& ids) {
    std::vector<std::function<void(const NotificationSignal&)>> lost;
    {
        const std::lock_guard lock(mutex_);
        for (const std::uint32_t id : ids) {
            if (const auto it = waiting_.find(id); it != waiting_.end()) {
                lost.push_back(std::move(it->second));
                waiting_.erase(it);
            }
            if (posted_.contains(id)) gone_.insert(id);
            std::erase_if(unclaimed_, [id](const Unclaimed& u) { return u.id == id; });
        }
    }
    for (const auto& handler : lost) handler(NotificationSignal{NotificationSignal::Kind::Gone, {}, 0});
}

}  // namespace rure::app::surface::nudge
