// The toggle shortcut as an X11 key grab of the program's own (the web-view layer's
// global-shortcut plugin, on the event loop's thread): what a new accelerator means for the
// one registered now, a probe of the X server on a connection of its own that tells whether
// another client holds the key, and the registration itself. Registrations follow each other,
// so the accelerator kept as registered is always the one the plugin holds.
// Log target: rure_app::surface::shortcut::plugin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rure/app/surface/surface.hpp>

#include "rure/app/surface/shortcut/hotkey.hpp"

namespace rure::app::surface::shortcut {

namespace plugin {

struct HotkeyChange {
    enum class Kind : std::uint8_t { Unchanged, Disabled, Invalid, Changed };
    Kind kind = Kind::Invalid;
    std::string accelerator;  // Changed: the canonical accelerator to register
    bool operator==(const HotkeyChange&) const = default;
};

// The canonical form of `next` against the accelerator registered now: empty → Disabled;
// not valid or not parsed by the plugin → Invalid; the registered text byte for byte →
// Unchanged; else Changed.
HotkeyChange to_hotkey(const std::optional<std::string>& registered, std::string_view next);

struct GrabProbe {
    enum class Kind : std::uint8_t { Free, Taken, NotMapped, Failed };
    Kind kind = Kind::NotMapped;
    std::string error;  // Failed: "no X server: …" or "X connection failed: …"
    bool operator==(const GrabProbe&) const = default;
};

// The X keysym of a key text: digits, letters (lower case), "F1"…"F24", tab, esc/escape,
// space, enter/return, backspace; "KeyT" and "Digit5" lose their prefix first.
std::optional<std::uint32_t> keysym_for(std::string_view key);
// Shift 0x01, Ctrl 0x04, Alt 0x08, Super 0x40 for the canonical accelerator's modifiers.
std::uint16_t modifier_mask(std::string_view canonical);

// Grabs the key on the root window of a connection of its own (with Lock and NumLock too) and
// releases what it got: Free when every grab succeeded, Taken when the server refused one.
// Blocks on the X server; any thread.
GrabProbe probe_x_server(std::string_view canonical);

// The accelerator the plugin holds for the toggle; none at start.
std::optional<std::string> registered_accelerator();

// Drops the registered accelerator and the plugin's grab of it.
void unregister_toggle_shortcut(Surface& surface);

}  // namespace plugin

// Registers `accelerator` with the plugin (a press toggles the panel) and answers the state:
// active, disabled, rejected (invalid, conflict, failed) or unavailable (no X server). Never
// fails. Blocks (the X server probe, the event loop's answer); not on the event loop's thread
// when the surface has an application.
HotkeyOutcome register_toggle_shortcut(Surface& surface, std::string_view accelerator);

}  // namespace rure::app::surface::shortcut
