#include "rure/app/snapshot/facts.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <rure/core/calc/status_title.hpp>

namespace rure::app::snapshot {

namespace status_title = core::calc::status_title;

status_title::StatusTimer status_timer(const ipc::RunningTimer& timer) {
    return {timer.description, timer.project_name, timer.client_color, timer.started_at};
}

std::vector<status_title::StatusTimer> status_timers(const std::vector<ipc::RunningTimer>& timers) {
    std::vector<status_title::StatusTimer> rows;
    rows.reserve(timers.size());
    for (const ipc::RunningTimer& t : timers) rows.push_back(status_timer(t));
    return rows;
}

ipc::StatusItem status_item(const std::vector<ipc::RunningTimer>& timers, std::int64_t today_minutes,
                            UtcDateTime now, core::settings::TrayLabelMode mode, const core::calc::TextLookup& texts) {
    status_title::StatusTitle s = status_title::build(status_timers(timers), today_minutes, now, mode, texts);
    return ipc::StatusItem{s.icon_state, std::move(s.title), std::move(s.tooltip), std::move(s.label),
                           std::move(s.window_title), std::move(s.dot_colors)};
}

ipc::SessionKind session_from_environment() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v != nullptr && *v != '\0';
    };
    if (set("WAYLAND_DISPLAY")) return ipc::SessionKind::wayland;
    if (set("DISPLAY")) return ipc::SessionKind::x11;
    return ipc::SessionKind::unknown;
}

ipc::ShellState default_shell(const core::settings::AppSettings& settings, const LocaleFacts& locale,
                              const std::filesystem::path& data_dir, ipc::UpdateChannel channel,
                              const std::optional<AvailableUpdate>& update) {
    ipc::ShellState shell;
    shell.session = session_from_environment();
    shell.hotkey.accelerator = settings.toggle_shortcut;
    shell.toggle_command = std::string(kPreSurfaceToggleCommand);
    shell.data_dir = data_dir.string();
    shell.log_dir = (data_dir / "logs").string();
    shell.locale = locale.locale;
    shell.first_weekday = locale.first_weekday;
    shell.hour_cycle = locale.hour_cycle;
    shell.update_channel = channel;
    if (channel == ipc::UpdateChannel::inApp) {
        shell.can_check_for_updates = true;
        if (update) {
            shell.update_available = update->version;
            shell.update_notes = update->notes;
        }
    }
    return shell;
}

std::vector<std::vector<std::int64_t>> zone_offsets(const core::calc::calendar::LocalCalendar& calendar,
                                                    UtcDateTime now) {
    namespace cal = core::calc::calendar;
    const UtcDateTime until = UtcDateTime::from_ymd_hms(now.date().year + 11, 1, 1, 0, 0, 0).value_or(now);
    const std::vector<cal::OffsetChange> changes = cal::offset_changes(calendar, UtcDateTime{}, until);
    std::vector<std::vector<std::int64_t>> rows;
    rows.reserve(changes.size() + 1);
    const auto minutes = [](std::int64_t seconds) { return (seconds + (seconds < 0 ? -30 : 30)) / 60; };
    for (const cal::OffsetChange& c : changes) rows.push_back({c.at.unix_millis(), minutes(c.offset_seconds)});
    rows.push_back({until.unix_millis(), minutes(calendar.offset_at(until))});
    return rows;
}

void apply_surface(ipc::ShellState& shell, const SurfaceFacts& surface) {
    shell.panel_mode = surface.panel_mode;
    shell.tray_available = surface.tray_available;
    shell.show_tray_hint = surface.show_tray_hint;
    shell.app_learning_available = surface.app_learning_available;
    shell.autostart_active = surface.autostart_active;
    shell.nudge_surface = surface.nudge_surface;
    shell.session = surface.session;
    shell.toggle_command = surface.toggle_command;
    shell.hotkey = surface.hotkey;
    shell.mini_timer = surface.mini_timer;
    if (surface.composited) shell.composited = surface.composited;
}

bool folder_reachable(const std::optional<std::string>& folder) {
    if (!folder || folder->empty()) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(*folder, ec) || ec) return false;
    return ::access(folder->c_str(), W_OK | X_OK) == 0;
}

namespace {

// The folder's components without empty and "." ones, so "/usr/bin/" names "/usr/bin".
std::vector<std::string> toggle_folder_parts(const std::filesystem::path& folder) {
    std::vector<std::string> parts;
    for (const auto& part : folder) {
        const std::string text = part.string();
        if (text.empty() || text == ".") continue;
        parts.push_back(text);
    }
    return parts;
}

bool toggle_plain_word(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           std::string_view("._-+,:@%=").find(c) != std::string_view::npos;
        if (!plain) return false;
    }
    return true;
}

}  // namespace

std::string toggle_command(const std::filesystem::path& executable, const std::optional<std::string>& path_env) {
    const std::filesystem::path folder = executable.parent_path();
    if (!folder.empty() && path_env) {
        const auto wanted = toggle_folder_parts(folder);
        std::string_view rest = *path_env;
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && toggle_folder_parts(std::filesystem::path(entry)) == wanted) {
                std::string name = executable.has_filename() ? executable.stem().string() : std::string("rure");
                // The stem names the program only where the folder holds a program by it (a link
                // beside an AppImage); else the shell finds the file by its whole name.
                if (executable.has_extension() && ::access((folder / name).c_str(), X_OK) != 0) {
                    name = executable.filename().string();
                }
                if (toggle_plain_word(name)) return name + " --toggle";
                break;
            }
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    std::string out = "\"";
    for (const char c : executable.string()) {
        if (c == '"' || c == '$' || c == '`' || c == '\\') out += '\\';
        out += c;
    }
    out += "\" --toggle";
    return out;
}

}  // namespace rure::app::snapshot
