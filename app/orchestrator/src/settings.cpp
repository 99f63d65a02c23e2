#include "rure/app/orchestrator/settings.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>

namespace rure::app::orchestrator::settings {

using core::settings::AppSettings;
using rerud::base::expected;
using rerud::base::unexpected;

namespace {

auto settings_apply_log() { return rerud::base::log::get("rure_app::orchestrator::settings"); }

// The status-line threads take turns here, and each applies the setting as it stands once its
// turn comes: the lock does not hand over in the order the threads asked, so a value captured
// when the thread started could be written after a newer one.
std::mutex& statusline_turn() {
    static std::mutex mutex;
    return mutex;
}

// The settings before and after one successful patch, or why none was applied.
struct PatchedSettings {
    bool changed = false;
    AppSettings old_settings;
    AppSettings new_settings;
    std::optional<std::string> write_error;
};

PatchedSettings patch_and_write(SettingsHost& host, const core::settings::SettingsPatch& patch) {
    PatchedSettings out;
    host.with_settings_locked([&](AppSettings& settings) {
        out.old_settings = settings;
        AppSettings patched = settings;
        if (!patched.apply_patch(patch)) return;
        out.changed = true;
        if (host.probe_build()) host.apply_probe_rules(patched);
        // The file keeps the old values after a failed save; so does memory.
        if (auto saved = core::settings::save_and_hold(settings, std::move(patched),
                                                            [&](const AppSettings& s) { return host.save_settings(s); });
            !saved) {
            out.write_error = saved.error().text();
            return;
        }
        out.new_settings = settings;
    });
    return out;
}

// The desktop may refuse launch at login: the setting follows what it really did.
void apply_launch_at_login(SettingsHost& host, bool requested) {
    const bool real = host.apply_launch_at_login(requested);
    if (real == requested) return;
    settings_apply_log()->warn("launch at login refused by the OS → reverted to {}", real);
    host.with_settings_locked([&](AppSettings& settings) {
        settings.launch_at_login = real;
        if (auto saved = host.save_settings(settings); !saved) {
            settings_apply_log()->warn("settings not saved: {}", saved.error().text());
        }
    });
}

void run_effects(const std::shared_ptr<SettingsHost>& host, const AppSettings& old_settings,
                 const AppSettings& new_settings) {
    if (old_settings.billing != new_settings.billing) host->set_billing_defaults(new_settings);
    if (old_settings.activity_capture_titles != new_settings.activity_capture_titles) {
        host->set_capture_titles(new_settings.activity_capture_titles);
    }
    if (old_settings.activity_capture_enabled != new_settings.activity_capture_enabled) {
        if (!new_settings.activity_capture_enabled) {
            host->stop_activity_capture();
        } else if (auto started = host->start_activity_capture(); !started) {
            settings_apply_log()->warn("activity capture: {}", started.error());
        }
    }
    if (old_settings.launch_at_login != new_settings.launch_at_login && host->has_application()) {
        apply_launch_at_login(*host, new_settings.launch_at_login);
    }
    const std::string new_language = host->ui_language_of(new_settings);
    if (host->ui_language_of(old_settings) != new_language) host->set_ui_german(new_language == "de");
    if (old_settings.appearance != new_settings.appearance && host->has_application()) {
        host->apply_theme(new_settings.appearance);
    }
    if (old_settings.backup != new_settings.backup) host->start_auto_backup_now();
    if (old_settings.agents.statusline_enabled != new_settings.agents.statusline_enabled) {
        sync_statusline_async(host);
    }
}

}  // namespace

expected<void, std::string> apply_settings(const std::shared_ptr<SettingsHost>& host,
                                           const core::settings::SettingsPatch& patch) {
    PatchedSettings patched = patch_and_write(*host, patch);
    if (!patched.changed) return {};
    if (patched.write_error) return unexpected(std::move(*patched.write_error));
    settings_apply_log()->info("settings updated");
    run_effects(host, patched.old_settings, patched.new_settings);
    host->request_snapshot(false);
    return {};
}

void sync_statusline_async(const std::shared_ptr<SettingsHost>& host) {
    std::string language = host->ui_language();
    std::optional<std::filesystem::path> folder = host->suite_container_folder();
    auto started = runtime::spawn_detached(
        "rure-statusline", [host, folder = std::move(folder), language = std::move(language)] {
            const std::lock_guard turn(statusline_turn());
            bool enabled = true;
            host->with_settings_locked([&](AppSettings& settings) { enabled = settings.agents.statusline_enabled; });
            if (auto synced = host->sync_claude_statusline(folder, language, enabled); !synced) {
                settings_apply_log()->warn("Claude Code status line not updated: {}", synced.error());
                return;
            }
            settings_apply_log()->info("Claude Code status line {}", enabled ? "synced" : "removed");
        });
    if (!started) settings_apply_log()->warn("Claude Code status line not updated: no thread ({})", started.error());
}

}  // namespace rure::app::orchestrator::settings
