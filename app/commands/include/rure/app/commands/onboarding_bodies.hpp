// The first-run onboarding: moving between its phases, reopening the setup step, closing it,
// and completing the setup step, which creates the user's first client and project (or picks
// existing ones) and preselects that project for the first timer. The progress lives in the
// runtime state ("state.json"), changed under the state's lock and written at once; a failed
// write is logged and the change stays in memory.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/results.hpp>
#include <rure/app/orchestrator/settings.hpp>
#include <rure/storage/error.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands::onboarding {

using StatePtr = std::shared_ptr<state::AppState>;
using SettingsHostPtr = std::shared_ptr<orchestrator::settings::SettingsHost>;

void onboarding_set_phase(state::AppState& state, ipc::OnboardingPhase phase);
void onboarding_reopen_setup(state::AppState& state);
// Ends the onboarding. The first close ever also turns idle detection (keeping its timeout)
// and activity capture on through `settings`; a failure there is logged, never returned.
void onboarding_close(state::AppState& state, const SettingsHostPtr& settings);

// The typed hourly rate: trimmed, "," read as the decimal point; an empty text is no rate (0).
// Nothing when the text is not a finite number from 0 to 1,000,000: the setup refuses it.
std::optional<double> setup_hourly_rate(std::string_view text);
// {"ok": false, "error": "onboarding.error.create_failed" with the store error's text}.
ipc::OnboardingSetupResult setup_failed(const state::AppState& state, const storage::StoreError& error);
// Never fails as a command: missing names and failed creations come back in the result.
ipc::OnboardingSetupResult onboarding_complete_setup(state::AppState& state, const ipc::OnboardingSetupInput& input,
                                                     const SettingsHostPtr& settings);

}  // namespace rure::app::commands::onboarding
