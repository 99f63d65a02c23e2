#include "rure/webview/plugins/notification.hpp"

#include <gio/gio.h>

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

}  // namespace

struct Notifier::Impl {
    GDBusConnection* bus = nullptr;
    guint action_sub = 0;
    guint closed_sub = 0;
    std::function<void(std::uint32_t, const std::string&)> on_action;
    std::function<void(std::uint32_t, std::uint32_t)> on_closed;
};

Notifier::Notifier(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Notifier::~Notifier() {
    if (impl_->bus != nullptr) {
        if (impl_->action_sub != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->action_sub);
        if (impl_->closed_sub != 0) g_dbus_connection_signal_unsubscribe(impl_->bus, impl_->closed_sub);
        g_object_unref(impl_->bus);
    }
}

rerud::base::expected<std::unique_ptr<Notifier>, std::string> Notifier::connect() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return rerud::base::unexpected("no session bus: " + take_error(error));
    auto impl = std::make_unique<Impl>();
    impl->bus = bus;
    Impl* raw = impl.get();
    impl->action_sub = g_dbus_connection_signal_subscribe(
        bus, nullptr, kName, "ActionInvoked", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            guint32 id = 0;
            const gchar* action = nullptr;
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
            g_variant_get(params, "(u&s)", &id, &action);
            if (self->on_action) self->on_action(id, action);
        },
        raw, nullptr);
    impl->closed_sub = g_dbus_connection_signal_subscribe(
        bus, nullptr, kName, "NotificationClosed", kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            guint32 id = 0, reason = 0;
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) return;
            g_variant_get(params, "(uu)", &id, &reason);
            if (self->on_closed) self->on_closed(id, reason);
        },
        raw, nullptr);
    return std::unique_ptr<Notifier>(new Notifier(std::move(impl)));
}

rerud::base::expected<std::uint32_t, std::string> Notifier::show(const Notification& n) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& [key, label] : n.actions) {
        g_variant_builder_add(&actions, "s", key.c_str());
        g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(n.urgency));
    if (!n.category.empty()) g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(n.category.c_str()));
    if (!n.desktop_entry.empty()) {
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(n.desktop_entry.c_str()));
    }
    if (n.resident) g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        impl_->bus, kName, kPath, kName, "Notify",
        g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), n.replaces_id, n.icon.c_str(), n.title.c_str(),
                      n.body.c_str(), &actions, &hints, n.timeout_ms),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    if (reply == nullptr) return rerud::base::unexpected(take_error(error));
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return id;
}

rerud::base::expected<void, std::string> Notifier::close(std::uint32_t id) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(impl_->bus, kName, kPath, kName, "CloseNotification",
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

}  // namespace rure::webview::notification
