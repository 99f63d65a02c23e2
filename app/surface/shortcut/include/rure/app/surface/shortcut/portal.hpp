// The toggle shortcut on a desktop: the route the desktop allows (the program's own X11 grab,
// the GlobalShortcuts portal, or neither, when the user binds the toggle command in the
// desktop's settings), the one portal session that carries the toggle and the task that turns
// its activations into panel toggles, the start-up registration, the desktop's own
// configuration dialog and the rebinding it reports.
//
// The portal slot is one lock around the bound client, held for a whole binding (which may
// wait for a system dialog); a binding replaces the client, closes its session and stops its
// activation task. Log targets: rure_app::surface (start-up and bindings) and
// rure_app::surface::shortcut::portal (dialog and rebinding).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/desktop/global_shortcuts.hpp>
#include <rure/app/surface/profile.hpp>
#include <rure/app/surface/surface.hpp>

#include "rure/app/surface/shortcut/hotkey.hpp"

namespace rure::app::surface::shortcut {

namespace gs = ::rerud::desktop::global_shortcuts;
using GlobalShortcutsError = ::rerud::desktop::GlobalShortcutsError;

// The portal shortcut's id; the only one that acts.
inline constexpr std::string_view kToggleShortcutId = "toggle-panel";
// The application id when the surface has no application of its own (tests).
inline constexpr std::string_view kDefaultAppId = "app.ziduve.rure";

enum class Route : std::uint8_t { Plugin, Portal, None };
// X11 without a Wayland compositor: the plugin; a Wayland compositor with the portal: the
// portal; anything else: none.
Route choose_route(const SurfaceProfile& profile);

// Registers `accelerator` (a probe build asks for Ctrl+Alt+Super+T instead of Ctrl+Super+T)
// along the desktop's route, stores the state in the surface and asks for a snapshot. Blocks
// for the whole binding; never on the event loop's thread. When the portal leaves the bus during
// the binding, the toggle is bound again, in the background, once a portal is back.
HotkeyOutcome apply_toggle_shortcut(Surface& surface, std::string_view accelerator);

// The start-up registration on a thread of its own ("rure-shortcut"); logs
// "toggle shortcut: {status} {message}" when done.
void start_toggle_shortcut(Surface& surface, std::string accelerator);

// A session the portal closes after it lived this long was a healthy one (the portal's backend
// restarted at a resume, say): it starts the count of closings in a row afresh. Tests shorten it.
inline std::atomic<std::chrono::milliseconds> healthy_session_age{std::chrono::seconds(60)};

// Waits until no binding holds the portal slot (tests, quit).
bool portal_idle(std::chrono::milliseconds limit);
// The session handle of the bound client, if any.
std::optional<std::string> bound_session();

namespace portal {

// The trigger description of `id` in a portal reply: none without such an entry; else the
// entry's non-empty "trigger_description", or an empty answer.
std::optional<std::optional<std::string>> trigger_description(const std::vector<gs::BoundShortcut>& shortcuts,
                                                              std::string_view id);

// A startup-notification id of the Wayland display for the portal's dialog; none elsewhere.
// Event loop's thread.
std::optional<std::string> new_activation_token();

// Sends each activation of "toggle-panel" in `stream` to the panel as a Toggle; ends with the
// stream (the session closed, or the task stopped for a newer binding). When the portal went
// away, or closed the session itself, the toggle is bound again.
void forward_activations(Surface& surface, gs::ActivationStream& stream);

struct ConfigureError {
    enum class Kind : std::uint8_t { Busy, NotBound, Portal };
    Kind kind = Kind::Portal;
    std::optional<GlobalShortcutsError> portal;

    std::string text() const;
};

// Limits of the dialog's request: the activation token and the portal slot, 2 s each.
inline constexpr std::chrono::seconds kConfigureTokenLimit{2};
inline constexpr std::chrono::seconds kConfigureSlotLimit{2};

// Opens the desktop's configuration dialog for the bound session and follows its
// ShortcutsChanged signals into the toggle's state. A portal below version 2 is remembered
// (the state stops being configurable).
rerud::base::expected<void, ConfigureError> configure(Surface& surface);

// The follower's body: each ShortcutsChanged of `session` naming "toggle-panel" logs the new
// trigger and, while the state is a portal binding, shows it.
void follow_shortcuts_changed(Surface& surface, gs::ShortcutsChangedStream& stream, const std::string& session);

// The session whose ShortcutsChanged are followed now (tests).
std::optional<std::string> followed_session();

}  // namespace portal
}  // namespace rure::app::surface::shortcut
