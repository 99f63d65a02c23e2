#include "rure/core/settings.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <system_error>

#include "detail/file_text.hpp"
#include "detail/json_fields.hpp"
#include "rure/core/lenient.hpp"
#include "rure/core/text.hpp"

namespace rure::core::settings {
namespace {

using detail::field;

constexpr auto kAppearanceNames = std::to_array<std::string_view>({"system", "light", "dark"});
constexpr auto kPanelModeNames = std::to_array<std::string_view>({"auto", "popover", "window"});
constexpr auto kTrayLabelNames = std::to_array<std::string_view>({"taskAndTime", "timeOnly", "off"});
constexpr auto kRoundingModeNames = std::to_array<std::string_view>({"up", "down", "nearest"});

}  // namespace

std::string_view to_text(Appearance value) noexcept { return detail::enum_name(kAppearanceNames, value); }
std::string_view to_text(PanelModeSetting value) noexcept { return detail::enum_name(kPanelModeNames, value); }
std::string_view to_text(TrayLabelMode value) noexcept { return detail::enum_name(kTrayLabelNames, value); }
std::optional<Appearance> appearance_from_text(std::string_view text) noexcept {
    return detail::enum_from_name<Appearance>(kAppearanceNames, text);
}
std::optional<PanelModeSetting> panel_mode_from_text(std::string_view text) noexcept {
    return detail::enum_from_name<PanelModeSetting>(kPanelModeNames, text);
}
std::optional<TrayLabelMode> tray_label_from_text(std::string_view text) noexcept {
    return detail::enum_from_name<TrayLabelMode>(kTrayLabelNames, text);
}

// ---- encoders ----

Json to_json(const ReminderSettings& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["afterHours"] = detail::float_json(v.after_hours);
    return j;
}

Json to_json(const IdleSettings& v) {
    Json j = Json::object();
    j["detectionEnabled"] = v.detection_enabled;
    j["timeoutMinutes"] = v.timeout_minutes;
    return j;
}

Json to_json(const NudgeSettings& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["thresholdMinutes"] = v.threshold_minutes;
    j["workHoursEnabled"] = v.work_hours_enabled;
    j["workStartHour"] = v.work_start_hour;
    j["workEndHour"] = v.work_end_hour;
    j["workdays"] = Json::array();
    for (const std::int32_t d : v.workdays) j["workdays"].push_back(d);
    j["snoozeMinutes"] = v.snooze_minutes;
    j["endOfDayEnabled"] = v.end_of_day_enabled;
    j["endOfDayHour"] = v.end_of_day_hour;
    j["endOfDayMinUntracked"] = v.end_of_day_min_untracked;
    j["learnAppProjects"] = v.learn_app_projects;
    return j;
}

Json to_json(const BillingSettings& v) {
    Json j = Json::object();
    j["defaultCurrencyCode"] = detail::opt_text_json(v.default_currency_code);
    j["defaultRoundingIncrementMinutes"] = v.default_rounding_increment_minutes;
    j["defaultRoundingMode"] = std::string(to_text(v.default_rounding_mode));
    return j;
}

Json to_json(const BackupSettings& v) {
    Json j = Json::object();
    j["autoEnabled"] = v.auto_enabled;
    j["intervalDays"] = v.interval_days;
    j["rotationCount"] = v.rotation_count;
    j["folder"] = detail::opt_text_json(v.folder);
    return j;
}

Json to_json(const AgentIdleMinutes& v) {
    Json j = Json::object();
    j["claude"] = v.claude;
    j["codex"] = v.codex;
    j["antigravity"] = v.antigravity;
    return j;
}

Json to_json(const AgentSettings& v) {
    Json j = Json::object();
    j["idleMinutes"] = to_json(v.idle_minutes);
    j["statuslineEnabled"] = v.statusline_enabled;
    Json mapping = Json::object();
    for (const auto& [path, label] : v.project_mapping) mapping[path] = label;  // std::map: byte order
    j["projectMapping"] = std::move(mapping);
    return j;
}

Json to_json(const MiniTimerSettings& v) {
    Json j = Json::object();
    j["enabled"] = v.enabled;
    j["hideWhenIdle"] = v.hide_when_idle;
    j["hideFromCapture"] = v.hide_from_capture;
    return j;
}

Json to_json(const UpdateSettings& v) {
    Json j = Json::object();
    j["automaticCheck"] = v.automatic_check;
    return j;
}

Json to_json(const BackupSchedule& v) {
    Json j = Json::object();
    j["autoEnabled"] = v.auto_enabled;
    j["intervalDays"] = v.interval_days;
    j["rotationCount"] = v.rotation_count;
    return j;
}

Json to_json(const AppSettings& v) {
    Json j = Json::object();
    j["language"] = detail::opt_text_json(v.language);
    j["appearance"] = std::string(to_text(v.appearance));
    j["panelMode"] = std::string(to_text(v.panel_mode));
    j["trayLabel"] = std::string(to_text(v.tray_label));
    j["toggleShortcut"] = v.toggle_shortcut;
    j["launchAtLogin"] = v.launch_at_login;
    j["reminder"] = to_json(v.reminder);
    j["idle"] = to_json(v.idle);
    j["activityCaptureEnabled"] = v.activity_capture_enabled;
    j["activityCaptureTitles"] = v.activity_capture_titles;
    j["nudge"] = to_json(v.nudge);
    j["billing"] = to_json(v.billing);
    j["backup"] = to_json(v.backup);
    j["agents"] = to_json(v.agents);
    j["miniTimer"] = to_json(v.mini_timer);
    j["updates"] = to_json(v.updates);
    return j;
}

// ---- strict decoders ----

std::optional<Appearance> decode_appearance(const Json& value) {
    return detail::decode_enum<Appearance>(value, kAppearanceNames);
}
std::optional<PanelModeSetting> decode_panel_mode(const Json& value) {
    return detail::decode_enum<PanelModeSetting>(value, kPanelModeNames);
}
std::optional<TrayLabelMode> decode_tray_label(const Json& value) {
    return detail::decode_enum<TrayLabelMode>(value, kTrayLabelNames);
}
std::optional<RoundingMode> decode_rounding_mode(const Json& value) {
    return detail::decode_enum<RoundingMode>(value, kRoundingModeNames);
}

std::optional<ReminderSettings> decode_reminder_settings(const Json& value) {
    using R = ReminderSettings;
    return detail::decode_record<R>(value, field("enabled", &R::enabled, detail::read_bool),
                                    field("afterHours", &R::after_hours, detail::read_f64));
}

std::optional<IdleSettings> decode_idle_settings(const Json& value) {
    using R = IdleSettings;
    return detail::decode_record<R>(value, field("detectionEnabled", &R::detection_enabled, detail::read_bool),
                                    field("timeoutMinutes", &R::timeout_minutes, detail::read_i32));
}

std::optional<NudgeSettings> decode_nudge_settings(const Json& value) {
    using R = NudgeSettings;
    return detail::decode_record<R>(
        value, field("enabled", &R::enabled, detail::read_bool),
        field("thresholdMinutes", &R::threshold_minutes, detail::read_i32),
        field("workHoursEnabled", &R::work_hours_enabled, detail::read_bool),
        field("workStartHour", &R::work_start_hour, detail::read_i32),
        field("workEndHour", &R::work_end_hour, detail::read_i32),
        field("workdays", &R::workdays, detail::read_i32_list),
        field("snoozeMinutes", &R::snooze_minutes, detail::read_i32),
        field("endOfDayEnabled", &R::end_of_day_enabled, detail::read_bool),
        field("endOfDayHour", &R::end_of_day_hour, detail::read_i32),
        field("endOfDayMinUntracked", &R::end_of_day_min_untracked, detail::read_i32),
        field("learnAppProjects", &R::learn_app_projects, detail::read_bool));
}

std::optional<BillingSettings> decode_billing_settings(const Json& value) {
    using R = BillingSettings;
    return detail::decode_record<R>(
        value, field("defaultCurrencyCode", &R::default_currency_code, detail::read_opt_text),
        field("defaultRoundingIncrementMinutes", &R::default_rounding_increment_minutes, detail::read_i32),
        field("defaultRoundingMode", &R::default_rounding_mode, detail::enum_reader<RoundingMode>(kRoundingModeNames)));
}

std::optional<BackupSettings> decode_backup_settings(const Json& value) {
    using R = BackupSettings;
    return detail::decode_record<R>(value, field("autoEnabled", &R::auto_enabled, detail::read_bool),
                                    field("intervalDays", &R::interval_days, detail::read_i32),
                                    field("rotationCount", &R::rotation_count, detail::read_i32),
                                    field("folder", &R::folder, detail::read_opt_text));
}

std::optional<AgentIdleMinutes> decode_agent_idle_minutes(const Json& value) {
    using R = AgentIdleMinutes;
    return detail::decode_record<R>(value, field("claude", &R::claude, detail::read_i32),
                                    field("codex", &R::codex, detail::read_i32),
                                    field("antigravity", &R::antigravity, detail::read_i32));
}

std::optional<AgentSettings> decode_agent_settings(const Json& value) {
    using R = AgentSettings;
    return detail::decode_record<R>(
        value, field("idleMinutes", &R::idle_minutes, detail::record_reader(decode_agent_idle_minutes)),
        field("statuslineEnabled", &R::statusline_enabled, detail::read_bool),
        field("projectMapping", &R::project_mapping, detail::read_text_map));
}

std::optional<MiniTimerSettings> decode_mini_timer_settings(const Json& value) {
    using R = MiniTimerSettings;
    return detail::decode_record<R>(value, field("enabled", &R::enabled, detail::read_bool),
                                    field("hideWhenIdle", &R::hide_when_idle, detail::read_bool),
                                    field("hideFromCapture", &R::hide_from_capture, detail::read_bool));
}

std::optional<UpdateSettings> decode_update_settings(const Json& value) {
    using R = UpdateSettings;
    return detail::decode_record<R>(value, field("automaticCheck", &R::automatic_check, detail::read_bool));
}

std::optional<BackupSchedule> decode_backup_schedule(const Json& value) {
    using R = BackupSchedule;
    return detail::decode_record<R>(value, field("autoEnabled", &R::auto_enabled, detail::read_bool),
                                    field("intervalDays", &R::interval_days, detail::read_i32),
                                    field("rotationCount", &R::rotation_count, detail::read_i32));
}

std::optional<AppSettings> decode_app_settings(const Json& value) {
    using R = AppSettings;
    using detail::record_reader;
    return detail::decode_record<R>(
        value, field("language", &R::language, detail::read_opt_text),
        field("appearance", &R::appearance, detail::enum_reader<Appearance>(kAppearanceNames)),
        field("panelMode", &R::panel_mode, detail::enum_reader<PanelModeSetting>(kPanelModeNames)),
        field("trayLabel", &R::tray_label, detail::enum_reader<TrayLabelMode>(kTrayLabelNames)),
        field("toggleShortcut", &R::toggle_shortcut, detail::read_text),
        field("launchAtLogin", &R::launch_at_login, detail::read_bool),
        field("reminder", &R::reminder, record_reader(decode_reminder_settings)),
        field("idle", &R::idle, record_reader(decode_idle_settings)),
        field("activityCaptureEnabled", &R::activity_capture_enabled, detail::read_bool),
        field("activityCaptureTitles", &R::activity_capture_titles, detail::read_bool),
        field("nudge", &R::nudge, record_reader(decode_nudge_settings)),
        field("billing", &R::billing, record_reader(decode_billing_settings)),
        field("backup", &R::backup, record_reader(decode_backup_settings)),
        field("agents", &R::agents, record_reader(decode_agent_settings)),
        field("miniTimer", &R::mini_timer, record_reader(decode_mini_timer_settings)),
        field("updates", &R::updates, record_reader(decode_update_settings)));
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
    return pretty_json(to_json(settings));
}

AppSettings parse_settings(std::string_view text) {
    return lenient::decode(
        text, AppSettings{}, [](const AppSettings& s) { return to_json(s); },
        [](const Json& v) { return decode_app_settings(v); });
}

AppSettings load_settings(const std::filesystem::path& path) {
    const auto content = detail::read_utf8_file(path);
    if (!content) return AppSettings{};
    return parse_settings(*content);
}

AppSettings load_or_create_settings(const std::filesystem::path& path, bool first_run) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    const bool exists = !ec && std::filesystem::exists(status);
    if (exists) return load_settings(path);
    if (first_run) {
        AppSettings initial = AppSettings::first_run();
        (void)save_settings(initial, path);  // a failed first write is not fatal
        return initial;
    }
    return load_settings(path);
}

rerud::base::expected<void, CoreError> save_settings(const AppSettings& settings,
                                                     const std::filesystem::path& path) {
    return write_json_file(to_json(settings), path);
}

}  // namespace rure::core::settings
