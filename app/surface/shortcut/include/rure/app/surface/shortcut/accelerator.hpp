// The toggle shortcut's accelerator text: any spelling the user types brought into one
// canonical form ("Ctrl+Alt+Shift+Super+Key"), whether it is usable, its portal trigger
// notation ("CTRL+ALT+LOGO+t"), its label for people in the UI language, the reason key of a
// refused registration, and whether it means the default Ctrl+Super+T (which a probe build
// gives up to the installed copy and toggles with Ctrl+Alt+Super+T instead).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/settings.hpp>

namespace rure::app::surface::shortcut {

// The trigger a probe build asks for instead of Ctrl+Super+T.
inline constexpr std::string_view kProbeTrigger = "Ctrl+Alt+Super+T";

// Parts split at "+", trimmed, empty ones dropped; known modifier spellings kept once in the
// order Ctrl, Alt, Shift, Super; the last other part is the key (one character upper-cased,
// a longer key as given). Empty when the text holds no part.
std::string parse_accelerator(std::string_view text);

// At least one modifier and a key.
bool is_valid_accelerator(std::string_view text);

// Exactly the modifiers Ctrl and Super (any alias, case or order) and the key T ("KeyT" too).
bool is_default_toggle(std::string_view text);

// What a probe build registers for `accelerator`: Ctrl+Super+T becomes Ctrl+Alt+Super+T;
// anything else, and every accelerator of a regular build, stays as it is.
std::string effective_accelerator(std::string_view accelerator, bool probe_build);

// A probe build never starts at login, makes no automatic backups and leaves Ctrl+Super+T to
// the installed copy. True when a setting changed; nothing changes unless `apply`.
bool probe_build_settings(core::settings::AppSettings& settings, bool apply);

// The label of one canonical part ("Ctrl", "PageUp", "T", ...) in the UI language.
std::string key_label(std::string_view part, bool mac_style, ipc::HostOs os, std::string_view language);
// The canonical parts' labels joined with "+" (on macOS without a separator).
std::string accelerator_label(std::string_view accelerator, std::string_view language, ipc::HostOs os);
// The UI text "settings.general.shortcut.key.{name}" in the language.
std::string shortcut_key_label(std::string_view language, std::string_view key_name);

namespace portal {
// The portal's trigger notation of a valid accelerator; none for an invalid one.
std::optional<std::string> to_trigger(std::string_view accelerator);
}  // namespace portal

namespace plugin {
// The reason key of a refused registration: the conflict key when the error text says
// "already registered" or "unable to register" (any case), else the failed key.
std::string_view reason_key(std::string_view error_text);
}  // namespace plugin

}  // namespace rure::app::surface::shortcut
