// How automatic backups, the settings application and the demo seeding reach the shared
// application state: its lock, its runtime writer, its services and its snapshot requests.
// What lives outside the state (the desktop surface, activity capture, the Claude Code status
// line, the frozen-earnings backfill) comes in as callbacks; an empty callback means that
// part is not in this build, and its effect says so instead of pretending.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rure/app/orchestrator/backup.hpp>
#include <rure/app/orchestrator/demo.hpp>
#include <rure/app/orchestrator/settings.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::orchestrator {

// The parts of a settings change that other components carry out.
struct SettingsEffects {
    // The test build's settings rules (probe builds only).
    std::function<void(core::settings::AppSettings&)> probe_rules;
    std::function<void(bool titles)> set_capture_titles;
    std::function<rerud::base::expected<void, std::string>()> start_activity_capture;
    std::function<void()> stop_activity_capture;
    // Enables or disables launch at login and returns the state the desktop really has.
    std::function<bool(bool enabled)> launch_at_login;
    std::function<void(core::settings::Appearance)> apply_theme;
    // The default suite container when none is attached (none when there is none).
    std::function<std::optional<std::filesystem::path>()> locate_suite_container;
    std::function<rerud::base::expected<void, std::string>(const std::optional<std::filesystem::path>& suite_folder,
                                                           std::string_view language, bool enabled)>
        sync_claude_statusline;
};

// The frozen-earnings backfill: entries frozen, none when it failed (it logs why).
using FrozenBackfill = std::function<std::optional<std::int64_t>(const storage::Store&, core::time::UtcDateTime)>;

std::shared_ptr<backup::AutoBackupHost> backup_host(std::shared_ptr<state::AppState> state, bool probe_build);
std::shared_ptr<settings::SettingsHost> settings_host(std::shared_ptr<state::AppState> state, bool probe_build,
                                                      SettingsEffects effects);
std::shared_ptr<demo::DemoHost> demo_host(std::shared_ptr<state::AppState> state, FrozenBackfill backfill);

}  // namespace rure::app::orchestrator
