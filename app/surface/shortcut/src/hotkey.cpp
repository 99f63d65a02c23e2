#include "rure/app/surface/shortcut/hotkey.hpp"

namespace rure::app::surface::shortcut {

HotkeyOutcome new_hotkey_state(std::string accelerator, ipc::HotkeyStatus status, ShortcutNote note) {
    HotkeyOutcome out;
    out.state.accelerator = std::move(accelerator);
    out.state.default_accelerator = std::string(ipc::kDefaultToggleAccelerator);
    out.state.status = status;
    if (status == ipc::HotkeyStatus::activePortal && note.kind == ShortcutNote::Kind::Text && !note.text.empty())
        out.state.trigger = note.text;
    out.note = std::move(note);
    return out;
}

std::string_view status_debug_name(ipc::HotkeyStatus status) {
    switch (status) {
        case ipc::HotkeyStatus::active: return "Active";
        case ipc::HotkeyStatus::activePortal: return "ActivePortal";
        case ipc::HotkeyStatus::rejected: return "Rejected";
        case ipc::HotkeyStatus::unavailable: return "Unavailable";
        case ipc::HotkeyStatus::disabled: break;
    }
    return "Disabled";
}

void publish(Surface& surface, const HotkeyOutcome& outcome) {
    ipc::HotkeyState state = outcome.state;
    std::optional<std::string> reason;
    if (outcome.note.kind == ShortcutNote::Kind::Text) state.message = outcome.note.text;
    if (outcome.note.kind == ShortcutNote::Kind::Reason) reason = outcome.note.text;
    surface.set_hotkey(std::move(state), std::move(reason));
    surface.host()->request_snapshot();
}

}  // namespace rure::app::surface::shortcut
