// Updating a registered item and taking it off the bus.
#include "detail/gdbus.hpp"
#include "rerud/desktop/sni.hpp"

namespace rerud::desktop::sni {
namespace {

// ReleaseName is not waited for longer than this: the app's exit teardown waits for the whole
// withdrawal at most a second.
constexpr int kReleaseTimeoutMs = 500;

bool releasable(const std::string& name) {
    return name.size() <= 255 && g_dbus_is_name(name.c_str()) && !g_dbus_is_unique_name(name.c_str());
}

void release(SniHandle& handle) {
    if (handle.stop) {
        handle.stop->set();
        handle.stop.reset();
    }
    if (handle.connection) {
        GDBusConnection* connection = handle.connection->get();
        if (handle.item_registration != 0) g_dbus_connection_unregister_object(connection, handle.item_registration);
        for (const unsigned id : {handle.menu_registration, handle.menu_introspection})
            if (id != 0) g_dbus_connection_unregister_object(connection, id);
        if (handle.bus_name && releasable(*handle.bus_name)) {
            (void)desktop::detail::call(connection, desktop::detail::bus_daemon("ReleaseName"),
                                        g_variant_new("(s)", handle.bus_name->c_str()), kReleaseTimeoutMs);
        }
    }
    handle.item_registration = 0;
    handle.menu_registration = 0;
    handle.menu_introspection = 0;
    handle.menu.reset();
    handle.bus_name.reset();
    handle.item.reset();
    handle.connection.reset();
}

}  // namespace

SniHandle& SniHandle::operator=(SniHandle&& other) noexcept {
    if (this != &other) {
        release(*this);
        menu = std::move(other.menu);
        bus_name = std::move(other.bus_name);
        connection = std::move(other.connection);
        item = std::move(other.item);
        stop = std::move(other.stop);
        item_registration = std::exchange(other.item_registration, 0);
        menu_registration = std::exchange(other.menu_registration, 0);
        menu_introspection = std::exchange(other.menu_introspection, 0);
    }
    return *this;
}

SniHandle::~SniHandle() { release(*this); }

void withdraw(SniHandle handle) { release(handle); }

base::expected<std::vector<SniChange>, BusError> update_item(const SniHandle& handle, SniItemContent content) {
    if (!handle.item) return std::vector<SniChange>{};
    ContentDiff d = handle.item->replace(std::move(content));
    if (d.changes.empty() && d.names.empty()) return std::vector<SniChange>{};
    GDBusConnection* connection = handle.connection ? handle.connection->get() : nullptr;
    for (const auto& change : d.changes) {
        GVariant* parameters = nullptr;
        switch (change.kind) {
            case SniChange::Kind::NewIconThemePath:
            case SniChange::Kind::NewStatus:
                parameters = g_variant_new("(@s)", desktop::detail::string_variant(change.first));
                break;
            case SniChange::Kind::XAyatanaNewLabel:
                parameters = g_variant_new("(@s@s)", desktop::detail::string_variant(change.first),
                                           desktop::detail::string_variant(change.second));
                break;
            default: break;
        }
        RERUD_TRY(desktop::detail::emit(connection, kItemPath, kItemInterface,
                                        std::string(signal_name(change.kind)).c_str(), parameters));
    }
    if (!d.names.empty()) {
        GVariantBuilder names;
        g_variant_builder_init(&names, G_VARIANT_TYPE_STRING_ARRAY);
        for (const auto& name : d.names) g_variant_builder_add(&names, "s", name.c_str());
        RERUD_TRY(desktop::detail::emit(connection, kItemPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                        g_variant_new("(s@a{sv}@as)", kItemInterface,
                                                      g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0),
                                                      g_variant_builder_end(&names))));
    }
    return std::move(d.changes);
}

}  // namespace rerud::desktop::sni
