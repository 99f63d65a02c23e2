// The user's settings: the `AppSettings` record with its nested records, its file
// "settings.json" in the configuration folder (read leniently, written whole through a
// temporary file), and the settings patch the web UI sends.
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
#include <rure/core/model.hpp>

namespace rure::core::settings {

using Json = nlohmann::ordered_json;

enum class Appearance : std::uint8_t { system, light, dark };
enum class PanelModeSetting : std::uint8_t { auto_, popover, window };
enum class TrayLabelMode : std::uint8_t { taskAndTime, timeOnly, off };

// JSON strings of the enumerations ("system", "auto", "taskAndTime", …).
std::string_view to_text(Appearance value) noexcept;
std::string_view to_text(PanelModeSetting value) noexcept;
std::string_view to_text(TrayLabelMode value) noexcept;
std::optional<Appearance> appearance_from_text(std::string_view text) noexcept;
std::optional<PanelModeSetting> panel_mode_from_text(std::string_view text) noexcept;
std::optional<TrayLabelMode> tray_label_from_text(std::string_view text) noexcept;

struct ReminderSettings {
    bool enabled = false;
    double after_hours = 4.0;
    bool operator==(const ReminderSettings&) const = default;
};

struct IdleSettings {
    bool detection_enabled = false;
    std::int32_t timeout_minutes = 15;
    bool operator==(const IdleSettings&) const = default;
};

struct NudgeSettings {
    bool enabled = false;
    std::int32_t threshold_minutes = 10;
    bool work_hours_enabled = true;
    std::int32_t work_start_hour = 8;
    std::int32_t work_end_hour = 19;
    std::vector<std::int32_t> workdays = {2, 3, 4, 5, 6};  // 1 = Sunday … 7 = Saturday
    std::int32_t snooze_minutes = 90;
    bool end_of_day_enabled = true;
    std::int32_t end_of_day_hour = 17;
    std::int32_t end_of_day_min_untracked = 30;
    bool learn_app_projects = true;
    bool operator==(const NudgeSettings&) const = default;
};

struct BillingSettings {
    std::optional<std::string> default_currency_code;
    std::int32_t default_rounding_increment_minutes = 1;
    RoundingMode default_rounding_mode = RoundingMode::nearest;
    bool operator==(const BillingSettings&) const = default;
};

struct BackupSettings {
    bool auto_enabled = false;
    std::int32_t interval_days = 7;
    std::int32_t rotation_count = 5;
    std::optional<std::string> folder;
    bool operator==(const BackupSettings&) const = default;
};

struct AgentIdleMinutes {
    std::int32_t claude = 15;
    std::int32_t codex = 15;
    std::int32_t antigravity = 15;
    bool operator==(const AgentIdleMinutes&) const = default;
};

struct AgentSettings {
    AgentIdleMinutes idle_minutes;
    bool statusline_enabled = true;
    std::map<std::string, std::string> project_mapping;  // folder path → project label
    bool operator==(const AgentSettings&) const = default;
};

struct MiniTimerSettings {
    bool enabled = false;
    bool hide_when_idle = false;
    bool hide_from_capture = true;
    bool operator==(const MiniTimerSettings&) const = default;
};

struct UpdateSettings {
    bool automatic_check = true;
    bool operator==(const UpdateSettings&) const = default;
};

struct BackupSchedule {
    bool auto_enabled = false;
    std::int32_t interval_days = 7;
    std::int32_t rotation_count = 5;
    bool operator==(const BackupSchedule&) const = default;
};

// A settings change from the web UI: each present member replaces what its name says.
struct SettingsPatch {
    std::optional<std::string> language;  // trimmed; empty after trimming clears the language
    std::optional<Appearance> appearance;
    std::optional<PanelModeSetting> panel_mode;
    std::optional<TrayLabelMode> tray_label;
    std::optional<bool> launch_at_login;
    std::optional<ReminderSettings> reminder;
    std::optional<IdleSettings> idle;
    std::optional<bool> activity_capture_enabled;
    std::optional<bool> activity_capture_titles;
    std::optional<NudgeSettings> nudge;
    std::optional<BillingSettings> billing;
    std::optional<BackupSchedule> backup_schedule;  // backup.folder never changes here
    std::optional<AgentSettings> agents;
    std::optional<MiniTimerSettings> mini_timer;
    std::optional<UpdateSettings> updates;
};

struct AppSettings {
    std::optional<std::string> language;
    Appearance appearance = Appearance::system;
    PanelModeSetting panel_mode = PanelModeSetting::auto_;
    TrayLabelMode tray_label = TrayLabelMode::taskAndTime;
    std::string toggle_shortcut = "Ctrl+Super+T";
    bool launch_at_login = false;
    ReminderSettings reminder;
    IdleSettings idle;
    bool activity_capture_enabled = false;
    bool activity_capture_titles = false;
    NudgeSettings nudge;
    BillingSettings billing;
    BackupSettings backup;
    AgentSettings agents;
    MiniTimerSettings mini_timer;
    UpdateSettings updates;

    bool operator==(const AppSettings&) const = default;

    // The defaults with the reminder and idle detection switched on; written by the first
    // start of a fresh installation.
    static AppSettings first_run();

    // Applies every present member of the patch; true when any value changed.
    bool apply_patch(const SettingsPatch& patch);
};

// The record keeps any number as written; consumers that cannot use a value clamp it with
// these minimums where they read it.
inline constexpr std::int32_t kMinBackupRotationCount = 1;
inline constexpr std::int32_t kMinBackupIntervalDays = 1;
inline constexpr std::int32_t kMinIdleTimeoutMinutes = 1;
inline constexpr std::int32_t kMinSnoozeMinutes = 1;
inline constexpr std::int32_t kMinAgentIdleMinutes = 1;
inline constexpr std::int32_t kMinRoundingIncrementMinutes = 1;

// Number of automatic backups kept, at least kMinBackupRotationCount.
std::int32_t effective_rotation_count(const BackupSettings& backup) noexcept;
// Days between automatic backups, at least kMinBackupIntervalDays.
std::int32_t effective_interval_days(const BackupSettings& backup) noexcept;
// Idle timeout in minutes, at least kMinIdleTimeoutMinutes.
std::int32_t effective_idle_timeout_minutes(const IdleSettings& idle) noexcept;
// Snooze length in minutes, at least kMinSnoozeMinutes.
std::int32_t effective_snooze_minutes(const NudgeSettings& nudge) noexcept;
// Agent idle minutes of one tool value, at least kMinAgentIdleMinutes.
std::int32_t effective_agent_idle_minutes(std::int32_t minutes) noexcept;
// Default rounding increment, at least kMinRoundingIncrementMinutes.
std::int32_t effective_rounding_increment(const BillingSettings& billing) noexcept;

// Encoders to JSON values with the keys in file order.
Json to_json(const ReminderSettings& value);
Json to_json(const IdleSettings& value);
Json to_json(const NudgeSettings& value);
Json to_json(const BillingSettings& value);
Json to_json(const BackupSettings& value);
Json to_json(const AgentIdleMinutes& value);
Json to_json(const AgentSettings& value);
Json to_json(const MiniTimerSettings& value);
Json to_json(const UpdateSettings& value);
Json to_json(const BackupSchedule& value);
Json to_json(const AppSettings& value);

// Strict decoders: an object (missing keys take their defaults, unknown keys are ignored)
// or a list of the fields in key order; any invalid value fails the whole record.
std::optional<ReminderSettings> decode_reminder_settings(const Json& value);
std::optional<IdleSettings> decode_idle_settings(const Json& value);
std::optional<NudgeSettings> decode_nudge_settings(const Json& value);
std::optional<BillingSettings> decode_billing_settings(const Json& value);
std::optional<BackupSettings> decode_backup_settings(const Json& value);
std::optional<AgentIdleMinutes> decode_agent_idle_minutes(const Json& value);
std::optional<AgentSettings> decode_agent_settings(const Json& value);
std::optional<MiniTimerSettings> decode_mini_timer_settings(const Json& value);
std::optional<UpdateSettings> decode_update_settings(const Json& value);
std::optional<BackupSchedule> decode_backup_schedule(const Json& value);
std::optional<AppSettings> decode_app_settings(const Json& value);
// The enumeration rule: the exact string, or {"<name>": null}.
std::optional<Appearance> decode_appearance(const Json& value);
std::optional<PanelModeSetting> decode_panel_mode(const Json& value);
std::optional<TrayLabelMode> decode_tray_label(const Json& value);
std::optional<RoundingMode> decode_rounding_mode(const Json& value);

// The pretty file text of the settings (two-space indent, no trailing line break).
rerud::base::expected<std::string, CoreError> settings_text(const AppSettings& settings);

// Lenient reading of a settings file's text; never fails (see rure_core::lenient).
AppSettings parse_settings(std::string_view text);
// The settings of the file; the defaults, silently, when it cannot be read as UTF-8 text.
AppSettings load_settings(const std::filesystem::path& path);
// As load_settings; a missing file on a first run is created with the first-run values
// (a failed write is ignored) and those are returned.
AppSettings load_or_create_settings(const std::filesystem::path& path, bool first_run);
// Writes the whole record through "settings.json.tmp" and a rename.
rerud::base::expected<void, CoreError> save_settings(const AppSettings& settings,
                                                     const std::filesystem::path& path);

}  // namespace rure::core::settings
