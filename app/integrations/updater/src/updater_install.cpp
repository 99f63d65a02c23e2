#include <algorithm>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/window.hpp>

#include "rure/app/integrations/updater/updater.hpp"

namespace rure::app::integrations::updater {

namespace {

std::shared_ptr<spdlog::logger> install_log() { return rerud::base::log::get("rure_app::services::updater::in_app"); }

}  // namespace

rerud::base::expected<InstallOutcome, std::string> install_update(UpdaterService& service, const StatePtr& state,
                                                                  const std::vector<std::string>& confirmed_timer_ids) {
    using Result = rerud::base::expected<InstallOutcome, std::string>;
    // The slot stays locked through the installation: a download that starts meanwhile waits.
    return service.stage().with_staged([&](const UpdateStage::Staged* staged) -> Result {
        if (staged == nullptr) return InstallOutcome::nothing_staged;
        if (orchestrator::windows::has_unsaved_changes(orchestrator::windows::kMainLabel) ||
            orchestrator::windows::has_unsaved_changes(orchestrator::windows::kPanelLabel)) {
            return rerud::base::unexpected(state->text("settings.general.updates.notice.finishDraft"));
        }
        auto running = state->store().running_entries();
        if (!running) return rerud::base::unexpected(running.error().text());
        for (const auto& entry : *running) {
            if (!entry.start_time) continue;
            if (std::find(confirmed_timer_ids.begin(), confirmed_timer_ids.end(), entry.id) == confirmed_timer_ids.end()) {
                return rerud::base::unexpected(state->text("settings.general.updates.notice.unconfirmedTimers"));
            }
        }
        auto installed = ::rure::updater::install(staged->update, staged->file->file(), service.setup().install);
        if (!installed) {
            install_log()->warn("update {} could not be installed: {}", staged->version, installed.error().message());
            return rerud::base::unexpected(installed.error().message());
        }
        install_log()->info("update {} installed — restarting", staged->version);
        return InstallOutcome::installed;
    });
}

}  // namespace rure::app::integrations::updater
