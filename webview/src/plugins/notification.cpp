#include "rure/webview/plugins/notification.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <gio/gio.h>
#include <rerud/base/log.hpp>
#include <rerud/base/markup.hpp>

namespace rure::webview::notification {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = 5000;

std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// A string value of the call. Titles, bodies and labels carry names other apps wrote; GLib takes
// a string holding a byte that is no UTF-8 for a programming error and sends "[Invalid UTF-8]" in
// its place, so each such byte is made U+FFFD first.
GVariant* text_variant(const std::string& text) {
    if (g_utf8_validate(text.c_str(), -1, nullptr)) return g_variant_new_string(text.c_str());
    return g_variant_new_take_string(g_utf8_make_valid(text.c_str(), -1));
}

// The signals about notifications not yet known that are kept (the oldest go first).
constexpr std::size_t kEarlyKept = 32;

// Runs `fn` on the thread of the default main context.
void run_on_default_context(std::function<void()> fn) {
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The `Notify` calls waiting for their answer, by serial, taken from the connection's incoming
// messages. A call the caller gave up on stays: a server that answers it later has shown a
// notification whose buttons nobody listens to, and it is closed again when its id arrives.
struct NotifyCalls {
    struct Call {
        GDBusMessage* reply = nullptr;
        bool given_up = false;
    };
    std::mutex mutex;
    std::condition_variable answered;
    std::map<guint32, Call> calls;
};

// The given-up calls kept for a late answer (the oldest go first); the bus ends each itself
// with an error once its own reply limit has passed.
constexpr std::size_t kGivenUpKept = 16;

// Closes the notification a late answer to `Notify` names, at the server that answered.
void close_late_notification(GDBusConnection* connection, GDBusMessage* reply) {
    if (g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN) return;
    GVariant* body = g_dbus_message_get_body(reply);
    const gchar* sender = g_dbus_message_get_sender(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || sender == nullptr) return;
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    GDBusMessage* close = g_dbus_message_new_method_call(sender, kPath, kName, "CloseNotification");
    g_dbus_message_set_body(close, g_variant_new("(u)", id));
    g_dbus_message_set_flags(close, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    GError* error = nullptr;
    const bool sent = g_dbus_connection_send_message(connection, close, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error);
    g_object_unref(close);
    const auto log = rerud::base::log::get("rure_webview::notification");
    if (!sent) {
        log->debug("notification {} shown after its call gave up, not closed: {}", id, take_error(error));
        return;
    }
    log->debug("notification {} shown after its call gave up: closed", id);
}

// On the connection's worker thread, for every message: the answers to the calls of `NotifyCalls`
// are taken out of the stream.
GDBusMessage* take_notify_reply(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) return message;
    NotifyCalls& pending = **static_cast<std::shared_ptr<NotifyCalls>*>(data);
    {
        const std::lock_guard lock(pending.mutex);
        const auto it = pending.calls.find(g_dbus_message_get_reply_serial(message));
        if (it == pending.calls.end()) return message;
        if (!it->second.given_up) {
            it->second.reply = message;
            pending.answered.notify_all();
            return nullptr;
        }
        pending.calls.erase(it);
    }
    close_late_notification(connection, message);
    g_object_unref(message);
    return nullptr;
}

// Sends a `Notify` call and waits for its answer, a message the caller unrefs.
rerud::base::expected<GDBusMessage*, std::string> send_notify(GDBusConnection* bus, NotifyCalls& pending, GDBusMessage* call) {
    std::unique_lock lock(pending.mutex);
    // Sent and entered under the lock: an answer that arrives at once waits for the entry.
    GError* error = nullptr;
    guint32 serial = 0;
    if (!g_dbus_connection_send_message(bus, call, G_DBUS_SEND_MESSAGE_FLAGS_NONE, &serial, &error)) {
        return rerud::base::unexpected(take_error(error));
    }
    const auto it = pending.calls.emplace(serial, NotifyCalls::Call{}).first;
    if (!pending.answered.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                                   [&] { return it->second.reply != nullptr; })) {
        it->second.given_up = true;
        std::size_t given_up = 0;
        for (const auto& [kept_serial, kept] : pending.calls) given_up += kept.given_up ? 1 : 0;
        for (auto old = pending.calls.begin(); given_up > kGivenUpKept && old != pending.calls.end();) {
            if (!old->second.given_up) {
                ++old;
                continue;
            }
            old = pending.calls.erase(old);
            --given_up;
        }
        return rerud::base::unexpected(std::string("Timeout was reached"));
    }
    GDBusMessage* reply = it->second.reply;
    pending.calls.erase(it);
    return reply;
}

}  // namespace

struct Notifier::Impl {
    GDBusConnection* bus = nullptr;
    std::shared_ptr<NotifyCalls> notify_calls = std::make_shared<NotifyCalls>();
    guint reply_filter = 0;
    // The unique name of the server that answered `Notify`, per notification: only its
    // signals about that notification count.
    std::mutex owners_mutex;
    std::map<std::uint32_t, std::string> owners;
    // The same for closing, also after the notification's close signal: the server a
    // `CloseNotification` of the id goes to, until it leaves the bus.
    std::map<std::uint32_t, std::string> shown_by;
    guint action_sub = 0;
    guint closed_sub = 0;
    guint owner_sub = 0;
    std::function<void(std::uint32_t, const std::string&)> on_action;
    std::function<void(std::uint32_t, std::uint32_t)> on_closed;
    std::function<void(const std::vector<std::uint32_t>&)> on_gone;

    // A signal about a notification whose `Notify` has not returned yet: a server may close a
    // notification (or the user answer it) before the caller has read its id.
    struct Early {
        std::uint32_t id = 0;
        std::string sender;
        std::optional<std::string> action;  // none: closed
        std::uint32_t reason = 0;
    };
    std::deque<Early> early;

    // Whether `sender` answered the `Notify` that gave `id`; a closed notification is forgotten.
    // A signal about an id not known yet is kept until its `Notify` returns.
    bool from_owner(std::uint32_t id, const gchar* sender, const Early& signal) {
        if (sender == nullptr) return false;
        const std::lock_guard lock(owners_mutex);
        const auto it = owners.find(id);
        if (it == owners.end()) {
            early.push_back(signal);
            early.back().sender = sender;
            if (early.size() > kEarlyKept) early.pop_front();
            return false;
        }
        if (it->second != sender) return false;
        if (!signal.action) owners.erase(it);
        return true;
    }

    // Forgets what came from the servers other than `keep` (none: from `gone` only): they no
    // longer own the name, and the ids they gave mean nothing from now on.
    void forget(const std::optional<std::string>& gone, const std::string& keep) {
        std::vector<std::uint32_t> ids;
        {
            const std::lock_guard lock(owners_mutex);
            const auto stale = [&](const std::string& sender) { return gone ? sender == *gone : sender != keep; };
            for (auto it = shown_by.begin(); it != shown_by.end();) {
                if (!stale(it->second)) {
                    ++it;
                    continue;
                }
                ids.push_back(it->first);
                it = shown_by.erase(it);
            }
            std::erase_if(owners, [&](const auto& entry) { return stale(entry.second); });
            std::erase_if(early, [&](const Early& e) { return stale(e.sender); });
        }
        if (!ids.empty() && on_gone) on_gone(ids);
    }

    // Records the server that answered the `Notify` of `id` and hands its kept signals about
    // `id` to the handlers, on the default main context's thread as the others. An answer from
    // a server other than the one of earlier notifications means that one is gone, even when
    // its leaving has not been heard yet.
    void known(std::uint32_t id, const std::string& sender) {
        if (!sender.empty()) forget(std::nullopt, sender);
        std::vector<Early> own;
        {
            const std::lock_guard lock(owners_mutex);
            owners[id] = sender;
            shown_by[id] = sender;
            for (auto it = early.begin(); it != early.end();) {
                if (it->id != id) {
                    ++it;
                    continue;
                }
                if (it->sender == sender) own.push_back(*it);
                it = early.erase(it);
            }
            const bool closed = std::any_of(own.begin(), own.end(), [](const Early& e) { return !e.action; });
            if (closed) owners.erase(id);
        }
        for (const Early& signal : own) {
            if (signal.action) {
                if (on_action) {
                    run_on_default_context([handler = on_action, id, action = *signal.action] { handler(id, action); });
                }
            } else if (on_closed) {
                run_on_default_context([handler = on_closed, id, reason = signal.reason] { handler(id, reason); });
            }
        }
    }
};

Notifier::Notifier(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// What a signal subscription holds: its own share of the notifier's state, let go of by the bus
// once the subscription has ended and no handler of it runs any more.
gpointer subscription_share(const std::shared_ptr<Notifier::Impl>& impl) { return new std::shared_ptr<Notifier::Impl>(impl); }
void drop_subscription_share(gpointer data) { delete static_cast<std::shared_ptr<Notifier::Impl>*>(data); }
Notifier::Impl& subscribed(gpointer data) { return **static_cast<std::shared_ptr<Notifier::Impl>*>(data); }

}  // namespace

Notifier::~Notifier() {
    if (impl_->bus != nullptr) {
        if (impl_->action_sub != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->action_sub);
        if (impl_->closed_sub != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->closed_sub);
        if (impl_->owner_sub != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->owner_sub);
        if (impl_->reply_filter != 0) g_dbus_connection_remove_filter(impl_->bus, impl_->reply_filter);
        g_object_unref(impl_->bus);
    }
}

rerud::base::expected<std::unique_ptr<Notifier>, std::string> Notifier::connect() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return rerud::base::unexpected("no session bus: " + take_error(error));
    auto impl = std::make_shared<Impl>();
    impl->bus = bus;
    impl->action_sub = g_dbus_connection_signal_subscribe(
        bus, nullptr, kName, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           gpointer data) {
            Impl* self = &subscribed(data);
            guint32 id = 0;
            const gchar* action = nullptr;
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
            g_variant_get(params, "(u&s)", &id, &action);
            if (!self->from_owner(id, sender, Impl::Early{id, {}, std::string(action), 0})) return;
            if (self->on_action) self->on_action(id, action);
        },
        subscription_share(impl), drop_subscription_share);
    impl->closed_sub = g_dbus_connection_signal_subscribe(
        bus, nullptr, kName, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
           gpointer data) {
            Impl* self = &subscribed(data);
            guint32 id = 0, reason = 0;
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
            g_variant_get(params, "(uu)", &id, &reason);
            if (!self->from_owner(id, sender, Impl::Early{id, {}, std::nullopt, reason})) return;
            if (self->on_closed) self->on_closed(id, reason);
        },
        subscription_share(impl), drop_subscription_share);
    // The server leaving the bus or handing the name over: what it showed is gone with it.
    impl->owner_sub = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", kName,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)"))) return;
            const gchar* old_owner = nullptr;
            g_variant_get(params, "(&s&s&s)", nullptr, &old_owner, nullptr);
            if (old_owner[0] == '\0') return;
            subscribed(data).forget(std::string(old_owner), {});
        },
        subscription_share(impl), drop_subscription_share);
    // The filter may still run on the worker thread after its removal: it holds the calls itself.
    impl->reply_filter = g_dbus_connection_add_filter(
        bus, take_notify_reply, new std::shared_ptr<NotifyCalls>(impl->notify_calls),
        +[](gpointer data) { delete static_cast<std::shared_ptr<NotifyCalls>*>(data); });
    return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

rerud::base::expected<std::uint32_t, std::string> Notifier::show(const Notification& n) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& [key, label] : n.actions) {
        g_variant_builder_add_value(&actions, text_variant(key));
        g_variant_builder_add_value(&actions, text_variant(label));
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (n.urgency) g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(*n.urgency));
    if (!n.category.empty()) g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(n.category.c_str()));
    if (!n.desktop_entry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    }
    if (n.resident) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    // The body is plain text. A server that reads markup in it would take the ampersand or the
    // angle brackets of a project's or an application's name for an entity or a tag, and drop or
    // follow it: such a server gets them as entities, and one without markup the text as it is.
    std::string text = n.body;
    if (text.find_first_of("&<>") != std::string::npos) {
        const auto caps = capabilities();
        if (caps && std::find(caps->begin(), caps->end(), "body-markup") != caps->end()) {
            text = rerud::base::escape_markup(n.body);
        }
    }
    // Sent as a message so that the reply tells which connection answered.
    GDBusMessage* call = g_dbus_message_new_method_call(kName, kPath, kName, "Notify");
    g_dbus_message_set_body(call, g_variant_new("(@su@s@s@sasa{sv}i)", text_variant(n.app_name), n.replaces_id,
                                                text_variant(n.icon), text_variant(n.title), text_variant(text),
                                                &actions, &hints, n.timeout_ms));
    auto answered = send_notify(impl_->bus, *impl_->notify_calls, call);
    g_object_unref(call);
    if (!answered) return rerud::base::unexpected(answered.error());
    GDBusMessage* reply = *answered;
    GError* error = nullptr;
    if (g_dbus_message_to_gerror(reply, &error)) {
        g_object_unref(reply);
        return rerud::base::unexpected(take_error(error));
    }
    GVariant* body = g_dbus_message_get_body(reply);
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
        g_object_unref(reply);
        return rerud::base::unexpected(std::string("Notify answered with an unexpected reply"));
    }
    guint32 id = 0;
    g_variant_get(body, "(u)", &id);
    const gchar* sender = g_dbus_message_get_sender(reply);
    impl_->known(id, sender != nullptr ? sender : "");
    g_object_unref(reply);
    return id;
}

rerud::base::expected<void, std::string> Notifier::close(std::uint32_t id) {
    // Sent to the server that showed it: under the name, a server started since would close
    // its own notification of that id.
    std::string server;
    {
        const std::lock_guard lock(impl_->owners_mutex);
        const auto it = impl_->shown_by.find(id);
        if (it == impl_->shown_by.end()) {
            return rerud::base::unexpected("notification " + std::to_string(id) + " is not shown by the current server");
        }
        server = it->second;
        impl_->shown_by.erase(it);
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(impl_->bus, server.c_str(), kPath, kName, "CloseNotification",
                                                  g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kTimeoutMs, nullptr, &error);
    if (reply == nullptr) return rerud::base::unexpected(take_error(error));
    g_variant_unref(reply);
    return {};
}

rerud::base::expected<std::vector<std::string>, std::string> Notifier::capabilities() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(impl_->bus, kName, kPath, kName, "GetCapabilities", nullptr,
                                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                                                  &error);
    if (reply == nullptr) return rerud::base::unexpected(take_error(error));
    std::vector<std::string> out;
    GVariantIter* iter = nullptr;
    const gchar* cap = nullptr;
    g_variant_get(reply, "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &cap)) out.emplace_back(cap);
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return out;
}

void Notifier::on_action(std::function<void(std::uint32_t, const std::string&)> handler) {
    impl_->on_action = std::move(handler);
}

void Notifier::on_closed(std::function<void(std::uint32_t, std::uint32_t)> handler) {
    impl_->on_closed = std::move(handler);
}

void Notifier::on_server_gone(std::function<void(const std::vector<std::uint32_t>&)> handler) {
    impl_->on_gone = std::move(handler);
}

}  // namespace rure::webview::notification
