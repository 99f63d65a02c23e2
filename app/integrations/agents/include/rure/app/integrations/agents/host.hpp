// The application side of agent session tracking: what the coordinator, its session timers and
// the summarizer ask of the program, answered over the shared state. The host holds the state
// weakly; once the state is gone every operation gives its empty answer and does nothing else.
//
// The coordinator calls these operations on its own thread with its lock held; they block
// (store reads and writes, the orchestrator's timer start and stop) and never take that lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/agents/host.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::integrations::agents {

using core::time::UtcDateTime;

class AppAgentHost final : public rure::agents::CoordinatorHost {
public:
    explicit AppAgentHost(std::weak_ptr<state::AppState> state) : state_(std::move(state)) {}

    // The "agents" settings (gone: 15 idle minutes per tool, status line on, no mapping).
    core::settings::AgentSettings agent_settings() override;
    // False once an update installation has begun (read under the timer guard).
    bool tracking_allowed() override;
    // The active project the hint names among all clients' active projects; nothing when the
    // store cannot be read or no project matches.
    std::optional<rure::agents::ProjectRef> resolve_project(std::string_view hint) override;
    // (id, project id) of each running entry, newest start first; empty on a store error.
    std::vector<rure::agents::RunningEntryRef> running_entries() override;
    // A parallel start labelled `label` (other timers keep running), as a deep link starts it:
    // the new entry's id or the orchestrator's error text. It is always an entry of its own,
    // never one the user started just before.
    ::rerud::base::expected<std::string, std::string> start_timer(std::string_view project_id,
                                                                  std::string_view label) override;
    // The orchestrator's stop at the instant (a future one is now); nothing when the entry was
    // not running or the stop failed.
    std::optional<rure::agents::StoppedEntry> stop_timer(std::string_view entry_id,
                                                         std::optional<UtcDateTime> at) override;
    // Minutes in [from, to) with captured activity; 0 while activity capture is off.
    std::int64_t active_minutes(UtcDateTime from, UtcDateTime to) override;
    // Remembers the review and raises the AI-session nudge.
    void offer_session_review(const rure::agents::SessionReview& review) override;
    // Writes the title as the entry's description; a missing entry is left alone, a failed
    // write is logged ("agent summary not applied: {}").
    void apply_agent_summary(std::string_view entry_id, std::string_view title) override;
    void data_changed() override;
    void request_snapshot() override;

private:
    std::weak_ptr<state::AppState> state_;
};

}  // namespace rure::app::integrations::agents
