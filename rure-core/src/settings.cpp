#include "rure/core/settings.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "detail/record_file.hpp"
#include "rure/core/lenient.hpp"
#include "rure/core/record_json.hpp"
#include "rure/core/text.hpp"

namespace rure::core::settings {

std::string_view to_text(Appearance value) noexcept { return record::name_of(value); }
std::string_view to_text(PanelModeSetting value) noexcept { return record::name_of(value); }
std::string_view to_text(TrayLabelMode value) noexcept { return record::name_of(value); }
std::optional<Appearance> appearance_from_text(std::string_view text) noexcept {
    return record::from_name<Appearance>(text);
}
std::optional<PanelModeSetting> panel_mode_from_text(std::string_view text) noexcept {
    return record::from_name<PanelModeSetting>(text);
}
std::optional<TrayLabelMode> tray_label_from_text(std::string_view text) noexcept {
    return record::from_name<TrayLabelMode>(text);
}

// ---- record operations ----

AppSettings AppSettings::first_run() {
    AppSettings s;
    s.reminder.enabled = true;
    s.idle.detection_enabled = true;
    return s;
}

bool AppSettings::apply_patch(const SettingsPatch& patch) {
    const AppSettings before = *this;
    if (patch.language) {
        const std::string_view trimmed = text::trim(*patch.language);
        if (trimmed.empty()) {
            language.reset();
        } else {
            language = std::string(trimmed);
        }
    }
    if (patch.appearance) appearance = *patch.appearance;
    if (patch.panel_mode) panel_mode = *patch.panel_mode;
    if (patch.tray_label) tray_label = *patch.tray_label;
    if (patch.launch_at_login) launch_at_login = *patch.launch_at_login;
    if (patch.reminder) reminder = *patch.reminder;
    if (patch.idle) idle = *patch.idle;
    if (patch.activity_capture_enabled) activity_capture_enabled = *patch.activity_capture_enabled;
    if (patch.activity_capture_titles) activity_capture_titles = *patch.activity_capture_titles;
    if (patch.nudge) nudge = *patch.nudge;
    if (patch.billing) billing = *patch.billing;
    if (patch.backup_schedule) {
        backup.auto_enabled = patch.backup_schedule->auto_enabled;
        backup.interval_days = patch.backup_schedule->interval_days;
        backup.rotation_count = patch.backup_schedule->rotation_count;
    }
    if (patch.agents) agents = *patch.agents;
    if (patch.mini_timer) mini_timer = *patch.mini_timer;
    if (patch.updates) updates = *patch.updates;
    return !(*this == before);
}

// ---- consumer clamps ----

std::int32_t effective_rotation_count(const BackupSettings& backup) noexcept {
    return std::max(backup.rotation_count, kMinBackupRotationCount);
}
std::int32_t effective_interval_days(const BackupSettings& backup) noexcept {
    return std::max(backup.interval_days, kMinBackupIntervalDays);
}
std::int32_t effective_idle_timeout_minutes(const IdleSettings& idle) noexcept {
    return std::max(idle.timeout_minutes, kMinIdleTimeoutMinutes);
}
std::int32_t effective_snooze_minutes(const NudgeSettings& nudge) noexcept {
    return std::max(nudge.snooze_minutes, kMinSnoozeMinutes);
}
std::int32_t effective_agent_idle_minutes(std::int32_t minutes) noexcept {
    return std::max(minutes, kMinAgentIdleMinutes);
}
std::int32_t effective_rounding_increment(const BillingSettings& billing) noexcept {
    return std::max(billing.default_rounding_increment_minutes, kMinRoundingIncrementMinutes);
}

// ---- the file ----

rerud::base::expected<std::string, CoreError> settings_text(const AppSettings& settings) {
    return pretty_json(record::to_json(settings));
}

AppSettings parse_settings(std::string_view text) {
    return lenient::decode(text, AppSettings{}, record::to_json<AppSettings>, record::from_json<AppSettings>);
}

namespace {

// The file's settings, read and parsed once, and whether it held none to read.
LoadedSettings read_settings_file(const std::filesystem::path& path, bool exists) {
    auto read = detail::read_record_file<AppSettings>(path, exists);
    return {std::move(read.record), read.unreadable};
}

}  // namespace

AppSettings load_settings(const std::filesystem::path& path) { return read_settings_file(path, true).settings; }

LoadedSettings load_or_create_settings(const std::filesystem::path& path, bool first_run) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const bool exists = !ec && std::filesystem::exists(status);
    if (!exists && first_run) {
        AppSettings initial = AppSettings::first_run();
        (void)save_settings(initial, path);  // a failed first write is not fatal
        return {std::move(initial), false};
    }
    return read_settings_file(path, exists);
}

rerud::base::expected<void, CoreError> save_settings(const AppSettings& settings,
                                                     const std::filesystem::path& path) {
    return write_json_file(record::to_json(settings), path);
}

rerud::base::expected<void, CoreError> save_and_hold(AppSettings& held, AppSettings changed, const SettingsSave& save) {
    RERUD_TRY(save(changed));
    held = std::move(changed);
    return {};
}

}  // namespace rure::core::settings
