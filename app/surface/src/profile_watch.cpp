#include "rure/app/surface/profile_watch.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#include <rerud/base/log.hpp>
#include <rerud/base/thread_name.hpp>
#include <rerud/desktop/bus.hpp>

namespace rure::app::surface::profile {
namespace {

using rerud::desktop::BusConnection;

constexpr const char* kSniWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kBusDriver = "org.freedesktop.DBus";

std::shared_ptr<spdlog::logger> watch_log() { return rerud::base::log::get("rure_app::surface::profile"); }

// The unique name that owns a well-known name right now, kept current from the bus driver's
// NameOwnerChanged; empty while nobody owns it.
class NameOwner {
public:
    // Subscribes first, then asks, so that no change between the two is lost.
    void follow(BusConnection& bus, const char* name, std::chrono::milliseconds limit,
                std::function<void()> on_change = {}) {
        bus.subscribe(kBusDriver, "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", name,
                      [this, on_change](const char* sender, const char*, GVariant* params) {
                          if (g_strcmp0(sender, kBusDriver) != 0) return;
                          const gchar* changed = nullptr;
                          const gchar* old_owner = nullptr;
                          const gchar* new_owner = nullptr;
                          g_variant_get(params, "(&s&s&s)", &changed, &old_owner, &new_owner);
                          set(new_owner != nullptr ? new_owner : "");
                          if (on_change) on_change();
                      });
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), kBusDriver, "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
            static_cast<int>(limit.count()), nullptr, &error);
        if (reply == nullptr) {
            g_clear_error(&error);
            return;
        }
        const gchar* owner = nullptr;
        g_variant_get(reply, "(&s)", &owner);
        set(owner != nullptr ? owner : "");
        g_variant_unref(reply);
    }

    bool is(const char* sender) const {
        const std::lock_guard lock(mutex_);
        return sender != nullptr && !owner_.empty() && owner_ == sender;
    }

private:
    void set(std::string owner) {
        const std::lock_guard lock(mutex_);
        owner_ = std::move(owner);
    }
    mutable std::mutex mutex_;
    std::string owner_;
};

}  // namespace

struct TrayHostWatcher::Impl {
    std::shared_ptr<BusConnection> bus;
    // The bus's connection, for the looks made on its dispatch thread: the watcher's end lets go
    // of `bus` first and then waits for a look in progress, while this stays open until after it.
    GDBusConnection* connection = nullptr;
    NameOwner owner;
    Changed changed;
    std::chrono::milliseconds limit{};
    std::chrono::milliseconds settle{};
    // 0 unknown (the caller knows nothing yet), 1 not registered, 2 registered.
    std::atomic<std::uint8_t> cell{0};

    // Takes a probe's answer and reports a change of what the caller knows.
    void take(bool registered) {
        const std::uint8_t now = registered ? 2 : 1;
        const std::uint8_t before = cell.exchange(now);
        if (before == now || before == 0) return;
        watch_log()->info("tray host {}", registered ? "appeared" : "vanished");
        if (changed) changed(registered);
    }

    // On the watcher's thread: probe again and report a change.
    void recheck() {
        std::this_thread::sleep_for(settle);
        take(probe_sni_host(connection, limit));
    }
};

TrayHostWatcher::TrayHostWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayHostWatcher::~TrayHostWatcher() {
    if (impl_ && impl_->bus) impl_->bus.reset();
}

bool TrayHostWatcher::registered() const { return impl_->cell.load() == 2; }

rerud::base::expected<std::unique_ptr<TrayHostWatcher>, std::string> TrayHostWatcher::start(
    Changed changed, std::optional<bool> known, std::chrono::milliseconds limit, std::chrono::milliseconds settle) {
    auto bus = BusConnection::open_session("rure-sni-watch", limit);
    if (!bus) return rerud::base::unexpected(bus.error().text());
    auto impl = std::make_shared<Impl>();
    impl->bus = std::move(*bus);
    impl->connection = impl->bus->get();
    impl->changed = std::move(changed);
    impl->limit = limit;
    impl->settle = settle;
    if (known) impl->cell = *known ? 2 : 1;
    // Raw pointers: the subscriptions end with the connection, which the Impl owns. Subscribed
    // before the first probe, so that no host coming or going in between is missed.
    Impl* raw = impl.get();
    impl->owner.follow(*impl->bus, kSniWatcherName, limit, [raw] { raw->recheck(); });
    impl->bus->subscribe(nullptr, kSniWatcherName, nullptr, nullptr, nullptr,
                         [raw](const char* sender, const char*, GVariant*) {
                             if (raw->owner.is(sender)) raw->recheck();
                         });
    impl->take(probe_sni_host(impl->bus->get(), limit));
    return std::unique_ptr<TrayHostWatcher>(new TrayHostWatcher(std::move(impl)));
}

struct ColourSchemeWatcher::Impl {
    std::shared_ptr<BusConnection> bus;
    NameOwner owner;
    Changed changed;
};

ColourSchemeWatcher::ColourSchemeWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ColourSchemeWatcher::~ColourSchemeWatcher() {
    if (impl_ && impl_->bus) impl_->bus.reset();
}

rerud::base::expected<std::unique_ptr<ColourSchemeWatcher>, std::string> ColourSchemeWatcher::start(
    Changed changed, std::chrono::milliseconds limit) {
    auto bus = BusConnection::open_session("rure-theme-watch", limit);
    if (!bus) return rerud::base::unexpected(bus.error().text());
    auto impl = std::make_shared<Impl>();
    impl->bus = std::move(*bus);
    impl->changed = std::move(changed);
    Impl* raw = impl.get();
    impl->owner.follow(*impl->bus, kPortalName, limit);
    impl->bus->subscribe(nullptr, "org.freedesktop.portal.Settings", "SettingChanged", nullptr,
                         "org.freedesktop.appearance", [raw](const char* sender, const char*, GVariant* params) {
                             if (!raw->owner.is(sender)) return;
                             if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
                             const gchar* ns = nullptr;
                             const gchar* key = nullptr;
                             GVariant* value = nullptr;
                             g_variant_get(params, "(&s&sv)", &ns, &key, &value);
                             const bool colour = g_strcmp0(key, "color-scheme") == 0;
                             const auto scheme = variant_u32(value);
                             g_variant_unref(value);
                             if (colour && raw->changed) raw->changed(scheme);
                         });
    return std::unique_ptr<ColourSchemeWatcher>(new ColourSchemeWatcher(std::move(impl)));
}

rerud::base::expected<void, std::string> start_watchers_in_background(bool tray_host,
                                                                      TrayHostWatcher::Changed on_tray_host,
                                                                      ColourSchemeWatcher::Changed on_colour_scheme,
                                                                      std::function<void(Watchers)> started) {
    try {
        std::thread([tray_host, on_tray_host = std::move(on_tray_host), on_colour_scheme = std::move(on_colour_scheme),
                     started = std::move(started)]() mutable {
            (void)rerud::base::name_current_thread("rure-watch-start");
            Watchers watchers{TrayHostWatcher::start(std::move(on_tray_host), tray_host),
                              ColourSchemeWatcher::start(std::move(on_colour_scheme))};
            if (started) started(std::move(watchers));
        }).detach();
    } catch (const std::system_error& e) {
        return rerud::base::unexpected(std::string(e.what()));
    }
    return {};
}

}  // namespace rure::app::surface::profile
