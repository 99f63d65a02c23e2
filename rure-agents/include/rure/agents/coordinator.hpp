// The agent-session coordinator: everything the application knows about the AI coding sessions
// it tracks (open sessions, the time entry each runs, project, tool, transcript, git branch,
// event times) and the operations the runner and the timer links apply to it. It reaches the
// application only through CoordinatorHost and reads time only from CoordinatorClock.
//
// One coordinator per application, used under one lock (CoordinatorCell) for a whole drain or a
// whole timer-link action, host calls included; summary tasks run on their own.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <rerud/ai/agent_tool.hpp>
#include <rure/agents/host.hpp>
#include <rure/agents/live_status.hpp>
#include <rure/agents/task.hpp>
#include <rure/core/calc/agent.hpp>
#include <rure/core/settings.hpp>

namespace rure::agents::summarizer {
class Summarizer;
}

namespace rure::agents::coordinator {

// Ids of the running entries that belong to agent sessions. The application keeps a handle to
// tell agent entries from others in its UI snapshot and idle check.
class AgentEntryIds {
public:
    void insert(const std::string& id);
    void erase(const std::string& id);
    bool contains(const std::string& id) const;
    // In ascending order.
    std::vector<std::string> list() const;

private:
    mutable std::shared_mutex mutex_;
    std::set<std::string> ids_;
};

// The default label of an entry started without one, and the review's project name when the
// stopped entry has none.
inline constexpr std::string_view kDefaultLabel = "Claude Code";

// The idle threshold of a tool's sessions: its idle minutes, at least one.
std::int64_t idle_threshold_minutes(const core::settings::AgentIdleMinutes& idle, AgentTool tool);

class Coordinator {
public:
    Coordinator(std::shared_ptr<CoordinatorHost> host, std::optional<std::filesystem::path> live_folder,
                std::shared_ptr<const summarizer::Summarizer> summarizer,
                std::shared_ptr<CoordinatorClock> clock = std::make_shared<SystemClock>());
    Coordinator(Coordinator&&) = default;

    void set_restore_folder(std::optional<std::filesystem::path> folder) { restore_folder_ = std::move(folder); }
    const std::shared_ptr<AgentEntryIds>& agent_entry_ids_handle() const noexcept { return agent_entry_ids_; }
    std::vector<std::string> agent_entry_ids() const { return agent_entry_ids_->list(); }
    CoordinatorHost& host() const noexcept { return *host_; }
    UtcDateTime now() const { return clock_->now(); }

    // Takes over the sessions of the status files (restore folder, then live folder).
    void restore();
    // Writes the session's restore status and, with `with_live` and the status line enabled, its
    // live status; failures are logged.
    void write_status(std::string_view session, bool with_live);
    // Ends an open session: status files, project, tool and activity go, then its timer stops.
    void end_session(std::string_view session, UtcDateTime end);
    // Ends every session idle longer than its tool's idle minutes (at least 1) at its latest
    // activity plus those minutes; forgets the activity of idle sessions that are not open.
    void close_idle_sessions(UtcDateTime now, const core::settings::AgentIdleMinutes& idle);
    // Starts the transcript summary of a finished session as a task of its own.
    void request_summary(const std::string& entry_id, const std::string& transcript_path, AgentTool tool,
                         const std::optional<std::string>& git_branch);
    // The pending summary tasks, leaving none (the runner awaits them at shutdown).
    std::vector<BackgroundTask> take_pending_summaries();
    std::size_t pending_summary_count() const noexcept { return pending_summaries_.size(); }

    // Both keep the instants as stamped; the latest activity takes them no later than now.
    void record_activity(std::string_view session, UtcDateTime at, AgentTool tool);
    void forget_activity(std::string_view session);
    // `carried_minutes`: the active minutes the last run counted up to `last`; the session's
    // active minutes then go on from there instead of from the two instants alone.
    void restore_activity(std::string_view session, UtcDateTime first, UtcDateTime last,
                          std::optional<std::int64_t> carried_minutes = std::nullopt);
    // The session's active minutes: its event times' active time, or, for a session taken over
    // from the last run, the minutes carried over plus the active time of its events since.
    std::int64_t active_minutes(std::string_view session) const;

    // ---- session state, for the drain, the session timers and their tests -------------------
    bool is_open(std::string_view session) const;
    // Whether any session is open or its activity still known: only then can a later idle close
    // end or forget something.
    bool has_sessions() const { return !open_.empty() || !latest_event_.empty(); }
    void open_session(std::string_view session);
    std::optional<std::string> running_entry(std::string_view session) const;
    std::optional<std::string> project(std::string_view session) const;
    std::optional<AgentTool> tool(std::string_view session) const;
    std::optional<UtcDateTime> latest_event_time(std::string_view session) const;
    // What idleness is measured from: the latest event time, where each event counts no later
    // than when it was recorded. A stamp ahead of the clock (a clock set back, a bogus line)
    // would otherwise keep the session from ever going idle.
    std::optional<UtcDateTime> latest_activity(std::string_view session) const;
    std::vector<UtcDateTime> event_times(std::string_view session) const;
    std::optional<UtcDateTime> shared_release(std::string_view entry_id) const;
    std::optional<std::string> transcript_path(std::string_view session) const;
    std::optional<std::string> git_branch(std::string_view session) const;
    void set_transcript_path(std::string_view session, std::string path);
    void set_git_branch(std::string_view session, std::string branch);

private:
    friend void start_session_timer(Coordinator& c, std::string_view session, std::string_view hint,
                                    const std::optional<std::string>& label);
    friend void stop_session_timer(Coordinator& c, std::string_view session, std::optional<std::int64_t> active_minutes,
                                   AgentTool tool, std::optional<UtcDateTime> end);

    template <class V>
    using Map = std::unordered_map<std::string, V>;

    // Makes the session's latest activity the later of the stored one and `at`, but no later
    // than now.
    void note_activity(const std::string& session, UtcDateTime at);

    std::vector<BackgroundTask> pending_summaries_;
    std::optional<std::filesystem::path> live_folder_;
    std::optional<std::filesystem::path> restore_folder_;
    std::shared_ptr<CoordinatorHost> host_;
    std::shared_ptr<CoordinatorClock> clock_;
    std::shared_ptr<AgentEntryIds> agent_entry_ids_ = std::make_shared<AgentEntryIds>();
    Map<std::string> running_entry_;
    Map<UtcDateTime> shared_release_;
    Map<std::string> project_;
    Map<std::string> transcript_path_;
    Map<std::string> git_branch_;
    Map<AgentTool> tool_;
    Map<UtcDateTime> latest_event_;
    Map<UtcDateTime> latest_activity_;  // same keys as latest_event_
    Map<std::vector<UtcDateTime>> event_times_;
    struct Carried {
        std::int64_t minutes;
        UtcDateTime since;  // events before it are in the minutes already
    };
    Map<Carried> carried_;  // keys among event_times_'s
    // What counts toward active minutes: minutes carried over and the event times since.
    struct Activity {
        std::int64_t carried = 0;
        std::vector<UtcDateTime> times;
        void add(const Activity& other) {
            carried += other.carried;
            times.insert(times.end(), other.times.begin(), other.times.end());
        }
    };
    Activity counted_activity(const std::string& session) const;
    static std::int64_t minutes_of(const Activity& activity);
    // What the status needs of a session's event times, taken in as they are appended: the
    // earliest of them and the active time of those that count.
    struct Tally {
        std::size_t seen = 0;  // event times taken in
        UtcDateTime earliest;
        core::calc::agent::ActiveTimeTally active;
    };
    // The session's tally, caught up with its event times; nothing without event times.
    const Tally* tally_of(const std::string& session) const;
    mutable Map<Tally> tallies_;  // keys among event_times_'s; gone when the counted times change otherwise
    // Per shared entry, the activity of the sessions that left it while others ran on: the
    // entry's last session is reviewed with the activity of all of them.
    Map<Activity> released_activity_;
    std::unordered_set<std::string> open_;
    std::shared_ptr<const summarizer::Summarizer> summarizer_;
};

// Starts or joins the session's entry: resolves the hint, joins a running agent entry of that
// project, else starts one labelled `label` (default "Claude Code").
void start_session_timer(Coordinator& c, std::string_view session, std::string_view hint,
                         const std::optional<std::string>& label);
// Releases the session's entry: a shared entry keeps running (its release time moves forward);
// the last session stops it, offers a review and asks for a summary.
void stop_session_timer(Coordinator& c, std::string_view session, std::optional<std::int64_t> active_minutes,
                        AgentTool tool, std::optional<UtcDateTime> end);

// The coordinator behind the one lock shared by the runner and the timer links.
class CoordinatorCell {
public:
    explicit CoordinatorCell(Coordinator coordinator) : coordinator_(std::move(coordinator)) {}
    // Runs f(Coordinator&) with the lock held.
    template <class F>
    decltype(auto) with_lock(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::forward<F>(f)(coordinator_);
    }

private:
    std::mutex mutex_;
    Coordinator coordinator_;
};

}  // namespace rure::agents::coordinator
