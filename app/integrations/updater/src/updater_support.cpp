#include "rure/app/integrations/updater/updater.hpp"

#include <cstdlib>

#include <rure/updater/commands.hpp>
#include <rure/updater/config.hpp>
#include <rure/updater/install.hpp>
#include <rure/updater/leftovers.hpp>

namespace rure::app::integrations::updater {

namespace {

constexpr std::int64_t kSupportFirstCheckSeconds = 60;
constexpr std::int64_t kSupportDaySeconds = 86'400;

std::mutex& support_service_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<UpdaterService>& support_service_slot() {
    static std::shared_ptr<UpdaterService> service;
    return service;
}

}  // namespace

std::optional<std::string> appimage_from_process() {
    const char* value = std::getenv("APPIMAGE");
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::filesystem::path> running_appimage(const UpdaterSetup& setup) {
    const auto value = setup.appimage_env ? setup.appimage_env() : appimage_from_process();
    if (!value) return std::nullopt;
    return ::rure::updater::appimage_from_env(value->c_str());
}

std::size_t sweep_update_leftovers(const UpdaterSetup& setup) {
    if (setup.probe_build) return 0;
    std::vector<std::filesystem::path> install_folders = setup.install.candidate_folders;
    if (install_folders.empty()) {
        if (const auto app = running_appimage(setup)) install_folders = ::rure::updater::install_candidate_folders(*app);
    }
    return ::rure::updater::sweep_leftovers(setup.download.staging_base, install_folders);
}

UpdateSupport update_support(const UpdaterSetup& setup) {
    UpdateSupport support;
    support.configured = !setup.probe_build && context::updater_configured(setup.plugins);
    if (!running_appimage(setup)) {
        support.blocker = UpdateBlocker::not_app_image;
    } else {
        support.blocker = support.configured ? UpdateBlocker::none : UpdateBlocker::not_configured;
    }
    return support;
}

ipc::UpdateChannel update_channel(const UpdateSupport& support) {
    switch (support.blocker) {
        case UpdateBlocker::none: return ipc::UpdateChannel::inApp;
        case UpdateBlocker::not_configured: return ipc::UpdateChannel::notConfigured;
        case UpdateBlocker::not_app_image: break;
    }
    return ipc::UpdateChannel::none;
}

bool check_due(bool enabled, UtcDateTime now, UtcDateTime started_at, std::optional<UtcDateTime> last_check,
               std::optional<UtcDateTime> next_check_at) {
    if (!enabled) return false;
    if (next_check_at) return now >= *next_check_at;
    auto due = started_at.plus(kSupportFirstCheckSeconds).value_or(UtcDateTime::max());
    if (last_check && *last_check <= now) {
        due = std::max(due, last_check->plus(kSupportDaySeconds).value_or(UtcDateTime::max()));
    }
    return now >= due;
}

rerud::base::expected<std::optional<::rure::updater::Update>, std::string> check(const UpdaterSetup& setup) {
    namespace up = ::rure::updater;
    const auto entry = setup.plugins.find("updater");
    if (entry == setup.plugins.end()) return rerud::base::unexpected(up::UpdaterError::of(up::UpdaterError::Kind::NoEndpoints).message());
    auto config = up::Config::read(entry->second);
    if (!config) return rerud::base::unexpected(std::move(config.error()));
    auto version = up::SemVer::parse(setup.app_version);
    if (!version) return rerud::base::unexpected(up::UpdaterError::of(up::UpdaterError::Kind::VersionSyntax, version.error()).message());
    const auto state = up::make_updater_state(std::move(*config), {});
    const up::StartupEnvironment env{std::move(*version), running_appimage(setup)};
    auto built = up::builder_from_app(state, env).build();
    if (!built) return rerud::base::unexpected(built.error().message());
    auto found = built->check();
    if (!found) return rerud::base::unexpected(found.error().message());
    return std::move(*found);
}

std::optional<snapshot::AvailableUpdate> available_of(const std::optional<::rure::updater::Update>& update) {
    if (!update) return std::nullopt;
    return snapshot::AvailableUpdate{update->version, update->body};
}

// ---- the service of the process

std::optional<std::stop_source> UpdaterService::download_started() {
    const std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    downloads_.emplace_back();
    return downloads_.back();
}

void UpdaterService::download_ended(const std::stop_source& source) {
    {
        const std::lock_guard lock(mutex_);
        std::erase_if(downloads_, [&](const std::stop_source& s) { return s == source; });
    }
    ended_.notify_all();
}

void UpdaterService::keep_periodic(std::shared_ptr<runtime::TaskHandle> handle) {
    const std::lock_guard lock(mutex_);
    if (stopped_ && handle) handle->cancel();
    periodic_ = std::move(handle);
}

void UpdaterService::stop(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    if (periodic_) periodic_->cancel();
    for (auto& download : downloads_) download.request_stop();
    // A stopped download removes its folder before it ends.
    ended_.wait_for(lock, wait, [this] { return downloads_.empty(); });
}

bool UpdaterService::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

void install_service(std::shared_ptr<UpdaterService> service) {
    const std::lock_guard lock(support_service_mutex());
    support_service_slot() = std::move(service);
}

std::shared_ptr<UpdaterService> current_service() {
    const std::lock_guard lock(support_service_mutex());
    return support_service_slot();
}

}  // namespace rure::app::integrations::updater
