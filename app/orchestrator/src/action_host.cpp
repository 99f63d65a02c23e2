#include "rure/app/orchestrator/action_host.hpp"

#include <algorithm>
#include <utility>

#include <rure/app/orchestrator/alerts.hpp>
#include <rure/app/orchestrator/quit.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/core/text.hpp>

namespace rure::app::orchestrator {

namespace {

using rerud::worker::HostError;
using rerud::worker::HostResult;

rerud::base::unexpected<HostError> action_host_failed(const storage::StoreError& error) {
    return rerud::base::unexpected(HostError::other(error.text()));
}

rerud::base::unexpected<HostError> action_host_refused(std::string text) {
    return rerud::base::unexpected(HostError::other(std::move(text)));
}

// An absent timer operation: this build has no timers to act on.
constexpr const char* kActionHostNoTimers = "timer operations are not available";

}  // namespace

ActionHostHooks app_action_host_hooks() {
    ActionHostHooks hooks;
    hooks.start_timer = [](const StatePtr& state, std::string_view project_id, std::string_view description,
                           ipc::StartMode mode) {
        timers::TimerStartRequest request;
        request.project_id = std::string(project_id);
        request.description = std::string(description);
        request.mode = mode;
        request.source = ipc::StartSource::mcp;
        return timers::start_timer(state, request);
    };
    hooks.stop_all = [](const StatePtr& state) { return timers::stop_all(state); };
    hooks.stop_entry = [](const StatePtr& state, std::string_view entry_id) { return timers::stop_timer(state, entry_id); };
    hooks.edit_guard = [](const StatePtr& state,
                          std::string_view entry_id) -> rerud::base::expected<std::shared_ptr<void>, std::string> {
        auto guard = timers::edit_guard(state, entry_id);
        if (!guard) return rerud::base::unexpected(std::move(guard).error());
        return std::shared_ptr<void>(std::make_shared<timers::HeldGuard>(std::move(*guard)));
    };
    hooks.trigger_webhooks = [](const StatePtr& state, std::vector<storage::WebhookTrigger> triggers) {
        if (const auto trigger = timers::hooks().trigger_webhooks) trigger(state, std::move(triggers));
    };
    hooks.show_panel = [](const StatePtr&) {
        if (const auto surface = alerts::surface()) surface->ensure_panel(ipc::OpenReason::deepLink);
    };
    return hooks;
}

HostResult<std::string> start_timer_for_action(const std::weak_ptr<state::AppState>& weak,
                                               const ActionHostHooks& hooks, std::string_view project_id,
                                               std::string_view description, ipc::StartMode mode) {
    auto state = quit::action_app(weak);
    if (!state) return action_host_refused(std::move(state).error());
    const auto project = (*state)->store().get_project(project_id);
    if (!project || !*project) return rerud::base::unexpected(HostError::project_not_found());
    if (!hooks.start_timer) return action_host_refused(kActionHostNoTimers);
    auto started = hooks.start_timer(*state, project_id, description, mode);
    if (!started) return action_host_refused(std::move(started).error());
    return std::move(*started);
}

HostResult<StatePtr> AppActionHost::held() const {
    auto state = quit::action_app(state_);
    if (!state) return action_host_refused(std::move(state).error());
    return std::move(*state);
}

HostResult<std::vector<core::Project>> AppActionHost::list_active_projects() const {
    auto state = RERUD_TRY(held());
    auto projects = state->store().list_active_projects(std::nullopt);
    if (!projects) return action_host_failed(projects.error());
    std::erase_if(*projects, [](const core::Project& project) { return !project.is_active; });
    return std::move(*projects);
}

HostResult<std::vector<core::Client>> AppActionHost::list_active_clients() const {
    auto state = RERUD_TRY(held());
    auto clients = state->store().list_active_clients();
    if (!clients) return action_host_failed(clients.error());
    return std::move(*clients);
}

HostResult<std::vector<std::optional<std::string>>> AppActionHost::running_timer_labels() const {
    auto state = RERUD_TRY(held());
    auto running = state->store().running_entries();
    if (!running) return action_host_failed(running.error());
    std::vector<std::optional<std::string>> labels;
    labels.reserve(running->size());
    for (const core::TimeEntry& entry : *running) {
        std::optional<std::string> name;
        if (entry.project_id) {
            if (auto project = state->store().get_project(*entry.project_id); project && *project) {
                name = (*project)->name;
            }
        }
        labels.push_back(std::move(name));
    }
    return labels;
}

HostResult<void> AppActionHost::show_panel() const {
    auto state = RERUD_TRY(held());
    if (hooks_.show_panel) hooks_.show_panel(state);
    return {};
}

HostResult<std::string> AppActionHost::start_timer_replacing(std::string_view project_id,
                                                             std::string_view description) const {
    return start_timer_for_action(state_, hooks_, project_id, description, ipc::StartMode::replace);
}

HostResult<std::string> AppActionHost::start_timer_alongside(std::string_view project_id,
                                                             std::string_view description) const {
    return start_timer_for_action(state_, hooks_, project_id, description, ipc::StartMode::parallel);
}

HostResult<void> AppActionHost::stop_timers(std::string_view entry_id) const {
    auto state = RERUD_TRY(held());
    const std::string id(core::text::trim(entry_id));
    if (id.empty()) {
        if (!hooks_.stop_all) return action_host_refused(kActionHostNoTimers);
        if (auto stopped = hooks_.stop_all(state); !stopped) return action_host_refused(std::move(stopped).error());
        return {};
    }
    const auto entry = state->store().get_entry(id);
    if (!entry) return action_host_failed(entry.error());
    if (!*entry || !(*entry)->is_running) return rerud::base::unexpected(HostError::entry_not_running());
    if (!hooks_.stop_entry) return action_host_refused(kActionHostNoTimers);
    if (auto stopped = hooks_.stop_entry(state, id); !stopped) return action_host_refused(std::move(stopped).error());
    return {};
}

HostResult<std::string> AppActionHost::add_time_entry(const rerud::worker::NewEntryRequest& request) const {
    auto state = RERUD_TRY(held());
    auto added = state->store().add_entry_for_project(request.project_id, request.description, request.start,
                                                      request.end, request.notes, request.billable, state->now());
    if (!added) return action_host_failed(added.error());
    if (hooks_.trigger_webhooks) hooks_.trigger_webhooks(state, std::move(added->triggers));
    state->request_snapshot(true);
    return added->entry.id;
}

HostResult<std::string> AppActionHost::add_project(const rerud::worker::NewProjectRequest& request) const {
    auto state = RERUD_TRY(held());
    storage::ProjectInput input;
    // Named as the app's own project sheet names it: the blanks around a name are no part of it.
    input.name = std::string(core::text::trim(request.name));
    input.project_description = request.description;
    input.hourly_rate = request.hourly_rate;
    // A project made by an action has no rounding rule and no budget of its own.
    input.billable_default = true;
    input.rounding_increment_minutes = 0;
    input.rounding_mode = std::nullopt;
    input.budget_type = std::nullopt;
    auto made = state->store().create_project(request.client_id, input, state->now());
    if (!made) return action_host_failed(made.error());
    if (hooks_.trigger_webhooks) hooks_.trigger_webhooks(state, std::move(made->triggers));
    state->request_snapshot(true);
    return made->project.id;
}

HostResult<std::string> AppActionHost::edit_time_entry(const rerud::worker::EntryEditRequest& request) const {
    auto state = RERUD_TRY(held());
    if (!hooks_.edit_guard) return action_host_refused(kActionHostNoTimers);
    storage::EntryEdit edit;
    edit.project_id = request.project_id;
    edit.description = request.description;
    edit.notes = request.notes;
    edit.start = request.start;
    edit.end = request.end;
    edit.billable = request.billable;

    storage::StoreResult<storage::FinalizedEntry> finalized = rerud::base::unexpected(storage::StoreError());
    {
        auto guard = hooks_.edit_guard(state, request.entry_id);
        if (!guard) return action_host_refused(std::move(guard).error());
        finalized = state->store().finalize_entry(request.entry_id, edit, true, state->now());
    }  // the guard is released before the follow-up
    if (!finalized) {
        const storage::StoreError& error = finalized.error();
        if (error.entry_not_found()) return rerud::base::unexpected(HostError::entry_not_found());
        if (error.kind() == storage::StoreError::Kind::InvoicedLocked) {
            return rerud::base::unexpected(HostError::entry_invoiced());
        }
        return action_host_failed(error);
    }
    if (hooks_.trigger_webhooks) hooks_.trigger_webhooks(state, std::move(finalized->triggers));
    if (finalized->project_set && hooks_.align_meetings) {
        hooks_.align_meetings(state, finalized->entry.id, finalized->engagement_id);
    }
    state->request_snapshot(true);
    return finalized->entry.id;
}

}  // namespace rure::app::orchestrator
