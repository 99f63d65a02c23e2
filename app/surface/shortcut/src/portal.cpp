#include "rure/app/surface/shortcut/portal.hpp"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include <rerud/base/debug_text.hpp>
#include <rerud/base/log.hpp>
#include <rure/core/text.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/text.hpp>

#include "main_thread.hpp"
#include "rure/app/surface/shortcut/accelerator.hpp"
#include "rure/app/surface/shortcut/plugin.hpp"

namespace rure::app::surface::shortcut {
namespace {

std::shared_ptr<spdlog::logger> route_log() { return rerud::base::log::get("rure_app::surface"); }
std::shared_ptr<spdlog::logger> dialog_log() { return rerud::base::log::get("rure_app::surface::shortcut::portal"); }

// The one bound client and the activation stream its task reads. Held for a whole binding.
struct PortalSlot {
    std::timed_mutex lock;
    std::optional<gs::GlobalShortcuts> client;
    std::shared_ptr<gs::ActivationStream> activations;
    std::atomic<std::uint64_t> binds{0};  // bindings begun, counted under the lock
    // Sessions the portal closed in a row and that were bound again, with no key press between,
    // no binding of anyone else and none of them living to the healthy age.
    std::atomic<unsigned> closings{0};
    std::chrono::steady_clock::time_point bound_at;  // of the bound client, under the lock
};

// How often in a row a session the portal closed is bound again before the toggle is left unbound.
constexpr unsigned kClosedSessionRebinds = 3;

PortalSlot& portal_slot() {
    static PortalSlot slot;
    return slot;
}

// The follower of the desktop's rebinding: the session it follows and its stream.
struct ShortcutsFollower {
    std::string session;
    std::shared_ptr<gs::ShortcutsChangedStream> stream;
    std::shared_ptr<std::atomic<bool>> finished;
};

std::mutex g_follower_mutex;
std::optional<ShortcutsFollower> g_follower;

// Blank after trimming Unicode white space (a no-break space alone asks for no shortcut).
bool route_blank(std::string_view text) { return ::rure::core::text::trim(text).empty(); }

std::string route_app_id(const Surface& surface) {
    if (!surface.app_identifier().empty()) return surface.app_identifier();
    return std::string(kDefaultAppId);
}

// Takes the bound client out of the slot (the caller holds its lock), stops its activation
// task and closes its session.
void route_release_bound(PortalSlot& slot) {
    if (slot.activations) slot.activations->stop();
    slot.activations.reset();
    if (slot.client) slot.client->close_session();
    slot.client.reset();
}

void route_spawn_activations(Surface& surface, std::shared_ptr<gs::ActivationStream> stream) {
    auto shared = surface.shared_from_this();
    auto spawned = runtime::spawn_detached("rure-shortcut-keys", [shared, stream] {
        portal::forward_activations(*shared, *stream);
    });
    if (!spawned) route_log()->warn("portal activations: {}", spawned.error());
}

// Who asks for a binding: a caller (start-up, a new accelerator), the end of a session the
// portal closed, or the wait for a portal that went away.
enum class BindOrigin : std::uint8_t { Caller, SessionClosed, PortalBack };

// `gone_at`: the binding failed because the portal left the bus while it waited; the count of
// bindings begun up to this one. `seen`, when given: a binding begun after the first `*seen`
// outdates this one, which then binds nothing and answers none; else it becomes the count up to
// this one.
std::optional<HotkeyOutcome> route_portal(Surface& surface, const std::string& trigger, BindOrigin origin,
                                          std::uint64_t* seen, std::optional<std::uint64_t>& gone_at) {
    using Status = ipc::HotkeyStatus;
    PortalSlot& slot = portal_slot();
    const std::unique_lock held(slot.lock);
    if (seen != nullptr && slot.binds.load() != *seen) return std::nullopt;
    slot.binds.fetch_add(1);
    if (seen != nullptr) *seen = slot.binds.load();
    if (origin != BindOrigin::SessionClosed) slot.closings.store(0);
    route_release_bound(slot);
    if (route_blank(trigger)) return new_hotkey_state(trigger, Status::disabled, ShortcutNote::nothing());

    const std::string language = text::ui_language(surface.snapshot()->settings);
    gs::ShortcutSpec spec;
    spec.id = std::string(kToggleShortcutId);
    spec.description = text::format(language, "tray.open", {});
    spec.preferred_trigger = portal::to_trigger(trigger);
    auto bound = gs::GlobalShortcuts::bind(route_app_id(surface), spec);
    if (!bound) {
        const GlobalShortcutsError& error = bound.error();
        if (error.kind == GlobalShortcutsError::Kind::Unavailable)
            return new_hotkey_state(trigger, Status::unavailable, ShortcutNote::literal(toggle_command()));
        if (error.kind == GlobalShortcutsError::Kind::Cancelled) {
            route_log()->info("GlobalShortcuts portal: cancelled in the system dialog");
            return new_hotkey_state(trigger, Status::rejected,
                                    ShortcutNote::reason("settings.general.shortcut.reason.portalCancelled"));
        }
        route_log()->warn("GlobalShortcuts portal: {}", error.text());
        if (error.portal_gone()) gone_at = slot.binds.load();
        return new_hotkey_state(trigger, Status::unavailable,
                                ShortcutNote::reason("settings.general.shortcut.reason.portalError"));
    }
    auto stream = bound->client.activations();
    if (stream) {
        slot.activations = std::make_shared<gs::ActivationStream>(std::move(*stream));
        route_spawn_activations(surface, slot.activations);
    } else {
        route_log()->warn("portal activations: {}", stream.error().text());
    }
    slot.client.emplace(std::move(bound->client));
    slot.bound_at = std::chrono::steady_clock::now();
    return new_hotkey_state(trigger, Status::activePortal,
                            bound->trigger_description ? ShortcutNote::literal(*bound->trigger_description)
                                                       : ShortcutNote::nothing());
}

// Tells when the desktop portal's name has an owner again.
class PortalReturn {
public:
    explicit PortalReturn(std::shared_ptr<rerud::desktop::BusConnection> bus) : bus_(std::move(bus)) {
        bus_->subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                        gs::kPortalName, [this](const char*, const char*, GVariant* parameters) {
                            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sss)"))) return;
                            const gchar* now = nullptr;
                            g_variant_get_child(parameters, 2, "&s", &now);
                            if (now == nullptr || *now == '\0') return;
                            const std::lock_guard lock(mutex_);
                            ++appearances_;
                            cv_.notify_all();
                        });
    }
    ~PortalReturn() { bus_.reset(); }
    std::uint64_t appearances() {
        const std::lock_guard lock(mutex_);
        return appearances_;
    }
    // Whether the portal appeared after `seen` appearances; gives up after `limit`.
    bool wait_past(std::uint64_t seen, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return appearances_ > seen; });
    }

private:
    std::shared_ptr<rerud::desktop::BusConnection> bus_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::uint64_t appearances_ = 0;
};

std::optional<HotkeyOutcome> route_apply(Surface& surface, std::string_view accelerator, BindOrigin origin,
                                         std::uint64_t* seen = nullptr, bool* gone = nullptr);

// How often a wait for the portal's return looks whether another binding made it needless.
constexpr std::chrono::seconds kBackRecheck{30};

// The portal went away, and with it any session of the toggle: bind it again, at once (the bus
// starts a portal that it can activate) and, when no portal answers, each time one takes the name
// again. A binding made by anyone else after the first `seen` bindings ends this.
void route_bind_when_back(Surface& surface, std::uint64_t seen) {
    PortalSlot& slot = portal_slot();
    auto bus = rerud::desktop::BusConnection::open_session("rure-portal-back", std::chrono::seconds(5));
    std::optional<PortalReturn> back;
    if (bus) back.emplace(std::move(*bus));
    while (true) {
        const std::uint64_t appeared = back ? back->appearances() : 0;
        if (slot.binds.load() != seen) return;
        bool gone = false;
        const std::optional<HotkeyOutcome> outcome =
            route_apply(surface, surface.hotkey_view().accelerator, BindOrigin::PortalBack, &seen, &gone);
        if (!outcome) return;
        route_log()->info("toggle shortcut: {} {}", status_debug_name(outcome->state.status),
                          surface.hotkey_view().message.value_or(""));
        // A portal that leaves during this binding too is not started again and again.
        if (gone || outcome->state.status != ipc::HotkeyStatus::unavailable || !back) return;
        // Waits for the portal to take the name again; a binding made meanwhile is also seen
        // there, so the slow look at the count only ends a wait that became needless.
        while (!back->wait_past(appeared, kBackRecheck))
            if (slot.binds.load() != seen) return;
    }
}

// The portal went away, and with it the session of the bound toggle.
void route_rebind(Surface& surface, const gs::ActivationStream& stream) {
    PortalSlot& slot = portal_slot();
    std::uint64_t seen = 0;
    {
        const std::lock_guard held(slot.lock);
        if (slot.activations.get() != &stream) return;
        seen = slot.binds.load();
    }
    route_log()->info("GlobalShortcuts portal went away; binding the toggle shortcut again");
    route_bind_when_back(surface, seen);
}

// Registers `accelerator` along the desktop's route and publishes the state. A binding that the
// portal left in the middle of is tried again once a portal is back (unless this binding is
// already such a try); `gone`, when given, tells whether that happened. A portal binding that a
// newer one outdates (`seen`, as for route_portal) does and publishes nothing and answers none.
std::optional<HotkeyOutcome> route_apply(Surface& surface, std::string_view accelerator, BindOrigin origin,
                                         std::uint64_t* seen, bool* gone_out) {
    const std::string trigger = effective_accelerator(accelerator, surface.probe_build());
    HotkeyOutcome outcome;
    std::optional<std::uint64_t> gone_at;
    switch (choose_route(surface.profile())) {
        case Route::Plugin: outcome = register_toggle_shortcut(surface, trigger); break;
        case Route::Portal: {
            auto bound = route_portal(surface, trigger, origin, seen, gone_at);
            if (!bound) return std::nullopt;
            outcome = std::move(*bound);
            break;
        }
        case Route::None:
            outcome = route_blank(trigger)
                          ? new_hotkey_state(trigger, ipc::HotkeyStatus::disabled, ShortcutNote::nothing())
                          : new_hotkey_state(trigger, ipc::HotkeyStatus::unavailable,
                                             ShortcutNote::literal(toggle_command()));
            break;
    }
    publish(surface, outcome);
    if (gone_out != nullptr) *gone_out = gone_at.has_value();
    if (gone_at && origin != BindOrigin::PortalBack) {
        const std::uint64_t seen = *gone_at;
        auto shared = surface.shared_from_this();
        auto spawned = runtime::spawn_detached("rure-portal-back", [shared, seen] {
            route_log()->info("GlobalShortcuts portal went away during the binding; binding the toggle shortcut again");
            route_bind_when_back(*shared, seen);
        });
        if (!spawned) route_log()->warn("toggle shortcut: {}", spawned.error());
    }
    return outcome;
}

// The portal closed the session of the bound toggle while it stayed on the bus (its backend
// restarted, say): nothing reaches the shortcut any more, so bind it again at once. A portal
// that closes every session it gets is not asked again and again: after kClosedSessionRebinds
// of them in a row the toggle is left unbound, and the state says so. A session that lived to
// the healthy age ends such a row.
void route_session_closed(Surface& surface, const gs::ActivationStream& stream) {
    PortalSlot& slot = portal_slot();
    std::uint64_t seen = 0;
    {
        const std::lock_guard held(slot.lock);
        if (slot.activations.get() != &stream) return;
        if (std::chrono::steady_clock::now() - slot.bound_at >= healthy_session_age.load()) slot.closings.store(0);
        if (slot.closings.load() >= kClosedSessionRebinds) {
            route_release_bound(slot);
            route_log()->warn("GlobalShortcuts portal closed the toggle shortcut's session {} times in a row; "
                              "not binding it again",
                              kClosedSessionRebinds + 1);
            // Under the slot's lock, so that no binding made meanwhile is overwritten.
            publish(surface, new_hotkey_state(surface.hotkey_view().accelerator, ipc::HotkeyStatus::unavailable,
                                              ShortcutNote::reason("settings.general.shortcut.reason.portalError")));
            return;
        }
        slot.closings.fetch_add(1);
        seen = slot.binds.load();
    }
    route_log()->info("GlobalShortcuts portal closed the session of the toggle shortcut; binding it again");
    // A binding made meanwhile (a new accelerator from the settings) stands.
    const std::optional<HotkeyOutcome> outcome =
        route_apply(surface, surface.hotkey_view().accelerator, BindOrigin::SessionClosed, &seen);
    if (!outcome) return;
    route_log()->info("toggle shortcut: {} {}", status_debug_name(outcome->state.status),
                      surface.hotkey_view().message.value_or(""));
}

}  // namespace

Route choose_route(const SurfaceProfile& profile) {
    if (profile.session == ipc::SessionKind::x11 && !profile.wayland_compositor) return Route::Plugin;
    if ((profile.session == ipc::SessionKind::x11 || profile.session == ipc::SessionKind::wayland) &&
        profile.wayland_compositor && profile.portal)
        return Route::Portal;
    return Route::None;
}

HotkeyOutcome apply_toggle_shortcut(Surface& surface, std::string_view accelerator) {
    // Not outdated by anyone: it is always made.
    return *route_apply(surface, accelerator, BindOrigin::Caller);
}

void start_toggle_shortcut(Surface& surface, std::string accelerator) {
    auto shared = surface.shared_from_this();
    auto spawned = runtime::spawn_detached("rure-shortcut", [shared, accelerator = std::move(accelerator)] {
        const HotkeyOutcome outcome = apply_toggle_shortcut(*shared, accelerator);
        route_log()->info("toggle shortcut: {} {}", status_debug_name(outcome.state.status),
                          shared->hotkey_view().message.value_or(""));
    });
    if (!spawned) route_log()->warn("toggle shortcut: {}", spawned.error());
}

bool portal_idle(std::chrono::milliseconds limit) {
    std::unique_lock held(portal_slot().lock, std::defer_lock);
    return held.try_lock_for(limit);
}

std::optional<std::string> bound_session() {
    PortalSlot& slot = portal_slot();
    const std::lock_guard held(slot.lock);
    return slot.client ? slot.client->session() : std::nullopt;
}

namespace portal {

std::optional<std::optional<std::string>> trigger_description(const std::vector<gs::BoundShortcut>& shortcuts,
                                                              std::string_view id) {
    for (const auto& shortcut : shortcuts) {
        if (shortcut.id != id) continue;
        if (shortcut.trigger_description && !shortcut.trigger_description->empty())
            return std::optional<std::string>(*shortcut.trigger_description);
        return std::optional<std::string>();
    }
    return std::nullopt;
}

std::optional<std::string> new_activation_token() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || std::string_view(G_OBJECT_TYPE_NAME(display)) != "GdkWaylandDisplay") return std::nullopt;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    GAppInfo* info = g_app_info_create_from_commandline("true", "rure", G_APP_INFO_CREATE_NONE, nullptr);
    std::optional<std::string> token;
    if (info != nullptr) {
        if (char* id = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr)) {
            if (*id != '\0') token = id;
            g_free(id);
        }
        g_object_unref(info);
    }
    g_object_unref(context);
    return token;
}

void forward_activations(Surface& surface, gs::ActivationStream& stream) {
    while (const auto id = stream.wait()) {
        if (*id != kToggleShortcutId) continue;
        portal_slot().closings.store(0);  // the session worked
        panel::dispatch(surface, panel_input::Toggle{OpenReason::hotkey});
    }
    if (stream.portal_left()) route_rebind(surface, stream);
    else if (stream.session_closed()) route_session_closed(surface, stream);
}

std::string ConfigureError::text() const {
    switch (kind) {
        case Kind::Busy: return "a GlobalShortcuts registration is still running";
        case Kind::NotBound: return "no GlobalShortcuts session is bound";
        case Kind::Portal: break;
    }
    return portal ? portal->text() : std::string();
}

rerud::base::expected<void, ConfigureError> configure(Surface& surface) {
    const std::optional<std::string> token = detail::on_main_and_wait<std::optional<std::string>>(
        surface, [] { return new_activation_token(); }, std::nullopt, kConfigureTokenLimit);
    PortalSlot& slot = portal_slot();
    std::unique_lock held(slot.lock, std::defer_lock);
    if (!held.try_lock_for(kConfigureSlotLimit)) return rerud::base::unexpected(ConfigureError{ConfigureError::Kind::Busy, {}});
    if (!slot.client || !slot.client->session())
        return rerud::base::unexpected(ConfigureError{ConfigureError::Kind::NotBound, {}});
    const std::string session = *slot.client->session();
    auto opened = slot.client->configure_shortcuts(token);
    if (opened) {
        dialog_log()->info("GlobalShortcuts: ConfigureShortcuts on {} (activation token: {})", session,
                           token && !token->empty() ? "yes" : "no");
        bool following = false;
        {
            const std::lock_guard lock(g_follower_mutex);
            following = g_follower && g_follower->session == session && !g_follower->finished->load();
        }
        if (!following) {
            auto changes = slot.client->shortcuts_changed();
            if (!changes) {
                dialog_log()->warn("GlobalShortcuts: ShortcutsChanged not followed: {}", changes.error().text());
            } else {
                auto stream = std::make_shared<gs::ShortcutsChangedStream>(std::move(*changes));
                auto finished = std::make_shared<std::atomic<bool>>(false);
                auto shared = surface.shared_from_this();
                auto spawned = runtime::spawn_detached("rure-shortcut-changes", [shared, stream, finished, session] {
                    follow_shortcuts_changed(*shared, *stream, session);
                    finished->store(true);
                });
                if (!spawned) {
                    dialog_log()->warn("GlobalShortcuts: ShortcutsChanged not followed: {}", spawned.error());
                } else {
                    std::optional<ShortcutsFollower> previous;
                    {
                        const std::lock_guard lock(g_follower_mutex);
                        previous = std::exchange(g_follower, ShortcutsFollower{session, stream, finished});
                    }
                    if (previous) previous->stream->stop();
                }
            }
        }
    }
    held.unlock();
    if (opened) return {};
    if (opened.error().kind == GlobalShortcutsError::Kind::UnsupportedCall) {
        global_shortcuts_version.store(opened.error().code);
        surface.host()->request_snapshot();
    }
    return rerud::base::unexpected(ConfigureError{ConfigureError::Kind::Portal, opened.error()});
}

void follow_shortcuts_changed(Surface& surface, gs::ShortcutsChangedStream& stream, const std::string& session) {
    while (const auto shortcuts = stream.wait()) {
        if (stream.session() != session) continue;
        const auto described = trigger_description(*shortcuts, kToggleShortcutId);
        if (!described) continue;
        dialog_log()->info("toggle shortcut rebound by the desktop: {}",
                           *described ? "Some(" + ::rerud::base::debug_quoted(**described) + ")" : std::string("None"));
        const ShortcutNote note = *described ? ShortcutNote::literal(**described) : ShortcutNote::nothing();
        const bool replaced = surface.update_hotkey([&](const ipc::HotkeyState& now) -> std::optional<ipc::HotkeyState> {
            if (now.status != ipc::HotkeyStatus::activePortal) return std::nullopt;
            ipc::HotkeyState next = new_hotkey_state(now.accelerator, ipc::HotkeyStatus::activePortal, note).state;
            if (*described) next.message = **described;
            return next;
        });
        if (replaced) surface.host()->request_snapshot();
    }
}

std::optional<std::string> followed_session() {
    const std::lock_guard lock(g_follower_mutex);
    if (!g_follower) return std::nullopt;
    return g_follower->session;
}

}  // namespace portal
}  // namespace rure::app::surface::shortcut
