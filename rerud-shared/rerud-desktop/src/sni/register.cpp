// Serving the item and its menu, taking the bus name and registering with the watcher.
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "dbusmenu/service.hpp"
#include "detail/gdbus.hpp"
#include "detail/served.hpp"
#include "rerud/desktop/sni.hpp"
#include "sni/service.hpp"
#include "sni/watcher.hpp"

namespace rerud::desktop::sni {
namespace {

std::atomic<std::uint32_t> attempt_counter{0};

int remaining(std::chrono::steady_clock::time_point deadline) {
    return desktop::detail::timeout_ms(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

}  // namespace

namespace detail {

std::optional<SniError> register_at_watcher(GDBusConnection* connection, const std::string& service, int timeout,
                                            GCancellable* cancellable) {
    auto reply = desktop::detail::call(
        connection, {kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem"},
        g_variant_new("(@s)", desktop::detail::string_variant(service)), timeout, cancellable);
    if (reply) return std::nullopt;
    const BusError& e = reply.error();
    if (!e.is_reply()) return SniError::dbus(e);
    if (is_absence_error_name(e.name)) return SniError::no_watcher();
    return SniError::refused(e.text());
}

}  // namespace detail

std::string next_bus_name() {
    const std::uint32_t n = attempt_counter.fetch_add(1) + 1;
    return fmt::format("org.kde.StatusNotifierItem-{}-{}", static_cast<unsigned>(::getpid()), n);
}

base::expected<SniHandle, SniError> register_with_watcher(std::shared_ptr<BusConnection> connection,
                                                          SniItemContent content, EventCallback callback,
                                                          std::optional<std::vector<dbusmenu::TrayMenuItem>> menu,
                                                          std::chrono::steady_clock::time_point deadline,
                                                          RegisterOptions options) {
    SniHandle handle;
    handle.connection = connection;
    handle.item = std::make_shared<SniItem>(std::move(content), std::move(callback));
    desktop::detail::guard_properties(*connection);

    // Whatever fails from here on leaves the bus through the handle's withdrawal.
    if (menu) {
        std::weak_ptr<SniItem> item = handle.item;
        auto state = dbusmenu::MenuState::create(*menu, [item](dbusmenu::MenuEvent event) {
            if (auto i = item.lock()) i->emit(std::move(event));
        });
        auto served = dbusmenu::detail::serve_menu(*connection, kMenuPath, state);
        if (!served) return base::unexpected(SniError::dbus(served.error()));
        handle.menu = SniHandle::MenuPart{kMenuPath, std::move(state)};
        handle.menu_registration = served->menu;
        handle.menu_introspection = served->introspection;
        handle.item->set_menu_path(kMenuPath);
    }
    auto served = detail::serve_item(*connection, handle.item);
    if (!served) return base::unexpected(SniError::dbus(served.error()));
    handle.item_registration = *served;

    const std::string name = next_bus_name();
    if (name.size() > 255 || !g_dbus_is_name(name.c_str()) || g_dbus_is_unique_name(name.c_str()))
        return base::unexpected(SniError::dbus("invalid bus name " + name));
    auto requested = desktop::detail::call(connection->get(), desktop::detail::bus_daemon("RequestName"),
                                           g_variant_new("(su)", name.c_str(), 4u), remaining(deadline));
    if (requested) requested = desktop::detail::expect_type(std::move(*requested), "(u)");
    if (!requested) return base::unexpected(SniError::dbus(requested.error()));
    guint32 answer = 0;
    g_variant_get(requested->get(), "(u)", &answer);
    if (answer != 1 && answer != 4) return base::unexpected(SniError::name_taken(name));
    handle.bus_name = name;

    const std::string service = handle.bus_name.value_or(kItemPath);
    auto watch = detail::watch_owner(connection);
    if (auto error = detail::register_at_watcher(connection->get(), service, remaining(deadline))) {
        withdraw(std::move(handle));
        return base::unexpected(std::move(*error));
    }

    auto owner = desktop::detail::call(connection->get(), desktop::detail::bus_daemon("GetNameOwner"),
                                       g_variant_new("(s)", kWatcherName), remaining(deadline));
    if (owner) owner = desktop::detail::expect_type(std::move(*owner), "(s)");
    if (owner) {
        const gchar* unique = nullptr;
        g_variant_get(owner->get(), "(&s)", &unique);
        handle.item->emit(WatcherRegistered{unique});
    }

    detail::keeper_thread(handle, options, std::move(watch));
    return handle;
}

base::expected<SniHandle, SniError> register_blocking(SniItemContent content, EventCallback callback,
                                                      std::optional<std::vector<dbusmenu::TrayMenuItem>> menu,
                                                      RegisterOptions options) {
    const auto deadline = std::chrono::steady_clock::now() + options.limit;
    auto connection = BusConnection::open_session("sni-bus", options.limit);
    if (!connection) return base::unexpected(SniError::dbus(connection.error()));
    return register_with_watcher(std::move(*connection), std::move(content), std::move(callback), std::move(menu),
                                 deadline, options);
}

}  // namespace rerud::desktop::sni
