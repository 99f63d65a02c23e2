// The desktop profile: the session and desktop facts the surface decides by (session kind,
// desktop names, Wayland, AppIndicator library, own tray item allowed, tray host registered,
// compositing, notification actions, GlobalShortcuts portal, tray theme, layer shell), built
// once at start from the environment and four session-bus probes that run at once, each given
// up after about a second (a probe that does not answer in time gives its "no" value).
// Log target: rure_app::surface::profile.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/enums.hpp>

namespace rure::app::surface {

enum class TrayTheme : std::uint8_t { Dark = 0, Light = 1 };
enum class NotifActions : std::uint8_t { No, Yes, Unknown };

std::string_view theme_name(TrayTheme theme);

struct SurfaceProfile {
    ipc::SessionKind session = ipc::SessionKind::unknown;
    std::string desktop;                  // XDG_CURRENT_DESKTOP
    std::optional<std::string> tray_lib;  // the AppIndicator library that loads
    bool wayland_compositor = false;
    bool sni = false;        // the own StatusNotifierItem may be used
    bool tray_host = false;  // a StatusNotifierItem host is registered
    bool tray_missing = false;  // no tray backend could be installed
    bool composited = true;
    bool portal = false;     // the GlobalShortcuts portal answered its version
    TrayTheme theme = TrayTheme::Dark;
    bool layer_shell = false;
    NotifActions notif_actions = NotifActions::Unknown;
    std::uint8_t mode = 1;

    bool operator==(const SurfaceProfile&) const = default;
};

// The GlobalShortcuts portal's version, 0 until known.
inline std::atomic<std::uint32_t> global_shortcuts_version{0};

namespace profile {

// How long one probe may take.
inline constexpr std::chrono::milliseconds kProbeLimit{1000};

// Reads one environment variable; none when unset or not valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// WAYLAND_DISPLAY set and not empty, else XDG_SESSION_TYPE equal to "wayland" (ASCII case ignored).
bool wayland_compositor(const EnvLookup& env);
// None when RURE_NO_APPINDICATOR is set; else the first of the ayatana and the older
// AppIndicator library that loads.
std::optional<std::string> appindicator_library(const EnvLookup& env);
// False only for "appindicator" (trimmed, ASCII case ignored).
bool sni_allowed(const std::optional<std::string>& tray_backend);
// Whether the colon-separated desktop list (as XDG_CURRENT_DESKTOP holds it) names `name`, in
// any ASCII case.
bool desktop_list_names(std::string_view desktops, std::string_view name);
// RURE_TRAY_THEME "dark"/"light" wins; a GNOME or Unity desktop is Dark; else Light for the
// scheme 2 (prefers light) and Dark otherwise.
TrayTheme tray_theme(const std::optional<std::string>& override_text, std::string_view desktop,
                     std::optional<std::uint32_t> scheme);
// The u32 inside any number of nested variants, none for anything else.
std::optional<std::uint32_t> variant_u32(GVariant* value);

// The probes, each on the caller's connection, bounded by `limit`.
std::optional<std::uint32_t> read_colour_scheme(GDBusConnection* bus, std::chrono::milliseconds limit = kProbeLimit);
rerud::base::expected<std::vector<std::string>, std::string> notification_capabilities(
    GDBusConnection* bus, std::chrono::milliseconds limit = kProbeLimit);
bool probe_sni_host(GDBusConnection* bus, std::chrono::milliseconds limit = kProbeLimit);
rerud::base::expected<std::uint32_t, std::string> read_global_shortcuts_version(
    GDBusConnection* bus, std::chrono::milliseconds limit = kProbeLimit);

// The environment checks and the four probes (run at once). Blocking for about a second at
// most; call it off the main thread.
SurfaceProfile build(const EnvLookup& env, std::chrono::milliseconds limit = kProbeLimit);
SurfaceProfile build();
// `build` on a thread of its own ("rure-profile"); `done` runs there with the profile (the
// surface set-up posts the rest of its steps to the main thread from it). Returns at once; when
// no thread can start, `build` and `done` run on the calling thread instead.
void build_in_background(std::function<void(SurfaceProfile)> done);

// Main thread, after the toolkit is initialised: the display's session kind, compositing, and
// the layer shell on Wayland (`layer_shell_available` asks the mini timer's library).
void gdk_facts(SurfaceProfile& profile, const std::function<bool()>& layer_shell_available);

// "surface profile: session=… wayland_compositor=… …" as the set-up logs it.
std::string describe(const SurfaceProfile& profile);

// The theme after a colour-scheme change; logs "tray theme → {}" (target rure_app::surface)
// and returns true when it differs from the profile's.
bool apply_tray_theme(SurfaceProfile& profile, std::optional<std::uint32_t> scheme, const EnvLookup& env);

}  // namespace profile
}  // namespace rure::app::surface
