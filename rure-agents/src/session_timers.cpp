// Starting and stopping the time entry of an agent session: joining a running agent entry of
// the same project, releasing a shared entry, and the review and summary of a finished one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <rerud/base/log.hpp>
#include <rerud/base/time_difference.hpp>
#include <rure/agents/coordinator.hpp>
#include <rure/core/calc/calendar.hpp>

#include "state_maps.hpp"

namespace rure::agents::coordinator {

using detail::find_in;
using detail::keep_later;
using detail::take_from;

namespace {

constexpr std::int64_t kZeroLengthMillis = 1000;
constexpr std::int64_t kMinWallclockMinutes = 1;

auto session_timers_log() { return rerud::base::log::get("rure_agents::coordinator"); }

// Whole minutes from start to end (truncated, saturated, not-a-number as 0), at least one.
std::int64_t wallclock_minutes(UtcDateTime start, UtcDateTime end) {
    const double minutes = std::trunc(core::calc::seconds_between(start, end) / 60.0);
    std::int64_t whole = 0;
    if (std::isnan(minutes)) {
        whole = 0;
    } else if (minutes >= 9223372036854775807.0) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (minutes <= -9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(minutes);
    }
    return std::max(whole, kMinWallclockMinutes);
}

// Whole milliseconds from start to end, truncated toward zero.
std::int64_t millis_between(UtcDateTime start, UtcDateTime end) {
    return rerud::base::whole_units_between({start.unix_seconds(), start.nanos()}, {end.unix_seconds(), end.nanos()},
                                            std::chrono::milliseconds(1));
}

}  // namespace

void start_session_timer(Coordinator& c, std::string_view session, std::string_view hint,
                         const std::optional<std::string>& label) {
    const std::string s(session);
    const auto project = c.host_->resolve_project(hint);
    if (!project) {
        session_timers_log()->error("rure://timer/start: project not resolved \u2014 no tracking.");
        return;
    }
    const std::vector<RunningEntryRef> running = c.host_->running_entries();
    // A session runs one entry at a time, as the drain starts one only for a session not yet
    // open: a second start (another link, the first events of a session a link started) keeps
    // the entry it runs, which is the one the session's stop reaches. One stopped elsewhere
    // since is replaced.
    if (const auto current = find_in(c.running_entry_, s);
        current && std::any_of(running.begin(), running.end(),
                               [&](const RunningEntryRef& entry) { return entry.entry_id == *current; })) {
        session_timers_log()->info("rure://timer/start: session {} already runs entry {} \u2014 kept", s, *current);
        return;
    }
    for (const RunningEntryRef& entry : running) {
        if (entry.project_id && *entry.project_id == project->id && c.agent_entry_ids_->contains(entry.entry_id)) {
            c.running_entry_[s] = entry.entry_id;
            c.project_[s] = project->name;
            return;
        }
    }
    auto started = c.host_->start_timer(project->id, label ? std::string_view(*label) : kDefaultLabel);
    if (!started) {
        session_timers_log()->error("rure://timer/start failed: {}", started.error());
        return;
    }
    if (started->empty()) return;
    c.running_entry_[s] = *started;
    c.project_[s] = project->name;
    c.agent_entry_ids_->insert(*started);
    c.host_->request_snapshot();
}

void stop_session_timer(Coordinator& c, std::string_view session, std::optional<std::int64_t> active_minutes,
                        AgentTool tool, std::optional<UtcDateTime> end) {
    const std::string s(session);
    if (auto recorded = find_in(c.tool_, s)) tool = *recorded;
    const std::optional<std::string> branch = take_from(c.git_branch_, s);
    const std::optional<std::string> entry = take_from(c.running_entry_, s);
    if (!entry) {
        // A session that ran no entry (its folder named no project) needs its transcript no more.
        c.transcript_path_.erase(s);
        return;
    }
    const std::string& e = *entry;

    std::vector<std::string> sharing;
    for (const auto& [other, other_entry] : c.running_entry_) {
        if (other_entry == e) sharing.push_back(other);
    }
    if (!sharing.empty()) {
        const UtcDateTime now = c.clock_->now();
        keep_later(c.shared_release_, e, end ? std::min(now, *end) : now);
        c.released_activity_[e].add(c.counted_activity(s));
        for (const auto& other : sharing) c.write_status(other, false);
        c.transcript_path_.erase(s);
        return;
    }

    const std::optional<UtcDateTime> release = take_from(c.shared_release_, e);
    // The entry was active while any of its sessions was: those that left it count too.
    if (auto released = take_from(c.released_activity_, e); released && active_minutes) {
        released->add(c.counted_activity(s));
        active_minutes = Coordinator::minutes_of(*released);
    }
    std::optional<UtcDateTime> stop_at;
    if (end) stop_at = (release && *release >= *end) ? *release : *end;

    c.agent_entry_ids_->erase(e);
    c.host_->request_snapshot();
    const std::optional<StoppedEntry> stopped = c.host_->stop_timer(e, stop_at);
    if (!stopped) {
        session_timers_log()->error("rure://timer/stop: entry {} not running or finalize failed", e);
        c.transcript_path_.erase(s);
        return;
    }
    if (!stopped->client_id || !stopped->project_id) {
        session_timers_log()->error("rure://timer/stop: entry {} has no project/client", e);
        c.transcript_path_.erase(s);
        c.host_->data_changed();
        return;
    }
    if (millis_between(stopped->start, stopped->end) < kZeroLengthMillis) {
        session_timers_log()->warn("agent session {}: zero-length entry {} kept (no review)", s, e);
        c.transcript_path_.erase(s);
        c.host_->data_changed();
        return;
    }
    const std::int64_t wallclock = wallclock_minutes(stopped->start, stopped->end);
    std::int64_t active = active_minutes ? *active_minutes : c.host_->active_minutes(stopped->start, stopped->end);
    active = std::min(active, wallclock);
    c.host_->offer_session_review(SessionReview{
        e, *stopped->client_id, *stopped->project_id, stopped->project_name.value_or(std::string(kDefaultLabel)),
        wallclock, active, stopped->start, stopped->end});

    if (const auto transcript = take_from(c.transcript_path_, s)) c.request_summary(e, *transcript, tool, branch);
    c.host_->data_changed();
}

}  // namespace rure::agents::coordinator
