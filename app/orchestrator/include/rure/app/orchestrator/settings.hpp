// The one way settings change while the program runs: a patch from the web UI merged into
// the settings, "settings.json" written, and each changed setting made to take effect at once
// (billing defaults, activity capture, launch at login, the UI language, the window theme,
// automatic backups, the Claude Code status line). Everything else is read by the parts that
// use it when they next run; the snapshot requested at the end shows the change at once.
//
// A failed write of "settings.json" leaves the previous settings in memory and the error goes
// back to the caller: memory and file never disagree, and no effect runs.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rure/core/settings.hpp>

namespace rure::app::orchestrator::settings {

// What the settings application needs of the application.
class SettingsHost {
public:
    virtual ~SettingsHost() = default;

    // Runs `change` with the settings of the application state while its lock is held.
    virtual void with_settings_locked(const std::function<void(core::settings::AppSettings&)>& change) = 0;
    // Writes "settings.json" (called inside `with_settings_locked`).
    virtual rerud::base::expected<void, core::CoreError> save_settings(const core::settings::AppSettings& settings) = 0;
    virtual bool probe_build() const = 0;
    // The test build's rules: launch at login off, automatic backups off, a toggle shortcut
    // that build can use.
    virtual void apply_probe_rules(core::settings::AppSettings& settings) const = 0;
    // "de" or "en" for these settings; and for the settings held now.
    virtual std::string ui_language_of(const core::settings::AppSettings& settings) const = 0;
    virtual std::string ui_language() const = 0;
    // Whether the desktop application exists yet (launch at login and the theme need it).
    virtual bool has_application() const = 0;

    // ---- the effects
    virtual void set_billing_defaults(const core::settings::AppSettings& settings) = 0;
    virtual void set_capture_titles(bool titles) = 0;  // one atomic store
    virtual rerud::base::expected<void, std::string> start_activity_capture() = 0;
    virtual void stop_activity_capture() = 0;
    // Asks the desktop to enable or disable launch at login; the state it really has.
    virtual bool apply_launch_at_login(bool enabled) = 0;
    virtual void set_ui_german(bool german) = 0;
    virtual void apply_theme(core::settings::Appearance appearance) = 0;
    // One automatic-backup run on its own thread.
    virtual void start_auto_backup_now() = 0;
    // The attached suite container, else the located default one, else none.
    virtual std::optional<std::filesystem::path> suite_container_folder() const = 0;
    // Installs (true) or removes (false) the Claude Code status line; runs on its own thread.
    virtual rerud::base::expected<void, std::string> sync_claude_statusline(
        const std::optional<std::filesystem::path>& suite_folder, std::string_view language, bool enabled) = 0;
    virtual void request_snapshot(bool data_changed) = 0;
};

// Merges the patch, writes "settings.json" and runs the effects of what changed. A patch that
// changes nothing writes, logs and requests nothing. The error is the write's display text.
rerud::base::expected<void, std::string> apply_settings(const std::shared_ptr<SettingsHost>& host,
                                                        const core::settings::SettingsPatch& patch);

// Installs or removes the Claude Code status line on a thread of its own, as the setting
// stands when that thread's turn comes (the threads of quick changes take turns, and the last
// one leaves the status line as the setting was left); the outcome is only logged.
void sync_statusline_async(const std::shared_ptr<SettingsHost>& host);

}  // namespace rure::app::orchestrator::settings
