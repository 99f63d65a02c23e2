#include "shortcut_hooks.hpp"

#include <rerud/base/log.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/shortcut/accelerator.hpp>
#include <rure/app/surface/shortcut/portal.hpp>
#include <rure/app/surface/text.hpp>

#include "rure/app/variant.hpp"

namespace rure::app {

void shortcut_start(webview::Application& app, const orchestrator::StatePtr& state) {
    std::string accelerator;
    {
        const state::Locked locked = state->lock();
        if (surface::shortcut::probe_build_settings(locked->settings, variant::is_probe_build())) {
            if (auto saved = state->save_settings(locked->settings); !saved) {
                rerud::base::log::get("rure_app")->warn("settings not saved: {}", saved.error().text());
            }
        }
        accelerator = locked->settings.toggle_shortcut;
    }
    surface::shortcut::start_toggle_shortcut(*surface::Surface::get_or_init(app), std::move(accelerator));
}

void shortcut_probe_rules(core::settings::AppSettings& settings) {
    (void)surface::shortcut::probe_build_settings(settings, true);
}

std::string shortcut_display(const std::string& accelerator) {
    return surface::shortcut::accelerator_label(accelerator, surface::text::current_language(), ipc::HostOs::linux);
}

rerud::base::expected<void, commands::ShortcutDialogFailure> shortcut_dialog() {
    using Failure = commands::ShortcutDialogFailure;
    using Kind = surface::shortcut::portal::ConfigureError::Kind;
    // Without a surface no shortcut was ever bound.
    const auto surface = surface::Surface::get();
    if (!surface) return rerud::base::unexpected(Failure{Failure::Kind::no_session, "the surface is not set up"});
    auto opened = surface::shortcut::portal::configure(*surface);
    if (opened) return {};
    const auto& error = opened.error();
    Failure failure{Failure::Kind::failed, error.text()};
    if (error.kind == Kind::Busy) failure.kind = Failure::Kind::busy;
    const bool no_session =
        error.portal && error.portal->kind == ::rerud::desktop::GlobalShortcutsError::Kind::NoSession;
    if (error.kind == Kind::NotBound || no_session) failure.kind = Failure::Kind::no_session;
    return rerud::base::unexpected(std::move(failure));
}

}  // namespace rure::app
