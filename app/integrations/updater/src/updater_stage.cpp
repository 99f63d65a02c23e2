#include <rerud/base/log.hpp>

#include "rure/app/integrations/updater/updater.hpp"

namespace rure::app::integrations::updater {

namespace {

std::shared_ptr<spdlog::logger> stage_log() { return rerud::base::log::get("rure_app::services::updater::in_app"); }

}  // namespace

// ---- the staged-update slot

UpdateStage::Reservation::~Reservation() {
    if (stage_ == nullptr) return;
    const std::lock_guard lock(stage_->mutex_);
    stage_->state_ = State::empty;
    stage_->staged_.reset();
}

void UpdateStage::Reservation::store(Staged staged) {
    if (stage_ == nullptr) return;
    const std::lock_guard lock(stage_->mutex_);
    stage_->staged_ = std::move(staged);
    stage_->state_ = State::staged;
    stage_ = nullptr;
}

void UpdateStage::drop_vanished() {
    if (state_ != State::staged || (staged_->file && staged_->file->present())) return;
    staged_.reset();
    state_ = State::empty;
}

UpdateStage::Begun UpdateStage::begin(const std::string& version) {
    const std::lock_guard lock(mutex_);
    drop_vanished();
    Begun begun;
    if (state_ == State::downloading) return begun;
    if (state_ == State::staged && staged_->version == version) {
        begun.kind = Begun::Kind::already_staged;
        return begun;
    }
    staged_.reset();
    state_ = State::downloading;
    begun.kind = Begun::Kind::reserved;
    begun.reservation.emplace(this);
    return begun;
}

void UpdateStage::clear_staged() {
    const std::lock_guard lock(mutex_);
    if (state_ != State::staged) return;
    staged_.reset();
    state_ = State::empty;
}

UpdateStage::State UpdateStage::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

std::optional<std::string> UpdateStage::staged_version() const {
    const std::lock_guard lock(mutex_);
    if (state_ != State::staged) return std::nullopt;
    return staged_->version;
}

// ---- the download

rerud::base::expected<std::string, std::string> download_update(UpdaterService& service, const StatePtr& state,
                                                               std::stop_token stop) {
    namespace up = ::rure::updater;
    const auto& setup = service.setup();
    if (service.support().blocker != UpdateBlocker::none) {
        return rerud::base::unexpected(state->text("settings.general.updates.notice.noInAppUpdater"));
    }
    auto found = check(setup);
    if (!found) {
        stage_log()->warn("update download: check failed: {}", found.error());
        return rerud::base::unexpected(std::move(found.error()));
    }
    if (!*found) {
        service.stage().clear_staged();
        state->set_available_update(std::nullopt);
        return rerud::base::unexpected(state->text("settings.general.updates.notice.noUpdate"));
    }
    const up::Update& update = **found;
    const std::string version = update.version;
    auto begun = service.stage().begin(version);
    switch (begun.kind) {
        case UpdateStage::Begun::Kind::running:
            return rerud::base::unexpected(state->text("settings.general.updates.notice.downloadRunning"));
        case UpdateStage::Begun::Kind::already_staged: return version;
        case UpdateStage::Begun::Kind::reserved: break;
    }

    // The download stops with the command's task and with the service (quit).
    auto source = service.download_started();
    if (!source) {
        return rerud::base::unexpected(up::UpdaterError::of(up::UpdaterError::Kind::HttpClient, "cancelled").message());
    }
    std::stop_callback task_stop(stop, [source = *source]() mutable { source.request_stop(); });
    sweep_update_leftovers(setup);
    auto options = setup.download;
    options.stop = source->get_token();
    up::ProgressReporter reporter([&setup](const std::string& json) {
        if (setup.emit_progress) setup.emit_progress(json);
    });
    auto downloaded = up::download(
        update, [&reporter](std::uint64_t length, std::optional<std::uint64_t> total) { reporter.chunk(length, total); },
        [&reporter] { reporter.finished(); }, options);
    service.download_ended(*source);
    if (!downloaded) {
        // The reservation empties the slot as it goes.
        stage_log()->warn("update {} could not be downloaded: {}", version, downloaded.error().message());
        return rerud::base::unexpected(downloaded.error().message());
    }
    stage_log()->info("update {} downloaded", version);
    begun.reservation->store(UpdateStage::Staged{update, std::move(*downloaded), version});
    return version;
}

}  // namespace rure::app::integrations::updater
