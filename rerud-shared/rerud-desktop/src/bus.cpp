#include "rerud/desktop/bus.hpp"
#include "rerud/desktop/bus_connect.hpp"

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <rerud/base/thread_name.hpp>

#include "detail/gdbus.hpp"

namespace rerud::desktop {
namespace {

// The dispatch loop's own state, shared with its thread so that the thread may outlive the
// connection object when the last share is let go on the thread itself.
struct Loop {
    GMainContext* context = g_main_context_new();
    std::atomic<bool> quit{false};
    ~Loop() { g_main_context_unref(context); }
};

// Opens the connection on the calling thread, whose thread-default context is `context`, so
// that its "closed" signal is emitted there.
base::expected<GDBusConnection*, BusError> open_on(GMainContext* context, std::chrono::milliseconds timeout) {
    auto connection = connect_bus(G_BUS_TYPE_SESSION, context, static_cast<guint>(detail::timeout_ms(timeout)));
    if (!connection) {
        GError* error = connection.error();
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return base::unexpected(BusError::library(
                "the session bus did not answer within " + std::to_string(timeout.count()) + " ms"));
        }
        return base::unexpected(detail::take_error(error));
    }
    return *connection;
}

struct Invocation {
    const std::function<void()>* fn;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

struct Subscription {
    BusConnection::SignalHandler handler;
};

}  // namespace

struct BusConnection::Impl {
    std::shared_ptr<Loop> loop;
    std::thread thread;
    std::thread::id thread_id;
    GDBusConnection* connection = nullptr;
    gulong closed_handler = 0;

    std::mutex mutex;
    bool closed = false;
    std::map<unsigned, std::function<void()>> close_watches;
    unsigned next_watch = 1;
    // Signal subscriptions still in place; dropped before the connection is released, so their
    // release notices reach this loop while it still runs.
    std::set<unsigned> subscriptions;

    bool on_thread() const { return std::this_thread::get_id() == thread_id; }

    void on_closed() {
        std::map<unsigned, std::function<void()>> watches;
        {
            std::lock_guard lock(mutex);
            closed = true;
            watches.swap(close_watches);
        }
        for (auto& [id, fn] : watches) fn();
    }
};

BusConnection::BusConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

base::expected<std::shared_ptr<BusConnection>, BusError> BusConnection::open_session(
    const std::string& thread_name, std::chrono::milliseconds timeout) {
    auto impl = std::make_unique<Impl>();
    impl->loop = std::make_shared<Loop>();
    std::promise<base::expected<GDBusConnection*, BusError>> opened;
    auto result = opened.get_future();
    try {
        impl->thread = std::thread([loop = impl->loop, thread_name, timeout, &opened] {
            (void)rerud::base::name_current_thread(thread_name);
            g_main_context_push_thread_default(loop->context);
            auto connection = open_on(loop->context, timeout);
            const bool ok = connection.has_value();
            opened.set_value(std::move(connection));
            if (ok) {
                while (!loop->quit.load()) g_main_context_iteration(loop->context, TRUE);
                // Run what the connection's release left here: the release notices of served
                // objects and subscriptions.
                while (g_main_context_iteration(loop->context, FALSE)) {
                }
            }
            g_main_context_pop_thread_default(loop->context);
        });
    } catch (const std::system_error& e) {
        return base::unexpected(BusError::library(std::string("no thread for the bus connection: ") + e.what()));
    }
    impl->thread_id = impl->thread.get_id();
    auto connection = result.get();
    if (!connection) {
        impl->thread.join();
        return base::unexpected(std::move(connection).error());
    }
    impl->connection = *connection;
    std::shared_ptr<BusConnection> bus(new BusConnection(std::move(impl)));
    Impl* raw = bus->impl_.get();
    bus->run([raw] {
        raw->closed_handler = g_signal_connect(
            raw->connection, "closed",
            G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) { static_cast<Impl*>(data)->on_closed(); }),
            raw);
    });
    return bus;
}

BusConnection::~BusConnection() {
    if (!impl_) return;
    Impl* impl = impl_.get();
    run([impl] {
        std::set<unsigned> subscriptions;
        {
            std::lock_guard lock(impl->mutex);
            subscriptions.swap(impl->subscriptions);
        }
        for (unsigned id : subscriptions) g_dbus_connection_signal_unsubscribe(impl->connection, id);
        g_signal_handler_disconnect(impl->connection, impl->closed_handler);
        g_dbus_connection_close_sync(impl->connection, nullptr, nullptr);
        g_object_unref(impl->connection);
        impl->connection = nullptr;
    });
    impl->loop->quit.store(true);
    g_main_context_wakeup(impl->loop->context);
    if (impl->on_thread()) impl->thread.detach();
    else impl->thread.join();
}

GDBusConnection* BusConnection::get() const noexcept { return impl_->connection; }

std::string BusConnection::unique_name() const {
    const gchar* name = g_dbus_connection_get_unique_name(impl_->connection);
    return name ? name : "";
}

bool BusConnection::is_closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed || g_dbus_connection_is_closed(impl_->connection);
}

void BusConnection::run(const std::function<void()>& fn) {
    if (impl_->on_thread()) {
        fn();
        return;
    }
    Invocation invocation;
    invocation.fn = &fn;
    g_main_context_invoke(
        impl_->loop->context,
        +[](gpointer data) -> gboolean {
            auto* inv = static_cast<Invocation*>(data);
            (*inv->fn)();
            std::lock_guard lock(inv->mutex);
            inv->done = true;
            inv->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        &invocation);
    std::unique_lock lock(invocation.mutex);
    invocation.cv.wait(lock, [&] { return invocation.done; });
}

unsigned BusConnection::subscribe(const char* sender, const char* interface, const char* member, const char* path,
                                  const char* arg0, SignalHandler handler) {
    unsigned id = 0;
    auto* subscription = new Subscription{std::move(handler)};
    run([&] {
        id = g_dbus_connection_signal_subscribe(
            impl_->connection, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const gchar* from, const gchar* object_path, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
                static_cast<Subscription*>(data)->handler(from, object_path, parameters);
            },
            subscription, +[](gpointer data) { delete static_cast<Subscription*>(data); });
    });
    if (id != 0) {
        std::lock_guard lock(impl_->mutex);
        impl_->subscriptions.insert(id);
    }
    return id;
}

void BusConnection::unsubscribe(unsigned id) {
    if (id == 0) return;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->subscriptions.erase(id) == 0) return;
    }
    g_dbus_connection_signal_unsubscribe(impl_->connection, id);
}

unsigned BusConnection::add_close_watch(std::function<void()> fn) {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->closed) {
            const unsigned id = impl_->next_watch++;
            impl_->close_watches.emplace(id, std::move(fn));
            return id;
        }
    }
    run(fn);
    return 0;
}

void BusConnection::remove_close_watch(unsigned id) {
    std::lock_guard lock(impl_->mutex);
    impl_->close_watches.erase(id);
}

}  // namespace rerud::desktop
