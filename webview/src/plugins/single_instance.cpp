#include "rure/webview/plugins/single_instance.hpp"

#include <gio/gio.h>

namespace rure::webview {
namespace {

constexpr const char* kPath = "/app/single_instance";

const char* interface_xml(const std::string& name) {
    static thread_local std::string xml;
    xml = "<node><interface name='" + name +
          "'><method name='Forward'><arg type='as' name='args' direction='in'/>"
          "<arg type='s' name='cwd' direction='in'/></method></interface></node>";
    return xml.c_str();
}

// A failure before any running instance was asked: nothing was handed over.
rerud::base::unexpected<HandOverError> failed(std::string text) {
    return rerud::base::unexpected(HandOverError{std::move(text), false});
}

std::string take_error(GError* error) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

bool valid_identifier(const std::string& id) {
    if (id.empty() || id.size() > 200) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-')) {
            return false;
        }
    }
    return id.find('.') != std::string::npos;
}

// A connection of our own, so that a name it owns goes when the connection goes.
GDBusConnection* single_instance_bus(std::string& failure) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        failure = "no session bus: " + take_error(error);
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) failure = "no session bus: " + take_error(error);
    return bus;
}

// Hands `args` and `cwd` to the owner of `bus_name`; the error when it did not answer
// (`running` unset when the owner was gone by the call: it quit since it was found).
rerud::base::expected<void, HandOverError> forward_to_owner(GDBusConnection* bus, const std::string& bus_name,
                                                            const std::vector<std::string>& args,
                                                            const std::string& cwd) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& a : args) g_variant_builder_add(&list, "s", bus_argument(a).c_str());
    gchar* valid_cwd = g_utf8_make_valid(cwd.c_str(), static_cast<gssize>(cwd.size()));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, bus_name.c_str(), kPath, bus_name.c_str(), "Forward",
                                                  g_variant_new("(ass)", &list, valid_cwd), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_free(valid_cwd);
    if (reply == nullptr) {
        const bool gone = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
        // An error the instance sent back: it answered, and did not take the start.
        const bool refused = !gone && g_dbus_error_is_remote_error(error) &&
                             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_FAILED);
        if (refused) g_dbus_error_strip_remote_error(error);
        const char* lead = refused ? "the running instance refused this start: " : "the running instance did not answer: ";
        return rerud::base::unexpected(HandOverError{lead + take_error(error), !gone});
    }
    g_variant_unref(reply);
    return {};
}

}  // namespace

std::string bus_argument(const std::string& arg) {
    if (g_utf8_validate_len(arg.data(), arg.size(), nullptr)) return arg;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(arg.size() + 8);
    std::size_t at = 0;
    while (at < arg.size()) {
        const gchar* end = nullptr;
        g_utf8_validate_len(arg.data() + at, arg.size() - at, &end);
        const auto valid = static_cast<std::size_t>(end - (arg.data() + at));
        out.append(arg, at, valid);
        at += valid;
        if (at == arg.size()) break;
        const auto byte = static_cast<unsigned char>(arg[at++]);
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

std::string unanswered_start_text(const std::string& reason) {
    return "Rure is running but did not take this start (" + reason +
           "); no second Rure was started on the same data. Try again once Rure responds.";
}

struct SingleInstance::Impl {
    GDBusConnection* bus = nullptr;
    guint registration = 0;
    GDBusNodeInfo* node = nullptr;
    Callback callback;
    Accepting accepting;
};

SingleInstance::~SingleInstance() {
    if (impl_ && impl_->bus != nullptr) {
        if (impl_->registration != 0) g_dbus_connection_unregister_object(impl_->bus, impl_->registration);
        g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
        g_object_unref(impl_->bus);
    }
    if (impl_ && impl_->node != nullptr) g_dbus_node_info_unref(impl_->node);
}

rerud::base::expected<std::unique_ptr<SingleInstance>, HandOverError> SingleInstance::acquire(
    const std::string& identifier, const std::vector<std::string>& args, const std::string& cwd, Callback callback,
    Accepting accepting) {
    if (!valid_identifier(identifier)) return failed("invalid application identifier " + identifier);
    std::unique_ptr<SingleInstance> self(new SingleInstance());
    self->bus_name_ = identifier + ".SingleInstance";
    self->impl_ = std::make_unique<Impl>();
    Impl& impl = *self->impl_;
    impl.callback = std::move(callback);
    impl.accepting = std::move(accepting);

    std::string failure;
    impl.bus = single_instance_bus(failure);
    if (impl.bus == nullptr) return failed(failure);

    GError* error = nullptr;
    impl.node = g_dbus_node_info_new_for_xml(interface_xml(self->bus_name_), &error);
    if (impl.node == nullptr) return failed(take_error(error));
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* impl = static_cast<Impl*>(data);
            if (g_strcmp0(method, "Forward") != 0) {
                g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "unknown");
                return;
            }
            if (impl->accepting && !impl->accepting()) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "the running instance is ending");
                return;
            }
            GVariantIter* iter = nullptr;
            const gchar* cwd = nullptr;
            g_variant_get(params, "(as&s)", &iter, &cwd);
            std::vector<std::string> list;
            const gchar* a = nullptr;
            while (g_variant_iter_next(iter, "&s", &a)) list.emplace_back(a);
            g_variant_iter_free(iter);
            const std::string dir = cwd != nullptr ? cwd : "";
            g_dbus_method_invocation_return_value(invocation, nullptr);
            if (impl->callback) impl->callback(list, dir);
        },
        nullptr, nullptr, {nullptr}};
    impl.registration = g_dbus_connection_register_object(impl.bus, kPath, impl.node->interfaces[0], &vtable, &impl,
                                                          nullptr, &error);
    if (impl.registration == 0) return failed(take_error(error));

    GVariant* reply = g_dbus_connection_call_sync(
        impl.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", self->bus_name_.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return failed("cannot request " + self->bus_name_ + ": " + take_error(error));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result == 1 || result == 4) {  // primary owner, or already owner
        self->role_ = Role::Primary;
        return self;
    }

    // Another instance runs: hand it this start.
    g_dbus_connection_unregister_object(impl.bus, impl.registration);
    impl.registration = 0;
    if (auto forwarded = forward_to_owner(impl.bus, self->bus_name_, args, cwd); !forwarded) {
        return rerud::base::unexpected(std::move(forwarded.error()));
    }
    self->role_ = Role::Secondary;
    return self;
}

rerud::base::expected<bool, HandOverError> SingleInstance::hand_over(const std::string& identifier,
                                                                           const std::vector<std::string>& args,
                                                                           const std::string& cwd) {
    if (!valid_identifier(identifier)) return failed("invalid application identifier " + identifier);
    const std::string bus_name = identifier + ".SingleInstance";
    std::string failure;
    GDBusConnection* bus = single_instance_bus(failure);
    if (bus == nullptr) return failed(failure);
    GError* error = nullptr;
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", bus_name.c_str()), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    rerud::base::expected<bool, HandOverError> outcome = false;
    if (owned == nullptr) {
        outcome = failed("cannot ask for " + bus_name + ": " + take_error(error));
    } else {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        if (has_owner) {
            auto forwarded = forward_to_owner(bus, bus_name, args, cwd);
            if (forwarded) {
                outcome = true;
            } else if (forwarded.error().running) {
                outcome = rerud::base::unexpected(std::move(forwarded.error()));
            }  // the owner quit since it was found: none runs
        }
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return outcome;
}

}  // namespace rure::webview
