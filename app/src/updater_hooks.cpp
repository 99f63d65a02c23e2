#include "updater_hooks.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <rerud/base/log.hpp>
#include <rure/app/context/service_hosts.hpp>
#include <rure/app/integrations/updater/updater.hpp>
#include <rure/updater/commands.hpp>

#include "rure/app/variant.hpp"

namespace rure::app {

namespace {

namespace svc = integrations::updater;

std::shared_ptr<spdlog::logger> updater_hooks_log() {
    return rerud::base::log::get("rure_app::services::updater::in_app");
}

// Replaces this process with the installed AppImage; returns only when that failed.
void updater_hooks_restart() {
    const auto appimage = svc::running_appimage(svc::current_service() ? svc::current_service()->setup()
                                                                         : svc::UpdaterSetup{});
    if (!appimage) {
        updater_hooks_log()->error("update restart: no AppImage to start");
        return;
    }
    const std::string path = appimage->string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    updater_hooks_log()->error("update restart failed: {}", std::strerror(errno));
}

// The service of this process, made once; its downloads and checks end with the event loop.
std::shared_ptr<svc::UpdaterService> updater_hooks_service(webview::Application& app) {
    if (auto existing = svc::current_service()) return existing;
    svc::UpdaterSetup setup;
    setup.plugins.emplace("updater", context::updater_settings());
    setup.probe_build = variant::is_probe_build();
    setup.app_version = std::string(kProductVersion);
    setup.download.staging_base = ::rure::updater::default_staging_base();
    setup.emit_progress = [events = app.handle()](const std::string& json) {
        events.emit_json("rerud://update-progress", json);
    };
    setup.restart = updater_hooks_restart;
    auto service = std::make_shared<svc::UpdaterService>(std::move(setup));
    svc::install_service(service);
    app.on_exit([service](int) { service->stop(); });
    return service;
}

}  // namespace

void install_updater_hooks(RunHooks& hooks) {
    // Only for a configured updater outside a test build (the run decides).
    hooks.install_updater = [](webview::Application& app) {
        const auto service = updater_hooks_service(app);
        const auto& setup = service->setup();
        auto config = ::rure::updater::Config::read(setup.plugins.at("updater"));
        auto version = ::rure::updater::SemVer::parse(setup.app_version);
        if (!config || !version) {
            updater_hooks_log()->warn("updater plugin not registered: {}", !config ? config.error() : version.error());
            return;
        }
        auto state = std::make_shared<const ::rure::updater::UpdaterState>(
            ::rure::updater::make_updater_state(std::move(*config), {}));
        ::rure::updater::commands::register_plugin(
            app, std::move(state), ::rure::updater::StartupEnvironment{std::move(*version), svc::running_appimage(setup)},
            setup.download);
    };
    hooks.spawn_update_check = [](const orchestrator::StatePtr& state) {
        auto* app = state->application();
        const auto service = app != nullptr ? updater_hooks_service(*app) : svc::current_service();
        if (!service) return;
        state->set_update_channel([weak = std::weak_ptr<svc::UpdaterService>(service)] {
            const auto held = weak.lock();
            return held ? svc::update_channel(held->support()) : ipc::UpdateChannel::none;
        });
        svc::spawn_periodic_check(service, state);
    };
}

}  // namespace rure::app
