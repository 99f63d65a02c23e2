#include "rure/app/commands/onboarding_bodies.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/commands/conventions.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/text.hpp>
#include <rure/app/commands/blocking.hpp>

#include "entries_catalog_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::onboarding {
namespace {

using core::time::UtcDateTime;

const std::shared_ptr<spdlog::logger>& onboarding_body_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::commands::onboarding");
    return logger;
}

// The client and project a setup call has just created and not yet finished with. A setup
// running at the same moment finds the pair and reuses it instead of creating a second
// client and project. Touched only under the state's lock (then this table's own).
struct PendingSetup {
    std::string client_id;
    std::string project_id;
};

struct PendingSetups {
    std::mutex mutex;
    std::map<const state::AppState*, PendingSetup> by_state;
};

PendingSetups& pending_setups() {
    static PendingSetups* setups = new PendingSetups;  // never destroyed: read by pool threads
    return *setups;
}

std::optional<PendingSetup> onboarding_pending_of(const state::AppState& state) {
    auto& setups = pending_setups();
    std::lock_guard lock(setups.mutex);
    const auto found = setups.by_state.find(&state);
    if (found == setups.by_state.end()) return std::nullopt;
    return found->second;
}

void set_onboarding_pending(const state::AppState& state, std::optional<PendingSetup> pending) {
    auto& setups = pending_setups();
    std::lock_guard lock(setups.mutex);
    if (pending) {
        setups.by_state[&state] = std::move(*pending);
    } else {
        setups.by_state.erase(&state);
    }
}

bool onboarding_project_of_client(const std::optional<core::Project>& project, const core::Client& client) {
    return project && project->is_active && project->client_id &&
           core::text::eq_ascii_ignore_case(*project->client_id, client.id);
}

ipc::OnboardingSetupResult onboarding_refused(std::string error) {
    return ipc::OnboardingSetupResult{false, std::nullopt, std::move(error)};
}

}  // namespace

void onboarding_set_phase(state::AppState& state, ipc::OnboardingPhase phase) {
    state.update_runtime([phase](core::settings::PersistedRuntime& runtime) { runtime.onboarding_phase = phase; });
    state.request_snapshot(false);
}

void onboarding_reopen_setup(state::AppState& state) {
    state.lock()->work.show_onboarding_again = true;
    state.update_runtime(
        [](core::settings::PersistedRuntime& runtime) { runtime.onboarding_phase = ipc::OnboardingPhase::setup; });
    state.request_snapshot(false);
}

void onboarding_close(state::AppState& state, const SettingsHostPtr& settings) {
    const std::int32_t idle_timeout = state.settings().idle.timeout_minutes;
    bool first_close = false;
    state.update_runtime([&first_close](core::settings::PersistedRuntime& runtime) {
        first_close = !runtime.has_completed_onboarding;
        runtime.has_completed_onboarding = true;
        runtime.onboarding_phase.reset();
    });
    if (first_close) {
        core::settings::SettingsPatch patch;
        patch.idle = core::settings::IdleSettings{.detection_enabled = true, .timeout_minutes = idle_timeout};
        patch.activity_capture_enabled = true;
        const auto applied = settings ? orchestrator::settings::apply_settings(settings, patch)
                                      : ::rerud::base::expected<void, std::string>(
                                            ::rerud::base::unexpected(std::string("no settings host installed")));
        if (!applied) onboarding_body_log()->warn("onboarding preselection not saved: {}", applied.error());
    }
    state.request_snapshot(false);
}

std::optional<double> setup_hourly_rate(std::string_view text) {
    if (core::text::trim(text).empty()) return 0.0;
    // The amount rule turns a negative number into 0; here one is refused like any other rate
    // out of range, so that a typed "-5" is never saved as no rate without a word.
    const std::optional<double> rate = core::calc::read_decimal(text);
    if (!rate || *rate < 0.0 || *rate > 1'000'000.0) return std::nullopt;
    return *rate == 0.0 ? 0.0 : *rate;  // "-0" is no rate
}

ipc::OnboardingSetupResult setup_failed(const state::AppState& state, const storage::StoreError& error) {
    return onboarding_refused(state.text("onboarding.error.create_failed", {store_error_message(state, error)}));
}

ipc::OnboardingSetupResult onboarding_complete_setup(state::AppState& state, const ipc::OnboardingSetupInput& input,
                                                     const SettingsHostPtr& settings) {
    const std::string client_name(core::text::trim(input.client_name));
    const std::string project_name(core::text::trim(input.project_name));
    if (client_name.empty() || project_name.empty()) {
        return onboarding_refused(state.text("onboarding.first_value.error.missing_identifiers"));
    }
    const storage::Store& store = state.store();

    // Existing rows count only when they are active; a lookup failure counts as none.
    std::optional<core::Client> client;
    if (input.client_id) {
        auto found = store.get_client(*input.client_id);
        if (found && *found && (*found)->is_active) client = std::move(**found);
    }
    std::optional<core::Project> project;
    if (input.project_id && client) {
        auto found = store.get_project(*input.project_id);
        if (found && onboarding_project_of_client(*found, *client)) project = std::move(**found);
    }

    std::optional<PendingSetup> reused;
    {
        auto locked = state.lock();
        if (auto pending = onboarding_pending_of(state)) {
            auto found = store.get_project(pending->project_id);
            if (found && *found && (*found)->is_active) reused = std::move(pending);
        }
    }

    std::string chosen_project;
    if (project) {
        chosen_project = project->id;
    } else if (reused) {
        chosen_project = reused->project_id;
    } else if (!client) {
        // The rate is the new client's; with an existing client the field is not offered.
        const std::optional<double> hourly_rate = setup_hourly_rate(input.hourly_rate_text);
        if (!hourly_rate) return onboarding_refused(state.text("onboarding.client.rate_invalid"));
        auto created = store.create_client_with_project(client_name, *hourly_rate, project_name, UtcDateTime::now());
        if (!created) return setup_failed(state, created.error());
        {
            auto locked = state.lock();
            set_onboarding_pending(state, PendingSetup{created->client.id, created->project.id});
        }
        state.request_snapshot(true);
        chosen_project = created->project.id;
    } else {
        storage::ProjectInput draft;
        draft.name = project_name;
        auto created = store.create_project(client->id, draft, UtcDateTime::now());
        if (!created) return setup_failed(state, created.error());
        {
            auto locked = state.lock();
            set_onboarding_pending(state, PendingSetup{client->id, created->project.id});
        }
        after_write(state, created->triggers);
        chosen_project = created->project.id;
    }

    {
        auto locked = state.lock();
        set_onboarding_pending(state, std::nullopt);
        locked->work.show_onboarding_again = false;
        // The panel offers the project for the first timer; a timer start clears the choice.
        locked->work.onboarding_project = chosen_project;
    }
    onboarding_close(state, settings);
    return ipc::OnboardingSetupResult{true, std::nullopt, std::nullopt};
}

}  // namespace rure::app::commands::onboarding

// ---- entries

namespace rure::app::commands::entries {
namespace {

onboarding::SettingsHostPtr onboarding_settings_host(const Call& call) {
    const auto& make = call.host().settings;
    return make ? make(call.state()) : nullptr;
}

}  // namespace

void onboarding_set_phase(Call& call) {
    onboarding::onboarding_set_phase(*call.state(), call.arg<ipc::OnboardingPhase>(0));
    call.answer(BodyResult<void>{});
}

void onboarding_reopen_setup(Call& call) {
    onboarding::onboarding_reopen_setup(*call.state());
    call.answer(BodyResult<void>{});
}

void onboarding_close(Call& call) {
    // Closing drops a reopened setup that waits to be shown.
    call.state()->lock()->work.show_onboarding_again = false;
    onboarding::onboarding_close(*call.state(), onboarding_settings_host(call));
    call.answer(BodyResult<void>{});
}

void onboarding_complete_setup(Call& call) {
    auto input = call.arg<ipc::OnboardingSetupInput>(0);
    auto settings = onboarding_settings_host(call);
    run_blocking(
        call.state(),
        [input = std::move(input),
         settings = std::move(settings)](const StatePtr& state) -> BodyResult<ipc::OnboardingSetupResult> {
            return onboarding::onboarding_complete_setup(*state, input, settings);
        },
        answer_later<ipc::OnboardingSetupResult>(call));
}

}  // namespace rure::app::commands::entries
