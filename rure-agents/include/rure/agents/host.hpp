// What the agent tracking needs of the application, and nothing more: the coordinator, its
// session timers and the summarizer never touch the store, the UI or the settings themselves.
// The application implements CoordinatorHost over its state (weakly held: once the state is
// gone, start_timer answers "shutting down" and everything else its empty result).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/time.hpp>

namespace rure::agents {

using core::time::UtcDateTime;

// A project a hint resolved to.
struct ProjectRef {
    std::string id;
    std::string name;
    bool operator==(const ProjectRef&) const = default;
};

// A running time entry.
struct RunningEntryRef {
    std::string entry_id;
    std::optional<std::string> project_id;
    bool operator==(const RunningEntryRef&) const = default;
};

// The entry a stop finished.
struct StoppedEntry {
    std::string entry_id;
    std::optional<std::string> client_id;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    UtcDateTime start;
    UtcDateTime end;
    bool operator==(const StoppedEntry&) const = default;
};

// A finished session offered for review (the application shows it as its AI-session review).
struct SessionReview {
    std::string entry_id;
    std::string client_id;
    std::string project_id;
    std::string project_name;
    std::int64_t wallclock_minutes = 0;
    std::int64_t active_minutes = 0;
    UtcDateTime start;
    UtcDateTime end;
    bool operator==(const SessionReview&) const = default;

    // The user may book only the active part: some but not all of the session was active.
    bool choice_available() const noexcept { return active_minutes > 0 && active_minutes < wallclock_minutes; }
};

// The error text of start_timer once the application is gone.
inline constexpr std::string_view kShuttingDown = "shutting down";

// Operations in interface order. All are called with the coordinator's lock held and may block
// (store writes, the orchestrator's timer start and stop); none may take that lock.
class CoordinatorHost {
public:
    virtual ~CoordinatorHost() = default;

    // A copy of the agent settings (gone: 15 idle minutes per tool, status line on, no mapping).
    virtual core::settings::AgentSettings agent_settings() = 0;
    // False while an application update is being installed.
    virtual bool tracking_allowed() = 0;
    // The active project the hint names (core::calc::agent::match_project), or nothing.
    virtual std::optional<ProjectRef> resolve_project(std::string_view hint) = 0;
    // Running entries, most recently started first (empty when the store cannot be read).
    virtual std::vector<RunningEntryRef> running_entries() = 0;
    // Starts an entry alongside the running ones with the label as its description: the new
    // entry's id, "" when none was started, or the failure's text.
    virtual ::rerud::base::expected<std::string, std::string> start_timer(std::string_view project_id,
                                                                        std::string_view label) = 0;
    // Stops the running entry at the instant (now when absent, never later than now, never before
    // its start); nothing when it was not running or could not be finished.
    virtual std::optional<StoppedEntry> stop_timer(std::string_view entry_id, std::optional<UtcDateTime> at) = 0;
    // Minutes of recorded desktop activity between the two instants.
    virtual std::int64_t active_minutes(UtcDateTime from, UtcDateTime to) = 0;
    virtual void offer_session_review(const SessionReview& review) = 0;
    // Sets the entry's description when the entry still exists; failures are the host's to log.
    virtual void apply_agent_summary(std::string_view entry_id, std::string_view title) = 0;
    // Asks for a UI snapshot that reports changed data.
    virtual void data_changed() = 0;
    // Asks for a UI snapshot without the data-changed mark; returns at once.
    virtual void request_snapshot() = 0;
};

// The coordinator's source of the current time.
class CoordinatorClock {
public:
    virtual ~CoordinatorClock() = default;
    virtual UtcDateTime now() = 0;
};

class SystemClock final : public CoordinatorClock {
public:
    UtcDateTime now() override { return UtcDateTime::now(); }
};

}  // namespace rure::agents
