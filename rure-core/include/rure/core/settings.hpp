// The user's settings: the `AppSettings` record with its nested records, its file
// "settings.json" in the configuration folder (read leniently, written whole through a
// temporary file), and the settings patch the web UI sends. The descriptions at the end
// give each record's keys in file order; the file, the snapshot and the patch use them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/errors.hpp>
#include <rure/core/model.hpp>
#include <rure/core/record.hpp>

namespace rure::core::settings {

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

// The pretty file text of the settings (two-space indent, no trailing line break).
rerud::base::expected<std::string, CoreError> settings_text(const AppSettings& settings);

// Lenient reading of a settings file's text; never fails (see rure_core::lenient).
AppSettings parse_settings(std::string_view text);
// The settings of the file; the defaults, silently, when it cannot be read as UTF-8 text.
AppSettings load_settings(const std::filesystem::path& path);
// The settings of the start, and what the file held.
struct LoadedSettings {
    AppSettings settings;
    // The file is there but holds no settings to read (not UTF-8 text, not JSON, or no JSON
    // object): the settings are the defaults, and the next save writes over it.
    bool unreadable = false;
};
// As load_settings, the file read and parsed once; a missing file on a first run is created
// with the first-run values (a failed write is ignored) and those are returned.
LoadedSettings load_or_create_settings(const std::filesystem::path& path, bool first_run);
// Writes the whole record through "settings.json.tmp" and a rename.
rerud::base::expected<void, CoreError> save_settings(const AppSettings& settings,
                                                     const std::filesystem::path& path);
// Saves `changed` with `save` (the write of "settings.json") and only then makes it the
// settings held in `held`: after a failed save `held` is as the file is, so a change the user
// was told failed does not go on working and is not written by the next save. The caller
// holds the lock that guards `held`.
using SettingsSave = std::function<rerud::base::expected<void, CoreError>(const AppSettings&)>;
rerud::base::expected<void, CoreError> save_and_hold(AppSettings& held, AppSettings changed, const SettingsSave& save);

}  // namespace rure::core::settings

namespace rure::core::record {

template <>
struct Describe<settings::Appearance> {
    static constexpr auto value = enumeration<settings::Appearance>({"system", "light", "dark"});
};
template <>
struct Describe<settings::PanelModeSetting> {
    static constexpr auto value = enumeration<settings::PanelModeSetting>({"auto", "popover", "window"});
};
template <>
struct Describe<settings::TrayLabelMode> {
    static constexpr auto value = enumeration<settings::TrayLabelMode>({"taskAndTime", "timeOnly", "off"});
};

template <>
struct Describe<settings::ReminderSettings> {
    using R = settings::ReminderSettings;
    static constexpr auto value =
        defaulted_record<R>("ReminderSettings", field("enabled", &R::enabled), field("afterHours", &R::after_hours));
};
template <>
struct Describe<settings::IdleSettings> {
    using R = settings::IdleSettings;
    static constexpr auto value = defaulted_record<R>("IdleSettings", field("detectionEnabled", &R::detection_enabled),
                                                      field("timeoutMinutes", &R::timeout_minutes));
};
template <>
struct Describe<settings::NudgeSettings> {
    using R = settings::NudgeSettings;
    static constexpr auto value = defaulted_record<R>(
        "NudgeSettings", field("enabled", &R::enabled), field("thresholdMinutes", &R::threshold_minutes),
        field("workHoursEnabled", &R::work_hours_enabled), field("workStartHour", &R::work_start_hour),
        field("workEndHour", &R::work_end_hour), field("workdays", &R::workdays),
        field("snoozeMinutes", &R::snooze_minutes), field("endOfDayEnabled", &R::end_of_day_enabled),
        field("endOfDayHour", &R::end_of_day_hour), field("endOfDayMinUntracked", &R::end_of_day_min_untracked),
        field("learnAppProjects", &R::learn_app_projects));
};
template <>
struct Describe<settings::BillingSettings> {
    using R = settings::BillingSettings;
    static constexpr auto value = defaulted_record<R>(
        "BillingSettings", field("defaultCurrencyCode", &R::default_currency_code),
        field("defaultRoundingIncrementMinutes", &R::default_rounding_increment_minutes),
        field("defaultRoundingMode", &R::default_rounding_mode));
};
template <>
struct Describe<settings::BackupSettings> {
    using R = settings::BackupSettings;
    static constexpr auto value =
        defaulted_record<R>("BackupSettings", field("autoEnabled", &R::auto_enabled),
                            field("intervalDays", &R::interval_days), field("rotationCount", &R::rotation_count),
                            field("folder", &R::folder));
};
template <>
struct Describe<settings::AgentIdleMinutes> {
    using R = settings::AgentIdleMinutes;
    static constexpr auto value = defaulted_record<R>("AgentIdleMinutes", field("claude", &R::claude),
                                                      field("codex", &R::codex), field("antigravity", &R::antigravity));
};
template <>
struct Describe<settings::AgentSettings> {
    using R = settings::AgentSettings;
    static constexpr auto value =
        defaulted_record<R>("AgentSettings", field("idleMinutes", &R::idle_minutes),
                            field("statuslineEnabled", &R::statusline_enabled),
                            field("projectMapping", &R::project_mapping));
};
template <>
struct Describe<settings::MiniTimerSettings> {
    using R = settings::MiniTimerSettings;
    static constexpr auto value =
        defaulted_record<R>("MiniTimerSettings", field("enabled", &R::enabled),
                            field("hideWhenIdle", &R::hide_when_idle), field("hideFromCapture", &R::hide_from_capture));
};
template <>
struct Describe<settings::UpdateSettings> {
    using R = settings::UpdateSettings;
    static constexpr auto value = defaulted_record<R>("UpdateSettings", field("automaticCheck", &R::automatic_check));
};
// The only record of a patch whose keys are all required.
template <>
struct Describe<settings::BackupSchedule> {
    using R = settings::BackupSchedule;
    static constexpr auto value = record<R>("BackupSchedule", field("autoEnabled", &R::auto_enabled),
                                            field("intervalDays", &R::interval_days),
                                            field("rotationCount", &R::rotation_count));
};
template <>
struct Describe<settings::AppSettings> {
    using R = settings::AppSettings;
    static constexpr auto value = defaulted_record<R>(
        "AppSettings", field("language", &R::language), field("appearance", &R::appearance),
        field("panelMode", &R::panel_mode), field("trayLabel", &R::tray_label),
        field("toggleShortcut", &R::toggle_shortcut), field("launchAtLogin", &R::launch_at_login),
        field("reminder", &R::reminder), field("idle", &R::idle),
        field("activityCaptureEnabled", &R::activity_capture_enabled),
        field("activityCaptureTitles", &R::activity_capture_titles), field("nudge", &R::nudge),
        field("billing", &R::billing), field("backup", &R::backup), field("agents", &R::agents),
        field("miniTimer", &R::mini_timer), field("updates", &R::updates));
};
// Every key optional: absent or null leaves that setting unchanged.
template <>
struct Describe<settings::SettingsPatch> {
    using R = settings::SettingsPatch;
    static constexpr auto value = defaulted_record<R>(
        "SettingsPatch", field("language", &R::language), field("appearance", &R::appearance),
        field("panelMode", &R::panel_mode), field("trayLabel", &R::tray_label),
        field("launchAtLogin", &R::launch_at_login), field("reminder", &R::reminder), field("idle", &R::idle),
        field("activityCaptureEnabled", &R::activity_capture_enabled),
        field("activityCaptureTitles", &R::activity_capture_titles), field("nudge", &R::nudge),
        field("billing", &R::billing), field("backupSchedule", &R::backup_schedule), field("agents", &R::agents),
        field("miniTimer", &R::mini_timer), field("updates", &R::updates));
};

}  // namespace rure::core::record
