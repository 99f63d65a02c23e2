// The app's side of the suite action interface (`AppActionHost`): graph actions that other
// suite apps or AI clients queue for Rure, and the app's own actions run from the web UI, reach
// the app's data through it. It holds the application state only weakly: it never keeps the
// application alive, and once the state has been released at shutdown every operation refuses
// with "Rure is shutting down" and touches nothing.
//
// Timer starts, stops and entry edits go through the timer operations (under the timer guard);
// lists, added entries and new projects go to the store directly. Webhooks and snapshot
// requests follow a successful write, outside the timer guard.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/rerud/worker/action_host.hpp>
#include <rure/storage/records.hpp>

namespace rure::app::orchestrator {

using StatePtr = std::shared_ptr<state::AppState>;

// What the action host needs of the timer operations and the rest of the program. Each member
// may be empty: an absent timer operation refuses, an absent effect is skipped.
struct ActionHostHooks {
    // The timer start with the source "mcp", no start time, no backdating and no default title:
    // the running entry's id, or the start's failure text.
    std::function<rerud::base::expected<std::string, std::string>(const StatePtr&, std::string_view project_id,
                                                                  std::string_view description, ipc::StartMode mode)>
        start_timer;
    // Stops every running timer; the first failure's text.
    std::function<rerud::base::expected<void, std::string>(const StatePtr&)> stop_all;
    // Stops one running timer now; its failure text.
    std::function<rerud::base::expected<void, std::string>(const StatePtr&, std::string_view entry_id)> stop_entry;
    // Takes the guard under which entries are edited (held while the returned value lives), or
    // the refusal text (an update installs while the entry runs).
    std::function<rerud::base::expected<std::shared_ptr<void>, std::string>(const StatePtr&, std::string_view entry_id)>
        edit_guard;
    // Hands a write's webhook triggers to the webhook service.
    std::function<void(const StatePtr&, std::vector<storage::WebhookTrigger>)> trigger_webhooks;
    // Shows the panel (PanelInput::Ensure with the reason deepLink) when the surface exists.
    std::function<void(const StatePtr&)> show_panel;
    // Aligns the entry's meeting links with the engagement its edit named, while suite sync runs.
    std::function<void(const StatePtr&, std::string_view entry_id, const std::optional<std::string>& engagement_id)>
        align_meetings;
};

// The hooks of the running app: the timer operations (source "mcp"), the panel through the
// installed surface and the timer hooks' webhooks. Meeting links are aligned by the suite sync
// start (suite_sync.hpp), which fills `align_meetings` with its own sync.
ActionHostHooks app_action_host_hooks();

// Starts a timer for a suite action: the shutdown refusal once the state is gone; "project not
// found" when the project does not exist or cannot be read (nothing starts then); otherwise the
// timer start's result (its failure text as the error's text).
rerud::worker::HostResult<std::string> start_timer_for_action(const std::weak_ptr<state::AppState>& state,
                                                              const ActionHostHooks& hooks, std::string_view project_id,
                                                              std::string_view description, ipc::StartMode mode);

class AppActionHost final : public rerud::worker::ActionHost {
public:
    AppActionHost(std::weak_ptr<state::AppState> state, ActionHostHooks hooks)
        : state_(std::move(state)), hooks_(std::move(hooks)) {}

    rerud::worker::HostResult<std::vector<core::Project>> list_active_projects() const override;
    rerud::worker::HostResult<std::vector<core::Client>> list_active_clients() const override;
    rerud::worker::HostResult<std::vector<std::optional<std::string>>> running_timer_labels() const override;
    rerud::worker::HostResult<void> show_panel() const override;
    rerud::worker::HostResult<std::string> start_timer_replacing(std::string_view project_id,
                                                                 std::string_view description) const override;
    rerud::worker::HostResult<std::string> start_timer_alongside(std::string_view project_id,
                                                                 std::string_view description) const override;
    rerud::worker::HostResult<void> stop_timers(std::string_view entry_id) const override;
    rerud::worker::HostResult<std::string> add_time_entry(const rerud::worker::NewEntryRequest& request) const override;
    rerud::worker::HostResult<std::string> add_project(const rerud::worker::NewProjectRequest& request) const override;
    rerud::worker::HostResult<std::string> edit_time_entry(const rerud::worker::EntryEditRequest& request) const override;

private:
    rerud::worker::HostResult<StatePtr> held() const;

    std::weak_ptr<state::AppState> state_;
    ActionHostHooks hooks_;
};

}  // namespace rure::app::orchestrator
