#include <set>

#include "rure/app/context/generated_context.hpp"

namespace rure::app::context {
namespace {

struct Group {
    std::vector<std::string> windows;
    std::vector<std::string> commands;
};

const std::vector<Group>& groups() {
    static const std::vector<Group> g = {
        {{"main", "mini", "nudge", "panel"}, {"get_snapshot", "open_data_folder", "quit_app"}},
        {{"main", "mini", "panel"}, {"open_main_window", "start_timer", "stop_timer"}},
        {{"main", "panel"},
         {"add_manual_entry", "assign_entry", "close_main_window", "create_project", "delete_entry",
          "ensure_internal_project", "get_catalog", "get_day_timeline", "get_entry", "main_set_dirty", "open_external",
          "panel_touch", "prepare_backfill", "set_entry_ignored", "stop_all_timers", "stop_timer_at", "update_entry",
          "update_running_entry", "update_settings"}},
        {{"nudge", "panel"}, {"nudge_act"}},
        {{"main"},
         {"accept_day_proposals", "agent_tools_status", "backup_choose_folder", "backup_create", "backup_pick_file",
          "backup_restore", "backup_set_password", "check_for_updates", "companion_revoke", "companion_start_pairing",
          "companion_status", "configure_toggle_shortcut", "create_client", "delete_client", "delete_project",
          "delete_project_and_entries", "delete_saved_filter", "delete_webhook", "dismiss_internal_hint",
          "download_update", "export_report_csv", "export_timesheet_pdf", "get_bucket_entries", "get_day_review",
          "get_meeting_proposals", "get_project_entries", "get_report", "install_mcp", "install_update",
          "invoke_suite_action", "list_entries", "list_ignored_entries", "list_saved_filters",
          "list_webhook_deliveries", "list_webhooks", "mcp_status", "mini_timer_reset_position", "open_log_folder",
          "open_suite_ask_link", "permanently_delete_client", "project_delete_plan", "refresh_suite_contacts",
          "reset_all_entries", "resolve_sentence", "restore_client", "restore_project", "retry_suite_sync",
          "reveal_path", "run_suite_own_action", "save_filter", "save_webhook", "send_feedback",
          "set_agent_tool_enabled", "set_day_proposal_dismissed", "set_toggle_shortcut", "suite_commands",
          "suite_intent_availability", "suite_search", "test_webhook", "update_client", "update_project",
          "whats_new_from_swift", "whats_new_media"}},
        {{"panel"},
         {"clear_error", "onboarding_close", "onboarding_complete_setup", "onboarding_reopen_setup",
          "onboarding_set_phase", "open_settings_window", "panel_esc_root", "panel_hide", "panel_ready",
          "panel_report_height", "panel_set_hold", "panel_set_modal", "panel_set_period", "resolve_idle_recovery",
          "resolve_recovery"}},
        {{"mini"}, {"mini_timer_pointer", "mini_timer_ready", "mini_timer_report_size"}},
        {{"nudge"}, {"nudge_ready", "nudge_report_height"}},
        // In the command table, but called by no window.
        {{}, {"backup_status", "export_csv", "open_reports_window", "permanently_delete_project", "search_entries",
              "uninstall_mcp"}},
    };
    return g;
}

std::string kebab(std::string_view command) {
    std::string out(command);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

}  // namespace

std::string allow_permission(std::string_view command) { return "allow-" + kebab(command); }
std::string deny_permission(std::string_view command) { return "deny-" + kebab(command); }

const std::vector<std::pair<std::string, std::vector<std::string>>>& command_grants() {
    static const auto table = [] {
        std::map<std::string, std::vector<std::string>> by_name;
        for (const Group& g : groups()) {
            for (const auto& c : g.commands) by_name[c];  // listed even without windows
            for (const auto& c : g.commands) {
                for (const auto& w : g.windows) by_name[c].push_back(w);
            }
        }
        std::vector<std::pair<std::string, std::vector<std::string>>> out(by_name.begin(), by_name.end());
        for (auto& [name, windows] : out) {
            std::vector<std::string> ordered;
            for (std::string_view label : kWindowLabels) {
                for (const auto& w : windows) {
                    if (w == label) ordered.push_back(w);
                }
            }
            windows = std::move(ordered);
        }
        return out;
    }();
    return table;
}

const std::vector<std::string>& granted_plugin_commands() {
    static const std::vector<std::string> commands = {
        "plugin:clipboard-manager|write_text",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:resources|close",
    };
    return commands;
}

namespace detail {

std::map<std::string, PermissionManifest, std::less<>> build_manifests() {
    std::map<std::string, PermissionManifest, std::less<>> manifests;

    // One permission allowing and one denying each command, named after it.
    auto add_allow_and_deny = [](PermissionManifest& m, const std::string& command) {
        PermissionEntry allow;
        allow.identifier = allow_permission(command);
        allow.commands_allow = {command};
        m.permissions.emplace(allow.identifier, allow);
        PermissionEntry deny;
        deny.identifier = deny_permission(command);
        deny.commands_deny = {command};
        m.permissions.emplace(deny.identifier, deny);
    };
    PermissionManifest app;
    for (const auto& [command, windows] : command_grants()) add_allow_and_deny(app, command);
    manifests.emplace("__app-acl__", std::move(app));

    // The updater plugin defines its permissions, but no window is granted any of them: updates
    // go through the program's own commands.
    PermissionManifest updater;
    for (const char* command : {"check", "download", "install", "download_and_install"}) {
        add_allow_and_deny(updater, command);
    }

    // The other framework manifests know only the permissions this program grants; every other
    // plugin command is unknown and refused.
    auto plugin = [](std::vector<std::pair<std::string, std::string>> permissions, bool with_default) {
        PermissionManifest m;
        std::vector<std::string> ids;
        for (auto& [id, command] : permissions) {
            PermissionEntry e;
            e.identifier = id;
            e.commands_allow = {command};
            ids.push_back(id);
            m.permissions.emplace(id, std::move(e));
        }
        if (with_default) m.default_set = PermissionSet{"default", ids};
        return m;
    };
    manifests.emplace("core:event", plugin({{"allow-listen", "listen"}, {"allow-unlisten", "unlisten"}}, true));
    manifests.emplace("clipboard-manager", plugin({{"allow-write-text", "write_text"}}, false));
    manifests.emplace("core:resources", plugin({{"allow-close", "close"}}, true));
    for (const char* name : {"core:app", "core:image", "core:menu", "core:path", "core:tray", "core:webview",
                             "core:window"}) {
        manifests.emplace(name, plugin({}, true));
    }
    for (const char* name : {"autostart", "dialog", "notification", "opener"}) manifests.emplace(name, plugin({}, true));
    for (const char* name : {"deep-link", "global-shortcut"}) manifests.emplace(name, plugin({}, false));
    manifests.emplace("updater", std::move(updater));
    PermissionManifest core;
    core.default_set = PermissionSet{
        "default",
        {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
         "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"}};
    manifests.emplace("core", std::move(core));
    return manifests;
}

webview::AccessTable build_access() {
    webview::AccessTable table;
    for (const auto& [command, windows] : command_grants()) {
        for (const auto& w : windows) table.allow(command, w);  // one grant per window
    }
    for (const auto& key : granted_plugin_commands()) {
        webview::CommandGrant grant;
        for (std::string_view label : kWindowLabels) grant.windows.emplace_back(std::string(label));
        table.allow(key, grant);
    }
    webview::Scope opener;
    for (const char* p : {"mailto:*", "tel:*", "http://*", "https://*"}) opener.allow.push_back({{"url", p}});
    table.set_global_scope("opener", opener);
    return table;
}

}  // namespace detail
}  // namespace rure::app::context
