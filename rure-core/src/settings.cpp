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

using detail::RecordReader;

constexpr auto kAppearanceNames = std::to_array<std::string_view>({"system", "light", "dark"});
constexpr auto kPanelModeNames = std::to_array<std::string_view>({"auto", "popover", "window"});
constexpr auto kTrayLabelNames = std::to_array<std::string_view>({"taskAndTime", "timeOnly", "off"});
constexpr auto kRoundingModeNames = std::to_array<std::string_view>({"up", "down", "nearest"});

template <class T>
std::optional<T> nth(std::span<const std::string_view> names, std::string_view text) {
    std::size_t i = 0;
    for (const std::string_view name : names) {
        if (name == text) return static_cast<T>(i);
        ++i;
    }
    return std::nullopt;
}

template <class T>
std::string_view name_of(std::span<const std::string_view> names, T value) {
    return *(names.begin() + static_cast<std::size_t>(value));
}

// Runs `read` on field `index` when the document holds it; false on an invalid value.
template <class Read>
bool field(const RecordReader& r, std::size_t index, Read&& read) {
    const Json* v = r.field(index);
    return v == nullptr || read(*v);
}

template <class E>
auto enum_reader(E& out, std::span<const std::string_view> names) {
    return [&out, names](const Json& v) {
        const auto index = detail::read_enum_index(v, names);
        if (!index) return false;
        out = static_cast<E>(*index);
        return true;
    };
}

template <class T, class Decode>
auto record_reader(T& out, Decode decode) {
    return [&out, decode](const Json& v) {
        auto decoded = decode(v);
        if (!decoded) return false;
        out = std::move(*decoded);
        return true;
    };
}

auto bool_reader(bool& out) {
    return [&out](const Json& v) { return detail::read_bool(v, out); };
}
auto i32_reader(std::int32_t& out) {
    return [&out](const Json& v) { return detail::read_i32(v, out); };
}

}  // namespace

std::string_view to_text(Appearance value) noexcept { return name_of(kAppearanceNames, value); }
std::string_view to_text(PanelModeSetting value) noexcept { return name_of(kPanelModeNames, value); }
std::string_view to_text(TrayLabelMode value) noexcept { return name_of(kTrayLabelNames, value); }
std::optional<Appearance> appearance_from_text(std::string_view text) noexcept {
    return nth<Appearance>(kAppearanceNames, text);
}
std::optional<PanelModeSetting> panel_mode_from_text(std::string_view text) noexcept {
    return nth<PanelModeSetting>(kPanelModeNames, text);
}
std::optional<TrayLabelMode> tray_label_from_text(std::string_view text) noexcept {
    return nth<TrayLabelMode>(kTrayLabelNames, text);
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
    j["defaultCurrencyCode"] = v.default_currency_code ? Json(*v.default_currency_code) : Json(nullptr);
    j["defaultRoundingIncrementMinutes"] = v.default_rounding_increment_minutes;
    j["defaultRoundingMode"] = std::string(to_text(v.default_rounding_mode));
    return j;
}

Json to_json(const BackupSettings& v) {
    Json j = Json::object();
    j["autoEnabled"] = v.auto_enabled;
    j["intervalDays"] = v.interval_days;
    j["rotationCount"] = v.rotation_count;
    j["folder"] = v.folder ? Json(*v.folder) : Json(nullptr);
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
    j["language"] = v.language ? Json(*v.language) : Json(nullptr);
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
    const auto i = detail::read_enum_index(value, kAppearanceNames);
    return i ? std::optional<Appearance>(static_cast<Appearance>(*i)) : std::nullopt;
}
std::optional<PanelModeSetting> decode_panel_mode(const Json& value) {
    const auto i = detail::read_enum_index(value, kPanelModeNames);
    return i ? std::optional<PanelModeSetting>(static_cast<PanelModeSetting>(*i)) : std::nullopt;
}
std::optional<TrayLabelMode> decode_tray_label(const Json& value) {
    const auto i = detail::read_enum_index(value, kTrayLabelNames);
    return i ? std::optional<TrayLabelMode>(static_cast<TrayLabelMode>(*i)) : std::nullopt;
}
std::optional<RoundingMode> decode_rounding_mode(const Json& value) {
    const auto i = detail::read_enum_index(value, kRoundingModeNames);
    return i ? std::optional<RoundingMode>(static_cast<RoundingMode>(*i)) : std::nullopt;
}

std::optional<ReminderSettings> decode_reminder_settings(const Json& value) {
    const auto r = RecordReader::open(value, {"enabled", "afterHours"});
    if (!r) return std::nullopt;
    ReminderSettings out;
    if (!field(*r, 0, bool_reader(out.enabled)) ||
        !field(*r, 1, [&](const Json& v) { return detail::read_f64(v, out.after_hours); })) {
        return std::nullopt;
    }
    return out;
}

std::optional<IdleSettings> decode_idle_settings(const Json& value) {
    const auto r = RecordReader::open(value, {"detectionEnabled", "timeoutMinutes"});
    if (!r) return std::nullopt;
    IdleSettings out;
    if (!field(*r, 0, bool_reader(out.detection_enabled)) || !field(*r, 1, i32_reader(out.timeout_minutes))) {
        return std::nullopt;
    }
    return out;
}

std::optional<NudgeSettings> decode_nudge_settings(const Json& value) {
    const auto r = RecordReader::open(
        value, {"enabled", "thresholdMinutes", "workHoursEnabled", "workStartHour", "workEndHour", "workdays",
                "snoozeMinutes", "endOfDayEnabled", "endOfDayHour", "endOfDayMinUntracked", "learnAppProjects"});
    if (!r) return std::nullopt;
    NudgeSettings out;
    const bool ok = field(*r, 0, bool_reader(out.enabled)) && field(*r, 1, i32_reader(out.threshold_minutes)) &&
                    field(*r, 2, bool_reader(out.work_hours_enabled)) &&
                    field(*r, 3, i32_reader(out.work_start_hour)) && field(*r, 4, i32_reader(out.work_end_hour)) &&
                    field(*r, 5, [&](const Json& v) { return detail::read_i32_list(v, out.workdays); }) &&
                    field(*r, 6, i32_reader(out.snooze_minutes)) &&
                    field(*r, 7, bool_reader(out.end_of_day_enabled)) &&
                    field(*r, 8, i32_reader(out.end_of_day_hour)) &&
                    field(*r, 9, i32_reader(out.end_of_day_min_untracked)) &&
                    field(*r, 10, bool_reader(out.learn_app_projects));
    if (!ok) return std::nullopt;
    return out;
}

std::optional<BillingSettings> decode_billing_settings(const Json& value) {
    const auto r = RecordReader::open(
        value, {"defaultCurrencyCode", "defaultRoundingIncrementMinutes", "defaultRoundingMode"});
    if (!r) return std::nullopt;
    BillingSettings out;
    const bool ok =
        field(*r, 0, [&](const Json& v) { return detail::read_opt_text(v, out.default_currency_code); }) &&
        field(*r, 1, i32_reader(out.default_rounding_increment_minutes)) &&
        field(*r, 2, enum_reader(out.default_rounding_mode, kRoundingModeNames));
    if (!ok) return std::nullopt;
    return out;
}

std::optional<BackupSettings> decode_backup_settings(const Json& value) {
    const auto r = RecordReader::open(value, {"autoEnabled", "intervalDays", "rotationCount", "folder"});
    if (!r) return std::nullopt;
    BackupSettings out;
    const bool ok = field(*r, 0, bool_reader(out.auto_enabled)) && field(*r, 1, i32_reader(out.interval_days)) &&
                    field(*r, 2, i32_reader(out.rotation_count)) &&
                    field(*r, 3, [&](const Json& v) { return detail::read_opt_text(v, out.folder); });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<AgentIdleMinutes> decode_agent_idle_minutes(const Json& value) {
    const auto r = RecordReader::open(value, {"claude", "codex", "antigravity"});
    if (!r) return std::nullopt;
    AgentIdleMinutes out;
    if (!field(*r, 0, i32_reader(out.claude)) || !field(*r, 1, i32_reader(out.codex)) ||
        !field(*r, 2, i32_reader(out.antigravity))) {
        return std::nullopt;
    }
    return out;
}

std::optional<AgentSettings> decode_agent_settings(const Json& value) {
    const auto r = RecordReader::open(value, {"idleMinutes", "statuslineEnabled", "projectMapping"});
    if (!r) return std::nullopt;
    AgentSettings out;
    const bool ok = field(*r, 0, record_reader(out.idle_minutes, decode_agent_idle_minutes)) &&
                    field(*r, 1, bool_reader(out.statusline_enabled)) &&
                    field(*r, 2, [&](const Json& v) { return detail::read_text_map(v, out.project_mapping); });
    if (!ok) return std::nullopt;
    return out;
}

std::optional<MiniTimerSettings> decode_mini_timer_settings(const Json& value) {
    const auto r = RecordReader::open(value, {"enabled", "hideWhenIdle", "hideFromCapture"});
    if (!r) return std::nullopt;
    MiniTimerSettings out;
    if (!field(*r, 0, bool_reader(out.enabled)) || !field(*r, 1, bool_reader(out.hide_when_idle)) ||
        !field(*r, 2, bool_reader(out.hide_from_capture))) {
        return std::nullopt;
    }
    return out;
}

std::optional<UpdateSettings> decode_update_settings(const Json& value) {
    const auto r = RecordReader::open(value, {"automaticCheck"});
    if (!r) return std::nullopt;
    UpdateSettings out;
    if (!field(*r, 0, bool_reader(out.automatic_check))) return std::nullopt;
    return out;
}

std::optional<BackupSchedule> decode_backup_schedule(const Json& value) {
    const auto r = RecordReader::open(value, {"autoEnabled", "intervalDays", "rotationCount"});
    if (!r) return std::nullopt;
    BackupSchedule out;
    if (!field(*r, 0, bool_reader(out.auto_enabled)) || !field(*r, 1, i32_reader(out.interval_days)) ||
        !field(*r, 2, i32_reader(out.rotation_count))) {
        return std::nullopt;
    }
    return out;
}

std::optional<AppSettings> decode_app_settings(const Json& value) {
    const auto r = RecordReader::open(
        value, {"language", "appearance", "panelMode", "trayLabel", "toggleShortcut", "launchAtLogin", "reminder",
                "idle", "activityCaptureEnabled", "activityCaptureTitles", "nudge", "billing", "backup", "agents",
                "miniTimer", "updates"});
    if (!r) return std::nullopt;
    AppSettings out;
    const bool ok = field(*r, 0, [&](const Json& v) { return detail::read_opt_text(v, out.language); }) &&
                    field(*r, 1, enum_reader(out.appearance, kAppearanceNames)) &&
                    field(*r, 2, enum_reader(out.panel_mode, kPanelModeNames)) &&
                    field(*r, 3, enum_reader(out.tray_label, kTrayLabelNames)) &&
                    field(*r, 4, [&](const Json& v) { return detail::read_text(v, out.toggle_shortcut); }) &&
                    field(*r, 5, bool_reader(out.launch_at_login)) &&
                    field(*r, 6, record_reader(out.reminder, decode_reminder_settings)) &&
                    field(*r, 7, record_reader(out.idle, decode_idle_settings)) &&
                    field(*r, 8, bool_reader(out.activity_capture_enabled)) &&
                    field(*r, 9, bool_reader(out.activity_capture_titles)) &&
                    field(*r, 10, record_reader(out.nudge, decode_nudge_settings)) &&
                    field(*r, 11, record_reader(out.billing, decode_billing_settings)) &&
                    field(*r, 12, record_reader(out.backup, decode_backup_settings)) &&
                    field(*r, 13, record_reader(out.agents, decode_agent_settings)) &&
                    field(*r, 14, record_reader(out.mini_timer, decode_mini_timer_settings)) &&
                    field(*r, 15, record_reader(out.updates, decode_update_settings));
    if (!ok) return std::nullopt;
    return out;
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
