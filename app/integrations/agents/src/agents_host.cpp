#include "rure/app/integrations/agents/host.hpp"

#include <string>
#include <unordered_map>

#include <rerud/base/log.hpp>
#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/orchestrator/timers.hpp>
#include <rure/core/calc/agent.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/day_timeline.hpp>
#include <rure/core/text.hpp>

namespace rure::app::integrations::agents {

namespace {

namespace timers = orchestrator::timers;
namespace cal = core::calc::calendar;

auto agents_host_log() { return ::rerud::base::log::get("rure_app::services::agents"); }

}  // namespace

core::settings::AgentSettings AppAgentHost::agent_settings() {
    const auto state = state_.lock();
    if (!state) return {};
    return state->settings().agents;
}

bool AppAgentHost::tracking_allowed() {
    const auto guard = timers::lock_guard();
    return !guard->install_running;
}

std::optional<rure::agents::ProjectRef> AppAgentHost::resolve_project(std::string_view hint) {
    const auto state = state_.lock();
    if (!state) return std::nullopt;
    const auto& store = state->store();
    const auto projects = store.list_active_projects(std::nullopt);
    const auto clients = store.list_clients();
    if (!projects || !clients) return std::nullopt;
    // Ids name the same record in any ASCII letter case, as the store compares them; of clients
    // whose ids differ only in case, the first listed names the project's client.
    std::unordered_map<std::string, const core::Client*> client_by_id;
    client_by_id.reserve(clients->size());
    for (const core::Client& client : *clients) client_by_id.try_emplace(core::text::ascii_lower(client.id), &client);
    std::vector<core::calc::agent::ProjectChoice> choices;
    choices.reserve(projects->size());
    for (const core::Project& project : *projects) {
        std::string client_name;
        if (project.client_id) {
            if (const auto found = client_by_id.find(core::text::ascii_lower(*project.client_id));
                found != client_by_id.end()) {
                client_name = found->second->name.value_or("");
            }
        }
        choices.push_back({project.id, project.name.value_or(""), std::move(client_name)});
    }
    auto match = core::calc::agent::match_project(hint, choices);
    if (match.kind != core::calc::ProjectMatch::Kind::found) return std::nullopt;
    return rure::agents::ProjectRef{std::move(match.id), std::move(match.name)};
}

std::vector<rure::agents::RunningEntryRef> AppAgentHost::running_entries() {
    const auto state = state_.lock();
    if (!state) return {};
    auto running = state->store().running_entries();
    if (!running) return {};
    std::vector<rure::agents::RunningEntryRef> refs;
    refs.reserve(running->size());
    for (core::TimeEntry& entry : *running) refs.push_back({std::move(entry.id), std::move(entry.project_id)});
    return refs;
}

::rerud::base::expected<std::string, std::string> AppAgentHost::start_timer(std::string_view project_id,
                                                                             std::string_view label) {
    const auto state = state_.lock();
    if (!state) return ::rerud::base::unexpected(std::string(rure::agents::kShuttingDown));
    timers::TimerStartRequest request;
    request.project_id = std::string(project_id);
    request.description = std::string(label);
    request.mode = timers::StartMode::parallel;
    request.backdate_to_untracked = false;
    request.default_title = false;
    request.source = timers::StartSource::deepLink;
    request.for_agent_session = true;
    return timers::start_timer(state, request);
}

std::optional<rure::agents::StoppedEntry> AppAgentHost::stop_timer(std::string_view entry_id,
                                                                   std::optional<UtcDateTime> at) {
    const auto state = state_.lock();
    if (!state) return std::nullopt;
    return timers::stop_timer_with_facts(state, entry_id, at);
}

std::int64_t AppAgentHost::active_minutes(UtcDateTime from, UtcDateTime to) {
    const auto state = state_.lock();
    if (!state) return 0;
    if (!state->settings().activity_capture_enabled) return 0;
    if (!(from < to)) return 0;
    std::vector<core::ActivitySample> samples;
    if (auto listed = state->store().list_activity_between(from, to)) samples = std::move(*listed);
    const cal::LocalCalendar calendar = snapshot::user_calendar(*state);
    const UtcDateTime day_start = cal::local_day_start(calendar, from);
    const auto activity = core::calc::day_timeline::activity_segments(samples, day_start);
    return core::calc::overlap_seconds(activity.app_names, from, to, day_start);
}

void AppAgentHost::offer_session_review(const rure::agents::SessionReview& review) {
    const auto state = state_.lock();
    if (!state) return;
    orchestrator::nudge::review_ai_session(state, review);
}

void AppAgentHost::apply_agent_summary(std::string_view entry_id, std::string_view title) {
    const auto state = state_.lock();
    if (!state) return;
    // Only the description, set on the entry as the write reads it: the summarizer takes its
    // time, and an edit of the user or the booking of the session landing meanwhile stays. An
    // entry deleted meanwhile leaves nothing to do.
    storage::EntryEdit edit;
    edit.description = std::string(title);
    auto written = state->store().finalize_entry(entry_id, edit, true, state->now());
    if (!written && written.error().entry_not_found()) return;
    if (!written) {
        agents_host_log()->warn("agent summary not applied: {}", written.error().text());
        return;
    }
    const timers::TimerHooks hooks = timers::hooks();
    if (hooks.trigger_webhooks && !written->triggers.empty()) hooks.trigger_webhooks(state, std::move(written->triggers));
    state->request_snapshot(true);
}

void AppAgentHost::data_changed() {
    if (const auto state = state_.lock()) state->request_snapshot(true);
}

void AppAgentHost::request_snapshot() {
    if (const auto state = state_.lock()) state->request_snapshot(false);
}

}  // namespace rure::app::integrations::agents
