#include "rure/app/commands/companion_bodies.hpp"

#include <ctime>

#include <fmt/format.h>

#include <rure/app/integrations/companion/hooks.hpp>
#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/services/agents_clock.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::commands::companion_bodies {

namespace companion = app::integrations::companion;

namespace {

// "%d.%m." of the instant in the system's local time (UTC without zone information).
std::string companion_local_day_month(core::time::UtcDateTime instant) {
    const std::time_t seconds = static_cast<std::time_t>(instant.unix_seconds());
    std::tm local{};
    ::tzset();
    if (::localtime_r(&seconds, &local) == nullptr && ::gmtime_r(&seconds, &local) == nullptr) return {};
    return fmt::format("{:02}.{:02}.", local.tm_mday, local.tm_mon + 1);
}

}  // namespace

BodyResult<std::shared_ptr<CompanionService>> companion_service(const state::AppState& state) {
    if (auto held = state.services().companion.get(); held && *held) {
        if (auto service = std::dynamic_pointer_cast<CompanionService>(*held)) return service;
    }
    return body_error(state.text("remote.unavailable"));
}

rerud::base::expected<std::shared_ptr<state::RunningService>, std::string> start_service(
    const StatePtr& state, const std::optional<std::filesystem::path>& container,
    rerud::remote::companion::ServerSettings settings) {
    if (!container) return std::shared_ptr<state::RunningService>(CompanionService::unavailable(state->text("remote.noSuite")));
    companion::OpenOptions options;
    options.app_folder = state->dirs().data_dir / "companion";
    options.shared_folder = *container / "remote";
    options.desktop_name = companion::desktop_name();
    if (const auto& keyring = state->services().keyring) {
        options.credentials = std::make_shared<companion::RemoteSecrets>(keyring);
    }
    const std::weak_ptr<state::AppState> weak = state;
    auto companion_state = companion::CatalogState::load(options.app_folder, state->store(),
                                                         std::make_shared<BookingNoticeOverState>(weak));
    options.hooks = std::make_shared<companion::AppCompanionHooks>(std::move(companion_state));
    options.clock = [] { return core::time::UtcDateTime::now().unix_seconds(); };
    options.notify = [weak] {
        if (const auto held = weak.lock()) held->request_snapshot(false);
    };
    options.settings = std::move(settings);
    const auto shared_folder = options.shared_folder;
    auto service = CompanionService::available(companion::open_companion(std::move(options)), shared_folder,
                                               state->services().tasks);
    if (!service) return rerud::base::unexpected(service.error());
    (*service)->spawn_start();
    return std::shared_ptr<state::RunningService>(std::move(*service));
}

std::string entry_time_text(const std::optional<core::time::UtcDateTime>& start,
                            const std::optional<core::time::UtcDateTime>& end) {
    if (start && end) {
        return fmt::format("{} {}–{}", companion_local_day_month(*start), services::local_clock_time(*start),
                           services::local_clock_time(*end));
    }
    if (start) return services::local_clock_time(*start);
    if (end) return services::local_clock_time(*end);
    return {};
}

void BookingNoticeOverState::entry_booked(const storage::RemoteBookingOutcome& booking) {
    const auto state = state_.lock();
    if (!state) return;
    after_write(*state, booking.triggers);
    const char* key = nullptr;
    if (const auto* assigned = std::get_if<storage::RemoteAssigned>(&booking.status); assigned && assigned->overlaps) {
        key = "remote.toast.overlap";
    } else if (std::holds_alternative<storage::RemoteUnassigned>(booking.status)) {
        key = "remote.toast.needsProject";
    }
    // Booked on a thread of the task runtime, which may still run when the application is gone.
    const auto& app = state->app_handle();
    if (key == nullptr || !app) return;
    orchestrator::alerts::toast(*app, ipc::ToastKind::error, key,
                                {entry_time_text(booking.entry.start_time, booking.entry.end_time)});
}

}  // namespace rure::app::commands::companion_bodies
