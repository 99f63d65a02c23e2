// The runtime state that survives restarts: the `PersistedRuntime` record, its file
// "state.json" in the data folder (read leniently, written whole through a temporary
// file), and the small operations on it. The descriptions at the end give each record's
// keys in file order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/errors.hpp>
#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::core::settings {

using time::UtcDateTime;

enum class OnboardingPhase : std::uint8_t { quickTrack, nudge, timeline, drag, trayHint, setup };
enum class MiniCorner : std::uint8_t { topLeft, topRight, bottomLeft, bottomRight };

std::string_view to_text(OnboardingPhase value) noexcept;
std::string_view to_text(MiniCorner value) noexcept;
std::optional<OnboardingPhase> onboarding_phase_from_text(std::string_view text) noexcept;
std::optional<MiniCorner> mini_corner_from_text(std::string_view text) noexcept;

struct NudgeRuntime {
    std::optional<UtcDateTime> last_shown_at;
    std::optional<UtcDateTime> snoozed_until;
    std::optional<UtcDateTime> muted_until;
    std::vector<std::string> suppressed_apps;
    std::map<std::string, std::int64_t> ignore_counts;
    std::optional<UtcDateTime> last_day_start_date;
    std::optional<UtcDateTime> last_review_date;
    bool operator==(const NudgeRuntime&) const = default;
};

struct DeferredIdleRecovery {
    UtcDateTime idle_start;
    std::vector<std::string> entry_ids;
    bool operator==(const DeferredIdleRecovery&) const = default;

    // idle_start when `entry_id` is listed (ASCII letters compared without regard to case).
    std::optional<UtcDateTime> idle_start_for(std::string_view entry_id) const;
};

struct AgentTrackingFlags {
    bool claude = false;
    bool codex = false;
    bool antigravity = false;
    bool operator==(const AgentTrackingFlags&) const = default;
};

struct MiniPlacement {
    MiniCorner corner = MiniCorner::bottomRight;
    double dx = 0.0;
    double dy = 0.0;
    std::optional<std::string> monitor;
    bool taskbar = false;
    bool operator==(const MiniPlacement&) const = default;
};

struct MiniTimerRuntime {
    std::optional<MiniPlacement> placement;
    bool operator==(const MiniTimerRuntime&) const = default;
};

struct PersistedRuntime {
    bool has_completed_onboarding = false;
    std::optional<OnboardingPhase> onboarding_phase;
    std::vector<std::string> recent_project_ids;  // newest first
    std::map<std::string, std::map<std::string, std::int64_t>> app_project_associations;
    NudgeRuntime nudge;
    std::optional<UtcDateTime> last_backup_at;
    std::optional<UtcDateTime> last_update_check_at;
    std::optional<DeferredIdleRecovery> deferred_idle_recovery;
    AgentTrackingFlags agent_tracking_enabled;
    bool did_backfill_frozen_earnings = false;
    bool auto_backup_default_applied = false;
    std::optional<std::string> store_recovery_backup_path;
    bool window_close_hint_shown = false;
    MiniTimerRuntime mini_timer;
    bool internal_hint_dismissed = false;

    bool operator==(const PersistedRuntime&) const = default;
};

// Time text of the state file: RFC 3339 in UTC with "Z", a fraction of 3, 6 or 9 digits
// only when the instant has one ("2024-05-01T08:30:05.250Z").
inline std::string format_state_time(UtcDateTime instant) { return time::format_rfc3339(instant); }
// Reads a time of the state file (time::parse_file_time).
inline std::optional<UtcDateTime> parse_state_time(std::string_view text) { return time::parse_file_time(text); }

// Lenient reading of a state file's text; never fails.
PersistedRuntime parse_runtime(std::string_view text);
// The record of the file; the defaults, silently, when it cannot be read as UTF-8 text.
PersistedRuntime load_runtime(const std::filesystem::path& path);
// The record of the start, and what the file held.
struct LoadedRuntime {
    PersistedRuntime runtime;
    // The file is there but holds no record to read (not UTF-8 text, not JSON, or no JSON
    // object): the record is the defaults, and the next save writes over it.
    bool unreadable = false;
};
// As load_runtime, the file read and parsed once.
LoadedRuntime read_runtime_file(const std::filesystem::path& path);
// The text save_runtime stores for the record (JSON error: a text that is not valid UTF-8).
rerud::base::expected<std::string, CoreError> encode_runtime(const PersistedRuntime& runtime);
// Writes the whole record through "state.json.tmp" and a rename.
rerud::base::expected<void, CoreError> save_runtime(const PersistedRuntime& runtime,
                                                    const std::filesystem::path& path);

// Most recently used projects: the id moves to the front (exact comparison), at most
// kRecentProjectLimit ids are kept.
inline constexpr std::size_t kRecentProjectLimit = 5;
void push_recent_project(std::vector<std::string>& recent_project_ids, std::string_view project_id);

}  // namespace rure::core::settings

namespace rure::core::record {

template <>
struct Describe<settings::OnboardingPhase> {
    static constexpr auto value = enumeration<settings::OnboardingPhase>(
        {"quickTrack", "nudge", "timeline", "drag", "trayHint", "setup"});
};
template <>
struct Describe<settings::MiniCorner> {
    static constexpr auto value =
        enumeration<settings::MiniCorner>({"topLeft", "topRight", "bottomLeft", "bottomRight"});
};

template <>
struct Describe<settings::NudgeRuntime> {
    using R = settings::NudgeRuntime;
    static constexpr auto value = defaulted_record<R>(
        "NudgeRuntime", field("lastShownAt", &R::last_shown_at), field("snoozedUntil", &R::snoozed_until),
        field("mutedUntil", &R::muted_until), field("suppressedApps", &R::suppressed_apps),
        field("ignoreCounts", &R::ignore_counts), field("lastDayStartDate", &R::last_day_start_date),
        field("lastReviewDate", &R::last_review_date));
};
template <>
struct Describe<settings::DeferredIdleRecovery> {
    using R = settings::DeferredIdleRecovery;
    static constexpr auto value =
        record<R>("DeferredIdleRecovery", field("idleStart", &R::idle_start), field("entryIds", &R::entry_ids));
};
template <>
struct Describe<settings::AgentTrackingFlags> {
    using R = settings::AgentTrackingFlags;
    static constexpr auto value = defaulted_record<R>("AgentTrackingFlags", field("claude", &R::claude),
                                                      field("codex", &R::codex), field("antigravity", &R::antigravity));
};
// A placement's taskbar flag is written only when set.
template <>
struct Describe<settings::MiniPlacement> {
    using R = settings::MiniPlacement;
    static constexpr auto value =
        record<R>("MiniPlacement", field("corner", &R::corner), field("dx", &R::dx), field("dy", &R::dy),
                  defaulted("monitor", &R::monitor), defaulted("taskbar", &R::taskbar).omitted(Omit::when_false));
};
template <>
struct Describe<settings::MiniTimerRuntime> {
    using R = settings::MiniTimerRuntime;
    static constexpr auto value = defaulted_record<R>("MiniTimerRuntime", field("placement", &R::placement));
};
// An absent deferred idle recovery leaves no key.
template <>
struct Describe<settings::PersistedRuntime> {
    using R = settings::PersistedRuntime;
    static constexpr auto value = defaulted_record<R>(
        "PersistedRuntime", field("hasCompletedOnboarding", &R::has_completed_onboarding),
        field("onboardingPhase", &R::onboarding_phase), field("recentProjectIds", &R::recent_project_ids),
        field("appProjectAssociations", &R::app_project_associations), field("nudge", &R::nudge),
        field("lastBackupAt", &R::last_backup_at), field("lastUpdateCheckAt", &R::last_update_check_at),
        field("deferredIdleRecovery", &R::deferred_idle_recovery).omitted(Omit::when_none),
        field("agentTrackingEnabled", &R::agent_tracking_enabled),
        field("didBackfillFrozenEarnings", &R::did_backfill_frozen_earnings),
        field("autoBackupDefaultApplied", &R::auto_backup_default_applied),
        field("storeRecoveryBackupPath", &R::store_recovery_backup_path),
        field("windowCloseHintShown", &R::window_close_hint_shown), field("miniTimer", &R::mini_timer),
        field("internalHintDismissed", &R::internal_hint_dismissed));
};

}  // namespace rure::core::record
