// The update commands. Each asks the updater service first whether this installation can
// update itself; the check, the download and the installation run on the blocking pool (the
// network, files and the store block). A download stops with its task and with the quit, and
// then leaves no partial file behind.
#include <rerud/base/log.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/integrations/agents/tracking.hpp>
#include <rure/app/integrations/updater/updater.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/runtime_state.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries_update_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

namespace {

namespace svc = app::integrations::updater;

std::shared_ptr<spdlog::logger> update_entries_log() {
    return rerud::base::log::get("rure_app::services::updater::in_app");
}

// The service, or the refusal of a build without one.
rerud::base::expected<std::shared_ptr<svc::UpdaterService>, std::string> update_entries_service(const StatePtr& state) {
    auto service = svc::current_service();
    if (!service) return rerud::base::unexpected(state->text("settings.general.updates.notice.noInAppUpdater"));
    return service;
}

bool update_entries_supported(const std::shared_ptr<svc::UpdaterService>& service) {
    return service && service->support().blocker == svc::UpdateBlocker::none;
}

BodyResult<ipc::UpdateCheckResult> update_entries_check(const StatePtr& state) {
    const auto service = svc::current_service();
    if (!update_entries_supported(service)) {
        return ipc::UpdateCheckResult{false, std::nullopt, std::nullopt,
                                      state->text("settings.general.updates.notice.noInAppUpdater")};
    }
    auto found = svc::check(service->setup());
    if (!found) {
        update_entries_log()->warn("update check failed: {}", found.error());
        return body_error(std::move(found.error()));
    }
    state->update_runtime(orchestrator::runtime_state::update_checked(core::time::UtcDateTime::now()));
    if (!*found) service->stage().clear_staged();
    state->set_available_update(svc::available_of(*found));
    if (!*found) {
        return ipc::UpdateCheckResult{false, std::nullopt, std::nullopt,
                                      state->text("settings.general.updates.notice.upToDate")};
    }
    return ipc::UpdateCheckResult{true, (*found)->version, (*found)->body, std::nullopt};
}

BodyResult<void> update_entries_install(const StatePtr& state, const std::shared_ptr<const CommandHost>& host,
                                        const std::vector<std::string>& confirmed) {
    const auto service = svc::current_service();
    if (!update_entries_supported(service)) {
        return body_error(state->text("settings.general.updates.notice.noInAppUpdater"));
    }
    // Agent tracking finishes the pass it is in before the install mark is set: no agent timer
    // starts between the blocker's look at the timers and the mark.
    const auto mark_install = [&state] { return orchestrator::timers::install_blocker(state); };
    const auto coordinator = app::integrations::agents::running_coordinator(*state);
    auto token = coordinator ? coordinator->with_lock([&](auto&) { return mark_install(); }) : mark_install();
    if (!token) return body_error(std::move(token.error()));
    auto installed = svc::install_update(*service, state, confirmed);
    if (!installed || *installed == svc::InstallOutcome::nothing_staged) {
        orchestrator::timers::end_install(state, *token);
        if (!installed) return body_error(std::move(installed.error()));
        return body_error(state->text("settings.general.updates.notice.notDownloaded"));
    }
    // The install mark stays set: nothing may start a timer before the restart.
    const bool restart = host->quit ? orchestrator::quit::stop_for_update_restart(*host->quit) : true;
    if (!restart) {
        update_entries_log()->info("update installed while Rure quits — it starts as the new version next time");
        return {};
    }
    if (service->setup().restart) service->setup().restart();
    // Only a restart that failed comes back. The services are stopped and the quit is claimed,
    // so no later quit would end the program: it ends here, the new version starts next time.
    if (host->quit) host->quit->exit_event_loop(0);
    return {};
}

}  // namespace

void check_for_updates(Call& call) {
    run_blocking(call.state(), [](const StatePtr& state) { return update_entries_check(state); },
                 answer_later<ipc::UpdateCheckResult>(call));
}

void download_update(Call& call) {
    const auto& state = call.state();
    auto service = update_entries_service(state);
    if (!service) {
        call.answer(BodyResult<std::string>(body_error(std::move(service.error()))));
        return;
    }
    auto done = answer_later<std::string>(call);
    // Not run_blocking: the download needs the unit's stop token, which the quit triggers.
    blocking_detail::submit(state, [state, service = std::move(*service), done](std::stop_token stop) {
        try {
            auto staged = svc::download_update(*service, state, std::move(stop));
            done(staged ? BodyResult<std::string>(std::move(*staged)) : body_error(std::move(staged.error())));
        } catch (const std::exception& e) {
            update_entries_log()->error("download_update failed: {}", e.what());
            done(body_error(std::string("download_update failed: ") + e.what()));
        }
    });
}

void install_update(Call& call) {
    auto confirmed = call.arg<std::vector<std::string>>(0);
    run_blocking(
        call.state(),
        [host = call.shared_host(), confirmed = std::move(confirmed)](const StatePtr& state) {
            return update_entries_install(state, host, confirmed);
        },
        answer_later<void>(call));
}

}  // namespace rure::app::commands::entries
