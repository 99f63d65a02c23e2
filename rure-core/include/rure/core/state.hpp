// The runtime state that survives restarts: the `PersistedRuntime` record, its file
// "state.json" in the data folder (read leniently, written whole through a temporary
// file), and the small operations on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <rerud/base/expected.hpp>
#include <rure/core/errors.hpp>
#include <rure/core/time.hpp>

namespace rure::core::settings {

using Json = nlohmann::ordered_json;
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
std::string format_state_time(UtcDateTime instant);
// Reads an RFC 3339 time with "T", "t" or a space between date and time and "Z", "z",
// "UTC" (any case) or a numeric offset (±hh:mm, ±hhmm) as the zone, optionally after white
// space; trailing white space is allowed.
std::optional<UtcDateTime> parse_state_time(std::string_view text);

// Encoders with the keys in file order (an absent deferred idle recovery leaves no key, a
// placement's taskbar is written only when true).
Json to_json(const NudgeRuntime& value);
Json to_json(const DeferredIdleRecovery& value);
Json to_json(const AgentTrackingFlags& value);
Json to_json(const MiniPlacement& value);
Json to_json(const MiniTimerRuntime& value);
Json to_json(const PersistedRuntime& value);

// Strict decoders (object or positional list; required keys of DeferredIdleRecovery and
// MiniPlacement must be present).
std::optional<NudgeRuntime> decode_nudge_runtime(const Json& value);
std::optional<DeferredIdleRecovery> decode_deferred_idle_recovery(const Json& value);
std::optional<AgentTrackingFlags> decode_agent_tracking_flags(const Json& value);
std::optional<MiniPlacement> decode_mini_placement(const Json& value);
std::optional<MiniTimerRuntime> decode_mini_timer_runtime(const Json& value);
std::optional<PersistedRuntime> decode_persisted_runtime(const Json& value);

// Lenient reading of a state file's text; never fails.
PersistedRuntime parse_runtime(std::string_view text);
// The record of the file; the defaults, silently, when it cannot be read as UTF-8 text.
PersistedRuntime load_runtime(const std::filesystem::path& path);
// Writes the whole record through "state.json.tmp" and a rename.
rerud::base::expected<void, CoreError> save_runtime(const PersistedRuntime& runtime,
                                                    const std::filesystem::path& path);

// Most recently used projects: the id moves to the front (exact comparison), at most
// kRecentProjectLimit ids are kept.
inline constexpr std::size_t kRecentProjectLimit = 5;
void push_recent_project(std::vector<std::string>& recent_project_ids, std::string_view project_id);

}  // namespace rure::core::settings
