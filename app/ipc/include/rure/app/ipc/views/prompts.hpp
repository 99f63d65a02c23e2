// The questions the native side puts to the user: a nudge (with its suggestion, the day's
// review summary or a finished AI session), the prompt about timers left running by a crash
// and the prompt about time spent away while timers ran. Carried by the snapshot (nudge also
// by "nudge://show") and read back from it by the desktop surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::app::ipc {

using core::time::UtcDateTime;

// Every nudge raised asks to be dismissed after this many seconds.
inline constexpr std::int32_t kNudgeDismissAfterSeconds = 15;

struct NudgeSuggestion {
    std::string client_id;
    std::string project_id;
    std::string project_name;
    bool operator==(const NudgeSuggestion&) const = default;
};

struct ReviewSummary {
    std::int64_t untracked_minutes = 0;
    std::int32_t block_count = 0;
    bool operator==(const ReviewSummary&) const = default;
};

struct AISessionSummary {
    std::string entry_id;
    std::string client_id;
    std::string project_id;
    std::string project_name;
    UtcDateTime start;
    UtcDateTime end;
    std::int64_t wallclock_minutes = 0;
    std::int64_t active_minutes = 0;
    bool choice_available = false;  // 0 < active < wall clock
    bool operator==(const AISessionSummary&) const = default;
};

struct NudgeRequest {
    std::string id;
    NudgeKind kind = NudgeKind::forgotToStart;
    UtcDateTime untracked_start;
    UtcDateTime shown_at;
    std::optional<NudgeSuggestion> suggestion;
    std::optional<std::string> dominant_app_name;
    std::optional<ReviewSummary> review;
    std::optional<AISessionSummary> ai_session;
    std::int32_t dismiss_after_seconds = kNudgeDismissAfterSeconds;
    NudgeSurface surface = NudgeSurface::window;
    bool operator==(const NudgeRequest&) const = default;
};

struct RecoveryOrphan {
    std::string entry_id;
    UtcDateTime start_time;
    std::optional<UtcDateTime> last_heartbeat;
    bool operator==(const RecoveryOrphan&) const = default;
};

struct RecoveryPrompt {
    std::string id;
    UtcDateTime earliest_start;
    std::vector<RecoveryOrphan> orphans;
    bool operator==(const RecoveryPrompt&) const = default;
};

struct IdleRecoveryItem {
    std::string entry_id;
    UtcDateTime start_time;
    bool operator==(const IdleRecoveryItem&) const = default;
};

struct IdleRecoveryPrompt {
    std::string id;
    UtcDateTime idle_start;
    std::int64_t away_minutes = 1;
    std::vector<IdleRecoveryItem> items;
    bool operator==(const IdleRecoveryPrompt&) const = default;
};

}  // namespace rure::app::ipc

namespace rure::core::record {

template <>
struct Describe<app::ipc::NudgeSuggestion> {
    using R = app::ipc::NudgeSuggestion;
    static constexpr auto value = record<R>("NudgeSuggestion", field("clientId", &R::client_id),
                                            field("projectId", &R::project_id),
                                            field("projectName", &R::project_name));
};

template <>
struct Describe<app::ipc::ReviewSummary> {
    using R = app::ipc::ReviewSummary;
    static constexpr auto value = record<R>("ReviewSummary", field("untrackedMinutes", &R::untracked_minutes),
                                            field("blockCount", &R::block_count));
};

template <>
struct Describe<app::ipc::AISessionSummary> {
    using R = app::ipc::AISessionSummary;
    static constexpr auto value = record<R>(
        "AISessionSummary", field("entryId", &R::entry_id), field("clientId", &R::client_id),
        field("projectId", &R::project_id), field("projectName", &R::project_name), field("start", &R::start),
        field("end", &R::end), field("wallclockMinutes", &R::wallclock_minutes),
        field("activeMinutes", &R::active_minutes), field("choiceAvailable", &R::choice_available));
};

template <>
struct Describe<app::ipc::NudgeRequest> {
    using R = app::ipc::NudgeRequest;
    static constexpr auto value = record<R>(
        "NudgeRequest", field("id", &R::id), field("kind", &R::kind), field("untrackedStart", &R::untracked_start),
        field("shownAt", &R::shown_at), field("suggestion", &R::suggestion),
        field("dominantAppName", &R::dominant_app_name), field("review", &R::review),
        field("aiSession", &R::ai_session), field("dismissAfterSeconds", &R::dismiss_after_seconds),
        field("surface", &R::surface));
};

template <>
struct Describe<app::ipc::RecoveryOrphan> {
    using R = app::ipc::RecoveryOrphan;
    static constexpr auto value = record<R>("RecoveryOrphan", field("entryId", &R::entry_id),
                                            field("startTime", &R::start_time),
                                            field("lastHeartbeat", &R::last_heartbeat));
};

template <>
struct Describe<app::ipc::RecoveryPrompt> {
    using R = app::ipc::RecoveryPrompt;
    static constexpr auto value = record<R>("RecoveryPrompt", field("id", &R::id),
                                            field("earliestStart", &R::earliest_start),
                                            field("orphans", &R::orphans));
};

template <>
struct Describe<app::ipc::IdleRecoveryItem> {
    using R = app::ipc::IdleRecoveryItem;
    static constexpr auto value = record<R>("IdleRecoveryItem", field("entryId", &R::entry_id),
                                            field("startTime", &R::start_time));
};

template <>
struct Describe<app::ipc::IdleRecoveryPrompt> {
    using R = app::ipc::IdleRecoveryPrompt;
    static constexpr auto value = record<R>(
        "IdleRecoveryPrompt", field("id", &R::id), field("idleStart", &R::idle_start),
        field("awayMinutes", &R::away_minutes), field("items", &R::items));
};

}  // namespace rure::core::record
