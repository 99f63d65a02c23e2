// The toggle shortcut's state as the registration makes it: the accelerator asked for, its
// status and a note (a UI text key, a literal text, or nothing), and how it goes into the
// surface, which hands it out with the key's text in the UI language of the moment.
#pragma once

#include <string>
#include <string_view>

#include <rure/app/ipc/views/shell.hpp>
#include <rure/app/surface/surface.hpp>

namespace rure::app::surface::shortcut {

struct ShortcutNote {
    enum class Kind : std::uint8_t { Nothing, Reason, Text };
    Kind kind = Kind::Nothing;
    std::string text;  // the UI text key (Reason) or the text shown as it is (Text)

    static ShortcutNote nothing() { return {}; }
    static ShortcutNote reason(std::string_view key) { return {Kind::Reason, std::string(key)}; }
    static ShortcutNote literal(std::string text) { return {Kind::Text, std::move(text)}; }
    bool operator==(const ShortcutNote&) const = default;
};

// A state with its note.
struct HotkeyOutcome {
    ipc::HotkeyState state;
    ShortcutNote note;
    bool operator==(const HotkeyOutcome&) const = default;
};

// `accelerator` and `status` as given, the default accelerator, no message, the note's text as
// the trigger for a portal binding with a non-empty literal note, not configurable.
HotkeyOutcome new_hotkey_state(std::string accelerator, ipc::HotkeyStatus status, ShortcutNote note);

// "Active", "ActivePortal", "Rejected", "Unavailable", "Disabled".
std::string_view status_debug_name(ipc::HotkeyStatus status);

// Replaces the surface's state (a literal note becomes the message, a reason key is kept for
// the view) and asks the surface's host for a snapshot.
void publish(Surface& surface, const HotkeyOutcome& outcome);

}  // namespace rure::app::surface::shortcut
