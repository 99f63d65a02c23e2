// The phone companion in the command layer: the service the three companion commands reach
// (or the "remote.unavailable" refusal when the app runs without one), the start of the
// service that the orchestrator's start step asks for, and what the app does after the phone's
// entry was booked: the webhooks and a snapshot like every stored entry, then a toast when the
// entry overlaps another of its project or has no project.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/server.hpp>
#include <rure/app/commands/conventions.hpp>
#include <rure/app/integrations/companion/catalog_state.hpp>
#include <rure/app/integrations/companion/service.hpp>

namespace rure::app::state {
class AppState;
class RunningService;
}  // namespace rure::app::state

namespace rure::app::commands::companion_bodies {

using StatePtr = std::shared_ptr<state::AppState>;
using app::integrations::companion::CompanionService;

// The state's companion service, or the UI text of "remote.unavailable".
BodyResult<std::shared_ptr<CompanionService>> companion_service(const state::AppState& state);

// Builds the companion service: unavailable with the text of "remote.noSuite" without a
// container; else over the folders "companion" in the data folder and "remote" in the
// container, with its start task spawned. `settings`: the listener's (tests shorten the tick).
rerud::base::expected<std::shared_ptr<state::RunningService>, std::string> start_service(
    const StatePtr& state, const std::optional<std::filesystem::path>& container,
    rerud::remote::companion::ServerSettings settings = {});

// After a phone entry was booked: webhooks and a data snapshot, then the toast. Holds the
// state weakly; does nothing once it is gone.
class BookingNoticeOverState final : public app::integrations::companion::BookingNotice {
public:
    explicit BookingNoticeOverState(std::weak_ptr<state::AppState> state) : state_(std::move(state)) {}
    void entry_booked(const storage::RemoteBookingOutcome& booking) override;

private:
    std::weak_ptr<state::AppState> state_;
};

// The toast's argument: "{dd.mm.} {HH:MM}–{HH:MM}" in the system's local time, one time alone
// when the other is missing, empty without either.
std::string entry_time_text(const std::optional<core::time::UtcDateTime>& start,
                            const std::optional<core::time::UtcDateTime>& end);

}  // namespace rure::app::commands::companion_bodies
