// The body of set_toggle_shortcut: the accelerator's canonical form is saved in the settings
// first; then the shortcut is registered along the route the desktop allows (which may wait
// for the portal's system dialog, so it runs on a thread of its own) and the call is answered
// with the state the surface now shows.
#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/shortcut/accelerator.hpp>
#include <rure/app/surface/shortcut/portal.hpp>
#include <rure/core/settings.hpp>

#include "entries_shortcut_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

void set_toggle_shortcut(Call& call) {
    const std::string accelerator = surface::shortcut::parse_accelerator(call.arg<std::string>(0));
    const StatePtr state = call.state();
    auto saved = state->change_settings(
        [&accelerator](core::settings::AppSettings& settings) { settings.toggle_shortcut = accelerator; });
    if (!saved) {
        call.answer(BodyResult<ipc::HotkeyState>(body_error(saved.error().text())));
        return;
    }
    const auto surface = surface::Surface::get_or_init(call.app());
    auto answer = answer_later<ipc::HotkeyState>(call);
    auto spawned = runtime::spawn_detached("rure-shortcut-set", [surface, state, accelerator, answer] {
        (void)surface::shortcut::apply_toggle_shortcut(*surface, accelerator);
        const ipc::HotkeyState view = surface->hotkey_view();
        state->request_snapshot(false);
        answer(view);
    });
    if (!spawned) answer(body_error(std::move(spawned.error())));
}

}  // namespace rure::app::commands::entries
