#include "rure/platform/power/logind.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <utility>

#include <rerud/base/log.hpp>

#include "detail/gdbus.hpp"
#include "detail/threads.hpp"

namespace rure::platform::power::logind {
namespace {

namespace gdbus = detail::gdbus;

constexpr const char* kDestination = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

auto logind_log() { return rerud::base::log::get("rure_platform::power::logind"); }

struct Signal {
    std::string sender;
    gdbus::Variant body;
};

}  // namespace

// Shared by the handle and the thread. `mutex` guards the stop flag and the queue; the GLib
// objects are used by the listener thread only (after start).
struct ListenerState {
    std::mutex mutex;
    bool stopped = false;
    bool stream_ended = false;
    std::deque<Signal> signals;
    std::string owner;  // unique name of the current owner of org.freedesktop.login1
    bool owner_arrived = false;  // a new owner took the name: it knows nothing of our lock

    gdbus::Context context;
    gdbus::Object<GDBusConnection> connection;
    gdbus::Object<GCancellable> cancellable{g_cancellable_new()};
    guint sleep_subscription = 0;
    guint owner_subscription = 0;
    gulong closed_handler = 0;
    std::shared_ptr<ClockGapDetector> detector;
    int lock_fd = -1;

    ~ListenerState() {
        if (connection) {
            if (sleep_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), sleep_subscription);
            if (owner_subscription) g_dbus_connection_signal_unsubscribe(connection.get(), owner_subscription);
            if (closed_handler) g_signal_handler_disconnect(connection.get(), closed_handler);
            g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
        }
        // The bus library ends a subscription with a callback it posts to the context; run it,
        // or the callback's hold on the context keeps the context (and its descriptor) for ever.
        if (context) {
            while (g_main_context_iteration(context.get(), FALSE)) {
            }
        }
        if (lock_fd >= 0) ::close(lock_fd);
    }

    bool stop_requested() {
        std::lock_guard lock(mutex);
        return stopped;
    }
};

namespace {

void on_prepare_for_sleep(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
    auto* state = static_cast<ListenerState*>(data);
    std::lock_guard lock(state->mutex);
    state->signals.push_back({sender ? sender : "", gdbus::Variant(g_variant_ref(parameters))});
}

void on_owner_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                      gpointer data) {
    auto* state = static_cast<ListenerState*>(data);
    const gchar* name = nullptr;
    const gchar* old_owner = nullptr;
    const gchar* new_owner = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
    g_variant_get(parameters, "(&s&s&s)", &name, &old_owner, &new_owner);
    std::lock_guard lock(state->mutex);
    state->owner = new_owner ? new_owner : "";
    if (!state->owner.empty()) state->owner_arrived = true;
}

void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) {
    auto* state = static_cast<ListenerState*>(data);
    std::lock_guard lock(state->mutex);
    state->stream_ended = true;
}

// Inhibit on the listener's context; a stop cancels the outstanding call.
void take_delay_lock(ListenerState& s) {
    struct Result {
        GVariant* reply = nullptr;
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        bool done = false;
    } r;
    g_dbus_connection_call_with_unix_fd_list(
        s.connection.get(), kDestination, kPath, kInterface, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Rure", "Save the running timer before the system sleeps", "delay"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(gdbus::kCallTimeout.count()), nullptr,
        s.cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Result*>(data);
            out->reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &out->fds, result,
                                                                         &out->error);
            out->done = true;
        },
        &r);
    while (!r.done) g_main_context_iteration(s.context.get(), TRUE);
    if (r.reply == nullptr) {
        if (g_error_matches(r.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(r.error);
            return;  // stop requested: hold no lock
        }
        logind_log()->warn("logind sleep delay lock refused (announcements may arrive after the resume): {}",
                       gdbus::take_error(r.error));
        return;
    }
    gint32 index = -1;
    g_variant_get(r.reply, "(h)", &index);
    g_variant_unref(r.reply);
    GError* error = nullptr;
    const int fd = r.fds ? g_unix_fd_list_get(r.fds, index, &error) : -1;
    if (r.fds) g_object_unref(r.fds);
    if (fd < 0) {
        logind_log()->warn("logind sleep delay lock refused (announcements may arrive after the resume): {}",
                       error ? gdbus::take_error(error) : std::string("no file descriptor in the reply"));
        return;
    }
    s.lock_fd = fd;
    logind_log()->debug("logind sleep delay lock taken");
}

void release_delay_lock(ListenerState& s) {
    if (s.lock_fd >= 0) ::close(s.lock_fd);
    s.lock_fd = -1;
}

// A login manager that came onto the bus (started late, or restarted) waits only for the locks
// it was given itself: ask it for one, and only then let go of the lock held before, which may
// still count (a login manager that keeps its inhibitors over a restart) or not.
void renew_delay_lock(ListenerState& s) {
    const int held = std::exchange(s.lock_fd, -1);
    take_delay_lock(s);
    if (s.lock_fd < 0) {
        s.lock_fd = held;  // refused: what was held is all there is
    } else if (held >= 0) {
        ::close(held);
    }
}

void run(const std::shared_ptr<ListenerState>& state) {
    ListenerState& s = *state;
    g_main_context_push_thread_default(s.context.get());
    if (!s.stop_requested()) take_delay_lock(s);
    for (;;) {
        // Signals already received are taken before the stop request.
        while (g_main_context_iteration(s.context.get(), FALSE)) {
        }
        std::optional<Signal> signal;
        std::string owner;
        bool renew = false;
        {
            std::lock_guard lock(s.mutex);
            if (std::exchange(s.owner_arrived, false) && !s.stopped) {
                renew = true;
            } else if (!s.signals.empty()) {
                signal = std::move(s.signals.front());
                s.signals.pop_front();
                owner = s.owner;
            } else if (s.stopped) {
                break;
            } else if (s.stream_ended) {
                logind_log()->debug("logind signal stream ended");
                break;
            }
        }
        if (renew) {
            renew_delay_lock(s);
            continue;
        }
        if (!signal) {
            g_main_context_iteration(s.context.get(), TRUE);
            continue;
        }
        if (s.detector->is_stopped()) break;
        if (signal->sender != owner) {
            logind_log()->debug("ignored PrepareForSleep from {}, not the owner of {}", signal->sender, kDestination);
            continue;
        }
        if (!g_variant_is_of_type(signal->body.get(), G_VARIANT_TYPE("(b)"))) {
            logind_log()->warn("PrepareForSleep with unexpected body: {}",
                           std::string("expected (b), got ") + g_variant_get_type_string(signal->body.get()));
            continue;
        }
        gboolean sleeping = FALSE;
        g_variant_get(signal->body.get(), "(b)", &sleeping);
        if (sleeping) {
            s.detector->notify_will_sleep(PowerEventSource::Logind);
            // Only now may the login manager go on and suspend.
            release_delay_lock(s);
        } else {
            s.detector->notify_did_wake(PowerEventSource::Logind);
            if (s.lock_fd < 0 && !s.stop_requested()) take_delay_lock(s);
        }
        // Also when the detector passed it over (the same sleep announced again): the log tells
        // which announcements were handled, and in which order.
        logind_log()->debug("PrepareForSleep({}) handled", sleeping ? "true" : "false");
    }
    release_delay_lock(s);
    g_main_context_pop_thread_default(s.context.get());
    logind_log()->debug("logind listener ended");
}

}  // namespace

LogindListener::LogindListener(std::shared_ptr<ListenerState> state, std::thread thread)
    : state_(std::move(state)), thread_(std::move(thread)) {}

void LogindListener::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
    }
    g_cancellable_cancel(state_->cancellable.get());
    g_main_context_wakeup(state_->context.get());
    detail::join_or_detach(thread_);
}

LogindListener::~LogindListener() {
    if (thread_.joinable()) thread_.detach();
}

LogindStart spawn_listener(Bus bus, std::shared_ptr<ClockGapDetector> detector) {
    detail::assert_may_block("logind::spawn_listener");
    if (bus == Bus::None) return {};
    auto state = std::make_shared<ListenerState>();
    state->detector = std::move(detector);
    state->context.reset(g_main_context_new());
    auto connection =
        gdbus::open_bus(bus == Bus::System ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, gdbus::kCallTimeout,
                        state->context.get());
    if (!connection) return {nullptr, std::nullopt, connection.error().text()};
    state->connection = std::move(connection).value();
    GDBusConnection* c = state->connection.get();

    // Callbacks are delivered on the listener's context, which the thread iterates.
    g_main_context_push_thread_default(state->context.get());
    state->closed_handler = g_signal_connect(c, "closed", G_CALLBACK(on_closed), state.get());
    state->owner_subscription = g_dbus_connection_signal_subscribe(
        c, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kDestination,
        G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, state.get(), nullptr);
    state->sleep_subscription =
        g_dbus_connection_signal_subscribe(c, kDestination, kInterface, "PrepareForSleep", kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, state.get(), nullptr);
    g_main_context_pop_thread_default(state->context.get());
    // The bus handles our match rules before it answers this call, so the subscription is in
    // place once it returns; the answer names the owner whose signals count.
    auto owner = gdbus::call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", g_variant_new("(s)", kDestination), "(s)");
    if (owner) {
        const gchar* name = nullptr;
        g_variant_get(owner->get(), "(&s)", &name);
        state->owner = name ? name : "";
    } else {
        const bool no_owner = owner.error().detail().find("NameHasNoOwner") != std::string::npos;
        if (!no_owner) return {nullptr, std::nullopt, owner.error().text()};
    }
    auto thread = detail::spawn_named("rure-logind", [state] { run(state); });
    if (!thread) return {nullptr, std::nullopt, thread.error().text()};
    return {std::make_unique<LogindListener>(state, std::move(thread).value()), PowerEventSource::Logind,
            std::nullopt};
}

}  // namespace rure::platform::power::logind
