#include <rure/agents/coordinator.hpp>

#include <algorithm>
#include <iterator>
#include <map>

#include <rerud/base/log.hpp>
#include <rure/agents/summarizer.hpp>
#include <rure/core/calc/agent.hpp>
#include <rure/core/calc/calendar.hpp>

#include "state_maps.hpp"

namespace rure::agents::coordinator {

namespace fs = std::filesystem;
using detail::find_in;
using detail::keep_later;

namespace {

auto coordinator_log() { return rerud::base::log::get("rure_agents::coordinator"); }

// Whether an event time counts toward the active minutes: every one does, but of a session
// taken over from the last run only those since the minutes it carried over.
bool counts_since(const std::optional<UtcDateTime>& since, UtcDateTime t) { return !since || t >= *since; }

}  // namespace

std::int64_t idle_threshold_minutes(const core::settings::AgentIdleMinutes& idle, AgentTool tool) {
    std::int32_t minutes = idle.claude;
    if (tool == AgentTool::codex) minutes = idle.codex;
    if (tool == AgentTool::antigravity) minutes = idle.antigravity;
    return core::settings::effective_agent_idle_minutes(minutes);
}

// ---- agent entry ids --------------------------------------------------------------------------

void AgentEntryIds::insert(const std::string& id) {
    std::unique_lock lock(mutex_);
    ids_.insert(id);
}

void AgentEntryIds::erase(const std::string& id) {
    std::unique_lock lock(mutex_);
    ids_.erase(id);
}

bool AgentEntryIds::contains(const std::string& id) const {
    std::shared_lock lock(mutex_);
    return ids_.count(id) > 0;
}

std::vector<std::string> AgentEntryIds::list() const {
    std::shared_lock lock(mutex_);
    return {ids_.begin(), ids_.end()};
}

// ---- coordinator --------------------------------------------------------------------------------

Coordinator::Coordinator(std::shared_ptr<CoordinatorHost> host, std::optional<fs::path> live_folder,
                         std::shared_ptr<const summarizer::Summarizer> summarizer,
                         std::shared_ptr<CoordinatorClock> clock)
    : live_folder_(std::move(live_folder)),
      host_(std::move(host)),
      clock_(std::move(clock)),
      summarizer_(std::move(summarizer)) {}

void Coordinator::restore() {
    std::vector<AISessionLiveStatus> records;
    for (const auto& folder : {restore_folder_, live_folder_}) {
        if (!folder) continue;
        auto read = read_status_folder(*folder);
        records.insert(records.end(), std::make_move_iterator(read.begin()), std::make_move_iterator(read.end()));
    }
    std::map<std::string, AISessionLiveStatus> kept;
    for (auto& record : records) {
        if (record.shared_release_at) keep_later(shared_release_, record.entry_id, *record.shared_release_at);
        auto it = kept.find(record.session_id);
        if (it == kept.end()) {
            kept.emplace(record.session_id, std::move(record));
        } else if (record.updated_at > it->second.updated_at) {
            it->second = std::move(record);
        }
    }
    bool taken = false;
    for (const auto& [session, record] : kept) {
        if (running_entry_.count(session)) continue;
        open_.insert(session);
        running_entry_[session] = record.entry_id;
        project_[session] = record.project;
        if (record.tool) tool_[session] = *record.tool;
        agent_entry_ids_->insert(record.entry_id);
        restore_activity(session, record.started_at, record.last_activity_at.value_or(record.updated_at),
                         record.active_minutes);
        taken = true;
    }
    if (taken) host_->request_snapshot();
}

void Coordinator::write_status(std::string_view session, bool with_live) {
    bool live = false;
    if (with_live && live_folder_) live = host_->agent_settings().statusline_enabled;
    if (!restore_folder_ && !live) return;
    const auto entry = find_in(running_entry_, session);
    const std::string key(session);
    const Tally* tally = tally_of(key);
    if (!entry || !tally) return;

    AISessionLiveStatus status;
    status.entry_id = *entry;
    status.session_id = key;
    status.started_at = tally->earliest;
    status.active_minutes = active_minutes(session);
    status.project = find_in(project_, session).value_or(std::string());
    status.updated_at = clock_->now();

    if (restore_folder_) {
        AISessionLiveStatus full = status;
        full.last_activity_at = find_in(latest_event_, session);
        full.shared_release_at = find_in(shared_release_, *entry);
        full.tool = find_in(tool_, session);
        if (auto written = write_status_file(*restore_folder_, full); !written) {
            coordinator_log()->debug("restore status not written: {}", written.error().to_string());
        }
    }
    if (live) {
        if (auto written = write_status_file(*live_folder_, status); !written) {
            coordinator_log()->debug("live status not written: {}", written.error().to_string());
        }
    }
}

void Coordinator::end_session(std::string_view session, UtcDateTime end) {
    const std::string key(session);
    if (!open_.count(key)) return;
    const AgentTool tool = find_in(tool_, key).value_or(AgentTool::claude);
    const std::int64_t active = active_minutes(key);
    open_.erase(key);
    remove_status_file(live_folder_, key);
    remove_status_file(restore_folder_, key);
    project_.erase(key);
    tool_.erase(key);
    // The stop still reads the session's activity when it leaves a shared entry.
    stop_session_timer(*this, key, active, tool, end);
    forget_activity(key);
}

void Coordinator::close_idle_sessions(UtcDateTime now, const core::settings::AgentIdleMinutes& idle) {
    std::vector<std::string> idle_sessions;
    for (const auto& [session, latest] : latest_activity_) {
        const auto minutes = idle_threshold_minutes(idle, find_in(tool_, session).value_or(AgentTool::claude));
        if (core::calc::seconds_between(latest, now) > static_cast<double>(minutes) * 60.0) {
            idle_sessions.push_back(session);
        }
    }
    std::sort(idle_sessions.begin(), idle_sessions.end());
    for (const auto& session : idle_sessions) {
        if (open_.count(session)) {
            const auto minutes = idle_threshold_minutes(idle, find_in(tool_, session).value_or(AgentTool::claude));
            const UtcDateTime latest = latest_activity_.at(session);
            end_session(session, latest.plus(minutes * 60).value_or(latest));
        } else {
            forget_activity(session);
            tool_.erase(session);
        }
    }
}

void Coordinator::request_summary(const std::string& entry_id, const std::string& transcript_path, AgentTool tool,
                                  const std::optional<std::string>& git_branch) {
    if (!summarizer_) return;
    std::erase_if(pending_summaries_, [](const BackgroundTask& task) { return task.finished(); });
    pending_summaries_.push_back(BackgroundTask::spawn(
        [summarizer = summarizer_, host = host_, tool, transcript_path, entry_id,
         git_branch](const rerud::ai::CancelToken& cancel) {
            summarizer->summarize(tool, transcript_path, entry_id, git_branch, *host, cancel);
        }));
}

std::vector<BackgroundTask> Coordinator::take_pending_summaries() { return std::exchange(pending_summaries_, {}); }

void Coordinator::record_activity(std::string_view session, UtcDateTime at, AgentTool tool) {
    const std::string key(session);
    event_times_[key].push_back(at);
    keep_later(latest_event_, key, at);
    note_activity(key, at);
    tool_[key] = tool;
}

void Coordinator::forget_activity(std::string_view session) {
    const std::string key(session);
    event_times_.erase(key);
    tallies_.erase(key);
    carried_.erase(key);
    latest_event_.erase(key);
    latest_activity_.erase(key);
}

void Coordinator::restore_activity(std::string_view session, UtcDateTime first, UtcDateTime last,
                                   std::optional<std::int64_t> carried_minutes) {
    const std::string key(session);
    // The carried minutes change which times count.
    tallies_.erase(key);
    auto& times = event_times_[key];
    times.push_back(first);
    times.push_back(last);
    keep_later(latest_event_, key, last);
    note_activity(key, last);
    // Bounded, so that adding the minutes of the events still to come cannot overflow.
    constexpr std::int64_t kMaxCarried = std::int64_t{1} << 40;
    if (carried_minutes) carried_[key] = Carried{std::clamp<std::int64_t>(*carried_minutes, 0, kMaxCarried), last};
}

Coordinator::Activity Coordinator::counted_activity(const std::string& session) const {
    Activity activity;
    const auto times = event_times_.find(session);
    if (times == event_times_.end()) return activity;
    const auto carried = carried_.find(session);
    if (carried == carried_.end()) {
        activity.times = times->second;
        return activity;
    }
    activity.carried = carried->second.minutes;
    std::copy_if(times->second.begin(), times->second.end(), std::back_inserter(activity.times),
                 [&](UtcDateTime t) { return counts_since(carried->second.since, t); });
    return activity;
}

std::int64_t Coordinator::minutes_of(const Activity& activity) {
    return activity.carried + core::calc::agent::active_time(activity.times, core::calc::agent::kAgentIdleLimitSeconds);
}

std::int64_t Coordinator::active_minutes(std::string_view session) const {
    const std::string key(session);
    const Tally* tally = tally_of(key);
    if (!tally) return 0;
    const auto carried = carried_.find(key);
    return (carried == carried_.end() ? 0 : carried->second.minutes) + tally->active.minutes();
}

const Coordinator::Tally* Coordinator::tally_of(const std::string& session) const {
    const auto times = event_times_.find(session);
    if (times == event_times_.end() || times->second.empty()) return nullptr;
    const std::vector<UtcDateTime>& all = times->second;
    std::optional<UtcDateTime> since;
    if (const auto carried = carried_.find(session); carried != carried_.end()) since = carried->second.since;
    const core::calc::agent::ActiveTimeTally none(core::calc::agent::kAgentIdleLimitSeconds);
    Tally& tally = tallies_.try_emplace(session, Tally{0, all.front(), none}).first->second;
    bool in_order = true;
    for (; tally.seen < all.size(); ++tally.seen) {
        const UtcDateTime t = all[tally.seen];
        tally.earliest = std::min(tally.earliest, t);
        if (in_order && counts_since(since, t)) in_order = tally.active.take(t);
    }
    // A time earlier than the latest one counted: counted again from all of them, in order.
    if (!in_order) {
        std::vector<UtcDateTime> counted = counted_activity(session).times;
        std::sort(counted.begin(), counted.end());
        tally.active = none;
        for (const UtcDateTime t : counted) tally.active.take(t);
    }
    return &tally;
}

void Coordinator::note_activity(const std::string& session, UtcDateTime at) {
    const UtcDateTime now = clock_->now();
    auto [it, inserted] = latest_activity_.try_emplace(session, std::min(at, now));
    if (!inserted) it->second = std::min(std::max(it->second, at), now);
}

// ---- state accessors ------------------------------------------------------------------------------

bool Coordinator::is_open(std::string_view session) const { return open_.count(std::string(session)) > 0; }
void Coordinator::open_session(std::string_view session) { open_.insert(std::string(session)); }
std::optional<std::string> Coordinator::running_entry(std::string_view session) const {
    return find_in(running_entry_, session);
}
std::optional<std::string> Coordinator::project(std::string_view session) const { return find_in(project_, session); }
std::optional<AgentTool> Coordinator::tool(std::string_view session) const { return find_in(tool_, session); }
std::optional<UtcDateTime> Coordinator::latest_event_time(std::string_view session) const {
    return find_in(latest_event_, session);
}
std::optional<UtcDateTime> Coordinator::latest_activity(std::string_view session) const {
    return find_in(latest_activity_, session);
}
std::vector<UtcDateTime> Coordinator::event_times(std::string_view session) const {
    return find_in(event_times_, session).value_or(std::vector<UtcDateTime>{});
}
std::optional<UtcDateTime> Coordinator::shared_release(std::string_view entry_id) const {
    return find_in(shared_release_, entry_id);
}
std::optional<std::string> Coordinator::transcript_path(std::string_view session) const {
    return find_in(transcript_path_, session);
}
std::optional<std::string> Coordinator::git_branch(std::string_view session) const {
    return find_in(git_branch_, session);
}
void Coordinator::set_transcript_path(std::string_view session, std::string path) {
    transcript_path_[std::string(session)] = std::move(path);
}
void Coordinator::set_git_branch(std::string_view session, std::string branch) {
    git_branch_[std::string(session)] = std::move(branch);
}

}  // namespace rure::agents::coordinator
