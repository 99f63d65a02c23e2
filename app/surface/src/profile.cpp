#include "rure/app/surface/profile.hpp"

#include <dlfcn.h>

#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include <gtk/gtk.h>
#include <rerud/base/log.hpp>
#include <rerud/desktop/bus.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/snapshot/facts.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/text.hpp>

namespace rure::app::surface {
namespace {

std::shared_ptr<spdlog::logger> profile_log() { return rerud::base::log::get("rure_app::surface::profile"); }

int profile_timeout_ms(std::chrono::milliseconds limit) {
    return static_cast<int>(std::clamp<long long>(limit.count(), 1, G_MAXINT));
}

// An owned variant reference.
struct ProfileVariant {
    GVariant* v = nullptr;
    ProfileVariant() = default;
    explicit ProfileVariant(GVariant* owned) : v(owned) {}
    ProfileVariant(ProfileVariant&& o) noexcept : v(std::exchange(o.v, nullptr)) {}
    ProfileVariant& operator=(ProfileVariant&&) = delete;
    ~ProfileVariant() {
        if (v != nullptr) g_variant_unref(v);
    }
};

// A method call with a time limit; the reply body of the expected type, or the error's text.
rerud::base::expected<GVariant*, std::string> profile_call(GDBusConnection* bus, const char* destination,
                                                           const char* path, const char* interface, const char* method,
                                                           GVariant* parameters, const char* reply_type,
                                                           std::chrono::milliseconds limit) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters,
                                                  G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  profile_timeout_ms(limit), nullptr, &error);
    if (reply == nullptr) {
        std::string text = error != nullptr ? error->message : "unknown error";
        g_clear_error(&error);
        return rerud::base::unexpected(std::move(text));
    }
    return reply;
}

// The value of a Properties.Get reply, unwrapped once.
std::optional<ProfileVariant> property_value(GDBusConnection* bus, const char* destination, const char* path,
                                             const char* interface, const char* property,
                                             std::chrono::milliseconds limit) {
    auto reply = profile_call(bus, destination, path, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", interface, property), "(v)", limit);
    if (!reply) return std::nullopt;
    const ProfileVariant body{*reply};
    GVariant* value = nullptr;
    g_variant_get(body.v, "(v)", &value);
    return std::optional<ProfileVariant>(std::in_place, value);
}

std::string_view session_name(ipc::SessionKind kind) {
    switch (kind) {
        case ipc::SessionKind::windows: return "Windows";
        case ipc::SessionKind::x11: return "X11";
        case ipc::SessionKind::wayland: return "Wayland";
        case ipc::SessionKind::macos: return "Macos";
        case ipc::SessionKind::unknown: return "Unknown";
    }
    return "Unknown";
}

std::string_view notif_name(NotifActions n) {
    switch (n) {
        case NotifActions::No: return "No";
        case NotifActions::Yes: return "Yes";
        case NotifActions::Unknown: return "Unknown";
    }
    return "Unknown";
}

}  // namespace

std::string_view theme_name(TrayTheme theme) { return theme == TrayTheme::Light ? "Light" : "Dark"; }

namespace profile {

bool wayland_compositor(const EnvLookup& env) {
    if (const auto display = env("WAYLAND_DISPLAY"); display && !display->empty()) return true;
    const auto type = env("XDG_SESSION_TYPE");
    return type && core::text::eq_ascii_ignore_case(*type, "wayland");
}

std::optional<std::string> appindicator_library(const EnvLookup& env) {
    if (env("RURE_NO_APPINDICATOR")) return std::nullopt;
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
        if (void* handle = dlopen(name, RTLD_LAZY)) {
            dlclose(handle);
            return std::string(name);
        }
    }
    return std::nullopt;
}

bool sni_allowed(const std::optional<std::string>& tray_backend) {
    if (!tray_backend) return true;
    return !core::text::eq_ascii_ignore_case(core::text::trim(*tray_backend), "appindicator");
}

bool desktop_list_names(std::string_view desktops, std::string_view name) {
    for (std::size_t start = 0; start <= desktops.size();) {
        const std::size_t colon = std::min(desktops.find(':', start), desktops.size());
        if (core::text::eq_ascii_ignore_case(desktops.substr(start, colon - start), name)) return true;
        start = colon + 1;
    }
    return false;
}

TrayTheme tray_theme(const std::optional<std::string>& override_text, std::string_view desktop,
                     std::optional<std::uint32_t> scheme) {
    if (override_text) {
        const std::string lower = core::text::ascii_lower(*override_text);
        if (lower == "dark") return TrayTheme::Dark;
        if (lower == "light") return TrayTheme::Light;
    }
    if (desktop_list_names(desktop, "gnome") || desktop_list_names(desktop, "unity")) return TrayTheme::Dark;
    return scheme == 2u ? TrayTheme::Light : TrayTheme::Dark;
}

std::optional<std::uint32_t> variant_u32(GVariant* value) {
    GVariant* current = value != nullptr ? g_variant_ref(value) : nullptr;
    while (current != nullptr && g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    std::optional<std::uint32_t> out;
    if (current != nullptr && g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(current);
    if (current != nullptr) g_variant_unref(current);
    return out;
}

std::optional<std::uint32_t> read_colour_scheme(GDBusConnection* bus, std::chrono::milliseconds limit) {
    auto reply = profile_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.Settings", "ReadOne",
                              g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), "(v)", limit);
    if (!reply) return std::nullopt;
    const ProfileVariant body{*reply};
    ProfileVariant value;
    g_variant_get(body.v, "(v)", &value.v);
    return variant_u32(value.v);
}

rerud::base::expected<std::vector<std::string>, std::string> notification_capabilities(
    GDBusConnection* bus, std::chrono::milliseconds limit) {
    auto reply = profile_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                              "org.freedesktop.Notifications", "GetCapabilities", nullptr, "(as)", limit);
    if (!reply) return rerud::base::unexpected(reply.error());
    const ProfileVariant body{*reply};
    std::vector<std::string> out;
    GVariantIter* iter = nullptr;
    g_variant_get(body.v, "(as)", &iter);
    const gchar* cap = nullptr;
    while (g_variant_iter_next(iter, "&s", &cap)) out.emplace_back(cap);
    g_variant_iter_free(iter);
    return out;
}

bool probe_sni_host(GDBusConnection* bus, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto owner = profile_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), "(b)", limit);
    if (!owner) return false;
    const ProfileVariant owner_body{*owner};
    gboolean has_owner = FALSE;
    g_variant_get(owner_body.v, "(b)", &has_owner);
    if (!has_owner) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto value = property_value(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                      "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered", left);
    if (!value || !g_variant_is_of_type(value->v, G_VARIANT_TYPE_BOOLEAN)) return false;
    return g_variant_get_boolean(value->v) != FALSE;
}

rerud::base::expected<std::uint32_t, std::string> read_global_shortcuts_version(GDBusConnection* bus,
                                                                              std::chrono::milliseconds limit) {
    const auto value = property_value(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.GlobalShortcuts", "version", limit);
    if (!value) return rerud::base::unexpected(std::string("the GlobalShortcuts portal did not answer"));
    if (!g_variant_is_of_type(value->v, G_VARIANT_TYPE_UINT32)) {
        return rerud::base::unexpected(std::string("the GlobalShortcuts version is not a u32"));
    }
    return g_variant_get_uint32(value->v);
}

// A probe on a thread of its own; without one (the system's thread limit) it runs when its
// answer is asked for, one after the other, each still bounded.
template <class Probe>
auto probe_at_once(Probe probe) {
    try {
        return std::async(std::launch::async, probe);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, probe);
    }
}

SurfaceProfile build(const EnvLookup& env, std::chrono::milliseconds limit) {
    SurfaceProfile p;
    p.session = snapshot::session_from_environment();
    p.desktop = env("XDG_CURRENT_DESKTOP").value_or("");
    p.wayland_compositor = wayland_compositor(env);
    p.tray_lib = appindicator_library(env);
    p.sni = sni_allowed(env("RURE_TRAY_BACKEND"));
    const auto theme_override = env("RURE_TRAY_THEME");

    auto bus = rerud::desktop::BusConnection::open_session("rure-profile", limit);
    if (!bus) {
        profile_log()->warn("profile: no D-Bus session bus — no tray host, notifications or portal");
        p.theme = tray_theme(theme_override, p.desktop, std::nullopt);
        return p;
    }
    GDBusConnection* connection = (*bus)->get();
    // The four probes at once, each bounded: a silent service costs about `limit`, not four times it.
    auto host = probe_at_once([&] { return probe_sni_host(connection, limit); });
    auto caps = probe_at_once([&] { return notification_capabilities(connection, limit); });
    auto version = probe_at_once([&] { return read_global_shortcuts_version(connection, limit); });
    auto scheme = probe_at_once([&] { return read_colour_scheme(connection, limit); });

    p.tray_host = host.get();
    if (const auto list = caps.get()) {
        p.notif_actions = std::find(list->begin(), list->end(), "actions") != list->end() ? NotifActions::Yes
                                                                                           : NotifActions::No;
    }
    const auto v = version.get();
    p.portal = v.has_value();
    global_shortcuts_version.store(v ? *v : 0, std::memory_order_relaxed);
    p.theme = tray_theme(theme_override, p.desktop, scheme.get());
    return p;
}

SurfaceProfile build() { return build(&core::locale::process_env); }

void build_in_background(std::function<void(SurfaceProfile)> done) {
    auto shared = std::make_shared<std::function<void(SurfaceProfile)>>(std::move(done));
    const auto run = [shared] {
        SurfaceProfile p = build();
        if (*shared) (*shared)(std::move(p));
    };
    if (auto started = runtime::spawn_detached("rure-profile", run); !started) {
        // The set-up waits for `done`: without a thread the probes run here, bounded as ever.
        profile_log()->warn("profile: no thread for the probes ({}); probing on the calling thread", started.error());
        run();
    }
}

void gdk_facts(SurfaceProfile& profile, const std::function<bool()>& layer_shell_available) {
    if (GdkDisplay* display = gdk_display_get_default()) {
        const std::string_view type = G_OBJECT_TYPE_NAME(display);
        if (type.find("Wayland") != std::string_view::npos) {
            profile.session = ipc::SessionKind::wayland;
        } else if (type.find("X11") != std::string_view::npos) {
            profile.session = ipc::SessionKind::x11;
        }
    }
    if (GdkScreen* screen = gdk_screen_get_default()) profile.composited = gdk_screen_is_composited(screen) != FALSE;
    profile.layer_shell =
        profile.session == ipc::SessionKind::wayland && layer_shell_available && layer_shell_available();
}

std::string describe(const SurfaceProfile& p) {
    return fmt::format(
        "surface profile: session={} wayland_compositor={} tray_lib={} sni={} tray_host={} composited={} "
        "notif_actions={} portal={} theme={}",
        session_name(p.session), p.wayland_compositor, p.tray_lib.value_or("none"), p.sni, p.tray_host, p.composited,
        notif_name(p.notif_actions), p.portal, theme_name(p.theme));
}

bool apply_tray_theme(SurfaceProfile& profile, std::optional<std::uint32_t> scheme, const EnvLookup& env) {
    const TrayTheme theme = tray_theme(env("RURE_TRAY_THEME"), profile.desktop, scheme);
    if (theme == profile.theme) return false;
    profile.theme = theme;
    rerud::base::log::get("rure_app::surface")->info("tray theme → {}", theme_name(theme));
    return true;
}

}  // namespace profile
}  // namespace rure::app::surface
