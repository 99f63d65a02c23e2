#include "rure/app/surface/activation_bus.hpp"

#include <dlfcn.h>
#include <pthread.h>

#include <mutex>
#include <thread>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <rerud/base/log.hpp>
#include <rerud/desktop/bus.hpp>
#include <rure/webview/application.hpp>

#include "gerror_text.hpp"
#include "rure/app/surface/activation.hpp"
#include "rure/app/surface/panel_window.hpp"

namespace rure::app::surface::activation::linux {
namespace {

std::shared_ptr<spdlog::logger> bus_log() { return rerud::base::log::get("rure_app::surface::activation::linux"); }

constexpr const char* kActivationXmlInterface =
    "<node><interface name='app.ziduve.rure.Activation'><method name='Activate'>"
    "<arg name='token' type='s' direction='in'/><arg name='args' type='as' direction='in'/>"
    "</method></interface>"
    "<interface name='org.freedesktop.DBus.Introspectable'><method name='Introspect'>"
    "<arg name='xml_data' type='s' direction='out'/></method></interface></node>";

// The standard interfaces every object of the connection answers, as the library lists them.
constexpr const char* kStandardInterfacesXml =
    "<node><interface name='org.freedesktop.DBus.Properties'>"
    "<method name='Get'><arg type='s' name='interface_name' direction='in'/>"
    "<arg type='s' name='property_name' direction='in'/><arg type='v' name='value' direction='out'/></method>"
    "<method name='GetAll'><arg type='s' name='interface_name' direction='in'/>"
    "<arg type='a{sv}' name='properties' direction='out'/></method>"
    "<method name='Set'><arg type='s' name='interface_name' direction='in'/>"
    "<arg type='s' name='property_name' direction='in'/><arg type='v' name='value' direction='in'/></method>"
    "<signal name='PropertiesChanged'><arg type='s' name='interface_name'/>"
    "<arg type='a{sv}' name='changed_properties'/><arg type='as' name='invalidated_properties'/></signal>"
    "</interface>"
    "<interface name='org.freedesktop.DBus.Introspectable'><method name='Introspect'>"
    "<arg type='s' name='xml_data' direction='out'/></method></interface>"
    "<interface name='org.freedesktop.DBus.Peer'><method name='Ping'/><method name='GetMachineId'>"
    "<arg type='s' name='machine_uuid' direction='out'/></method></interface></node>";

// The activation interface's lines at indentation `indent`.
void append_activation_interface(GString* out, guint indent) {
    const std::string l(indent, ' ');
    const std::string lines[] = {
        l + "<interface name=\"app.ziduve.rure.Activation\">",
        l + "  <!--",
        l + "   A second launch with an activation token: present with focus, then run its argv.",
        l + "   -->",
        l + "  <method name=\"Activate\">",
        l + "    <arg name=\"token\" type=\"s\" direction=\"in\"/>",
        l + "    <arg name=\"args\" type=\"as\" direction=\"in\"/>",
        l + "  </method>",
        l + "</interface>",
    };
    for (const std::string& line : lines) {
        g_string_append(out, line.c_str());
        g_string_append_c(out, '\n');
    }
}

// The Unix user of a peer on the bus, or none when the bus does not say.
std::optional<uid_t> peer_user(GDBusConnection* connection, const char* sender) {
    if (sender == nullptr) return std::nullopt;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixUser",
                                                  g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    guint32 uid = 0;
    g_variant_get(reply, "(u)", &uid);
    g_variant_unref(reply);
    return static_cast<uid_t>(uid);
}

struct ActivationSlot {
    std::mutex mutex;
    std::unique_ptr<ActivationEndpoint> endpoint;
};

ActivationSlot& activation_connection() {
    static ActivationSlot slot;
    return slot;
}

}  // namespace

struct ActivationEndpoint::Impl {
    ActivationService service;
    std::shared_ptr<rerud::desktop::BusConnection> bus;
    GDBusNodeInfo* node = nullptr;
    std::vector<guint> registrations;

    void activate(GDBusConnection* connection, GDBusMethodInvocation* invocation, GVariant* params) {
        const char* sender = g_dbus_method_invocation_get_sender(invocation);
        const auto user = peer_user(connection, sender);
        if (!user || *user != service.user) {
            bus_log()->warn("activation: refused Activate from {} (not our user)", sender != nullptr ? sender : "?");
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "Activate is served to the same user only");
            return;
        }
        const gchar* token = nullptr;
        GVariantIter* iter = nullptr;
        g_variant_get(params, "(&sas)", &token, &iter);
        std::vector<std::string> argv;
        const gchar* arg = nullptr;
        while (g_variant_iter_next(iter, "&s", &arg)) argv.emplace_back(arg);
        g_variant_iter_free(iter);
        bus_log()->info("activation: second instance with a token ({} argument(s))",
                        argv.empty() ? 0 : argv.size() - 1);
        if (service.accepting && !service.accepting()) {
            // The quit has begun: what the start asks would be dropped in it.
            bus_log()->warn("activation: refused Activate (the running instance is ending)");
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "the running instance is ending");
            return;
        }
        validate_token(token != nullptr ? token : "");
        if (service.post && service.on_activate) {
            auto on_activate = service.on_activate;
            if (!service.post([on_activate, argv = std::move(argv)] { on_activate(argv); })) {
                // The event loop is gone (Rure is quitting): nothing would carry the start out.
                bus_log()->warn("activation: refused Activate (the event loop has ended)");
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "Rure is quitting");
                return;
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
};

ActivationEndpoint::ActivationEndpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ActivationEndpoint::~ActivationEndpoint() {
    if (!impl_) return;
    if (impl_->bus) {
        Impl* impl = impl_.get();
        impl_->bus->run([impl] {
            for (guint id : impl->registrations) g_dbus_connection_unregister_object(impl->bus->get(), id);
        });
        impl_->bus.reset();
    }
    if (impl_->node != nullptr) g_dbus_node_info_unref(impl_->node);
}

std::string introspection_xml() {
    GString* out = g_string_new(
        "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
        "                      \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n");
    GDBusNodeInfo* standard = g_dbus_node_info_new_for_xml(kStandardInterfacesXml, nullptr);
    for (GDBusInterfaceInfo** i = standard->interfaces; i != nullptr && *i != nullptr; ++i) {
        g_dbus_interface_info_generate_xml(*i, 2, out);
    }
    g_dbus_node_info_unref(standard);
    append_activation_interface(out, 2);
    g_string_append(out, "</node>\n");
    gchar* text = g_string_free(out, FALSE);
    std::string xml(text);
    g_free(text);
    return xml;
}

rerud::base::expected<std::unique_ptr<ActivationEndpoint>, std::string> ActivationEndpoint::open(
    ActivationService service) {
    auto impl = std::make_unique<Impl>();
    impl->service = std::move(service);
    GError* error = nullptr;
    impl->node = g_dbus_node_info_new_for_xml(kActivationXmlInterface, &error);
    if (impl->node == nullptr) return rerud::base::unexpected(gerror_text(error));
    auto bus = rerud::desktop::BusConnection::open_session("rure-activ-bus", std::chrono::seconds(5));
    if (!bus) return rerud::base::unexpected(bus.error().text());
    impl->bus = std::move(*bus);

    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection* connection, const gchar*, const gchar*, const gchar* interface, const gchar* method,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<Impl*>(data);
            if (g_strcmp0(interface, "org.freedesktop.DBus.Introspectable") == 0 &&
                g_strcmp0(method, "Introspect") == 0) {
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(s)", introspection_xml().c_str()));
            } else if (g_strcmp0(method, "Activate") == 0) {
                self->activate(connection, invocation, params);
            } else {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                                           "unknown method");
            }
        },
        nullptr, nullptr, {nullptr}};
    std::string failure;
    Impl* raw = impl.get();
    impl->bus->run([&] {
        for (GDBusInterfaceInfo** i = raw->node->interfaces; *i != nullptr; ++i) {
            GError* e = nullptr;
            const guint id =
                g_dbus_connection_register_object(raw->bus->get(), kActivationPath, *i, &vtable, raw, nullptr, &e);
            if (id == 0) {
                failure = gerror_text(e);
                return;
            }
            raw->registrations.push_back(id);
        }
    });
    std::unique_ptr<ActivationEndpoint> endpoint(new ActivationEndpoint(std::move(impl)));
    if (!failure.empty()) return rerud::base::unexpected(failure);

    GVariant* reply = g_dbus_connection_call_sync(
        raw->bus->get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", kActivationBusName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return rerud::base::unexpected(gerror_text(error));
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    if (result != 1 && result != 4) {  // neither primary owner nor owner already
        return rerud::base::unexpected(std::string("the name ") + kActivationBusName + " is taken");
    }
    return endpoint;
}

void serve(ActivationService service) {
    auto endpoint = ActivationEndpoint::open(std::move(service));
    if (!endpoint) {
        bus_log()->warn("activation service not available ({}) — relaunch tokens are not forwarded", endpoint.error());
        return;
    }
    bus_log()->info("activation service {} ready", kActivationBusName);
    ActivationSlot& slot = activation_connection();
    const std::lock_guard lock(slot.mutex);
    if (!slot.endpoint) slot.endpoint = std::move(*endpoint);
}

void spawn_service(ActivationService service) {
    try {
        std::thread([service = std::move(service)]() mutable {
            pthread_setname_np(pthread_self(), "rure-activation");
            serve(std::move(service));
        }).detach();
    } catch (const std::system_error& e) {
        bus_log()->warn("activation service thread: {}", e.what());
    }
}

void apply_token_to(GtkWidget* panel_window, const std::string& token, bool wayland) {
    if (wayland) {
        GdkDisplay* display = gdk_display_get_default();
        if (display != nullptr && token.find('\0') == std::string::npos) {
            using SetStartupId = void (*)(GdkDisplay*, const char*);
            void* self = dlopen(nullptr, RTLD_LAZY);
            dlerror();
            void* symbol = self != nullptr ? dlsym(self, "gdk_wayland_display_set_startup_notification_id") : nullptr;
            if (symbol != nullptr) {
                reinterpret_cast<SetStartupId>(symbol)(display, token.c_str());
            } else {
                const char* why = dlerror();
                bus_log()->debug("activation: GDK without the Wayland startup-id API: {}",
                                 why != nullptr ? why : "symbol not found");
            }
            if (self != nullptr) dlclose(self);
        }
    } else if (panel_window != nullptr) {
        if (!GTK_IS_WINDOW(panel_window)) {
            bus_log()->debug("activation: no GTK window: {}", "the panel is not a toplevel window");
        } else {
            gtk_window_set_startup_id(GTK_WINDOW(panel_window), token.c_str());
        }
    }
    bus_log()->debug("activation token applied ({})", wayland ? "xdg-activation" : "startup id");
}

void apply_token(webview::Application& app, const std::string& token, bool wayland) {
    GtkWidget* panel = nullptr;
    if (!wayland) {
        if (webview::Window* w = app.window(kPanelWindowLabel)) panel = w->gtk_window();
    }
    apply_token_to(panel, token, wayland);
}

}  // namespace rure::app::surface::activation::linux
