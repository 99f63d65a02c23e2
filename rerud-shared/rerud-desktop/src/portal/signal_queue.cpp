#include "portal/signal_queue.hpp"

#include <algorithm>
#include <cstring>

namespace rerud::desktop::global_shortcuts::detail {

std::shared_ptr<SignalQueue> SignalQueue::open(std::shared_ptr<BusConnection> bus, std::shared_ptr<PortalOwner> owner,
                                               const char* interface, const char* member, const char* path,
                                               std::size_t capacity, const std::string* session_owner) {
    auto queue = std::make_shared<SignalQueue>();
    queue->bus = bus;
    queue->capacity = capacity;
    std::weak_ptr<SignalQueue> weak = queue;
    queue->subscription = bus->subscribe(
        kPortalName, interface, member, path, nullptr,
        [weak, owner](const char* sender, const char*, GVariant* parameters) {
            if (!owner->is(sender)) return;
            auto q = weak.lock();
            if (!q) return;
            std::lock_guard lock(q->mutex);
            if (q->ended || q->items.size() >= q->capacity) return;
            q->items.emplace_back(g_variant_ref(parameters));
            q->cv.notify_all();
        });
    queue->close_watch = bus->add_close_watch([weak] {
        if (auto q = weak.lock()) q->end();
    });
    bool gone = false;
    {
        std::lock_guard lock(owner->mutex);
        queue->owner = session_owner ? *session_owner : owner->owner;
        // Under the owner's lock, so that a change is either seen here or leaves the queue later.
        gone = session_owner && queue->owner != owner->owner;
        std::erase_if(owner->queues, [](const auto& w) { return w.expired(); });
        owner->queues.push_back(weak);
    }
    if (gone) queue->leave();
    return queue;
}

void ClosedSessions::add(std::string path) {
    std::lock_guard lock(mutex);
    paths.push_back(std::move(path));
    if (paths.size() > kKept) paths.pop_front();
}

bool ClosedSessions::has(const std::string& path) {
    std::lock_guard lock(mutex);
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void PortalOwner::replaced(const std::string& before, const std::string& now) {
    std::vector<std::shared_ptr<SignalQueue>> leaving;
    {
        std::lock_guard lock(mutex);
        owner = now;
        changed = true;
        std::erase_if(queues, [](const auto& w) { return w.expired(); });
        for (auto& w : queues) {
            auto q = w.lock();
            if (!q) continue;
            if (q->owner.empty()) q->owner = now;
            else if (q->owner == before && q->owner != now) leaving.push_back(std::move(q));
        }
    }
    for (auto& q : leaving) q->leave();
}

SignalQueue::~SignalQueue() {
    bus->remove_close_watch(close_watch);
    bus->unsubscribe(session_watch);
    bus->unsubscribe(subscription);
}

SignalQueue::Wait SignalQueue::next(desktop::detail::Variant& body,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex);
    const auto ready = [&] { return ended || !items.empty(); };
    if (deadline) {
        if (!cv.wait_until(lock, *deadline, ready)) return Wait::TimedOut;
    } else {
        cv.wait(lock, ready);
    }
    if (items.empty()) return Wait::Ended;
    body = std::move(items.front());
    items.pop_front();
    return Wait::Item;
}

void SignalQueue::end() {
    std::lock_guard lock(mutex);
    ended = true;
    items.clear();
    cv.notify_all();
}

void SignalQueue::leave() {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    owner_left = true;
    cv.notify_all();
}

bool SignalQueue::left() {
    std::lock_guard lock(mutex);
    return owner_left;
}

void SignalQueue::close_session() {
    std::lock_guard lock(mutex);
    if (ended) return;
    ended = true;
    session_closed = true;
    cv.notify_all();
}

bool SignalQueue::closed() {
    std::lock_guard lock(mutex);
    return session_closed;
}

std::shared_ptr<SignalQueue> Core::stream(const char* member, std::size_t capacity, const std::string& session) {
    auto queue = SignalQueue::open(bus, owner, kInterface, member, nullptr, capacity, &session_owner);
    // The portal may end the session itself (its backend went away, the desktop withdrew it):
    // nothing more comes for it then.
    std::weak_ptr<SignalQueue> weak = queue;
    queue->session_watch = bus->subscribe(kPortalName, "org.freedesktop.portal.Session", "Closed", session.c_str(),
                                          nullptr, [weak, owner = owner](const char* sender, const char*, GVariant*) {
                                              if (!owner->is(sender)) return;
                                              if (auto q = weak.lock()) q->close_session();
                                          });
    // Subscribing only queues the match rules for the bus, and nothing else this connection
    // sends follows them: a signal sent before the bus read them (a session the portal closes at
    // once) would never come. The bus answers a call after the rules that came before it.
    (void)desktop::detail::call(bus->get(), desktop::detail::bus_daemon("GetId"), nullptr,
                                desktop::detail::timeout_ms(options.connect_timeout));
    // A Closed that came before the session's own watch was in place (the portal closed the
    // session right after binding it) was taken by the client's watch of every session. Looked
    // at on the dispatch thread, after the handlers of whatever reached the connection so far.
    bool closed_before = false;
    bus->run([&] { closed_before = closed->has(session); });
    if (closed_before) queue->close_session();
    std::lock_guard lock(streams_mutex);
    std::erase_if(streams, [](const auto& w) { return w.expired(); });
    streams.push_back(queue);
    return queue;
}

void Core::end_streams() {
    std::vector<std::weak_ptr<SignalQueue>> ending;
    {
        std::lock_guard lock(streams_mutex);
        ending.swap(streams);
    }
    for (auto& w : ending)
        if (auto q = w.lock()) q->end();
}

Core::~Core() {
    end_streams();
    if (bus) {
        bus->unsubscribe(closed_subscription);
        bus->unsubscribe(owner_subscription);
    }
}

base::expected<std::unique_ptr<Core>, BusError> open_core(const ClientOptions& options) {
    auto bus = BusConnection::open_session("portal-bus", options.connect_timeout);
    if (!bus) return base::unexpected(bus.error());
    auto core = std::make_unique<Core>();
    core->bus = std::move(*bus);
    core->options = options;
    // Follow the owner first, then ask for the current one: a change seen meanwhile wins.
    core->owner_subscription = core->bus->subscribe(
        "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kPortalName,
        [owner = core->owner](const char* sender, const char*, GVariant* parameters) {
            if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0) return;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
            const gchar* old_owner = nullptr;
            const gchar* new_owner = nullptr;
            g_variant_get_child(parameters, 1, "&s", &old_owner);
            g_variant_get_child(parameters, 2, "&s", &new_owner);
            owner->replaced(old_owner, new_owner);
        });
    // Every session's Closed from the portal, from before the first call on.
    core->closed_subscription = core->bus->subscribe(
        kPortalName, "org.freedesktop.portal.Session", "Closed", nullptr, nullptr,
        [owner = core->owner, closed = core->closed](const char* sender, const char* path, GVariant*) {
            if (path != nullptr && owner->is(sender)) closed->add(path);
        });
    auto current = desktop::detail::call(core->bus->get(), desktop::detail::bus_daemon("GetNameOwner"),
                                         g_variant_new("(s)", kPortalName),
                                         desktop::detail::timeout_ms(options.connect_timeout));
    if (current) current = desktop::detail::expect_type(std::move(*current), "(s)");
    if (current) {
        const gchar* name = nullptr;
        g_variant_get(current->get(), "(&s)", &name);
        std::lock_guard lock(core->owner->mutex);
        if (!core->owner->changed) core->owner->owner = name;
    }
    return core;
}

}  // namespace rerud::desktop::global_shortcuts::detail
