// The application context compiled into rure: the shell configuration (identifier, version,
// security policies, plugin settings), the package facts, the default window icon, the
// permission manifests with the resolved command access per window, and the embedded web UI.
// Built once at start and only read afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "rure/webview/access.hpp"
#include "rure/webview/application.hpp"
#include "rure/webview/assets.hpp"

namespace rure::app::context {

// The reverse-DNS application identifier; the program's entry names the running instance by it
// before the context is built.
inline constexpr std::string_view kIdentifier = "app.ziduve.rure";

// Plugin name → its settings.
using PluginSettings = std::map<std::string, nlohmann::json, std::less<>>;

struct ShellConfig {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::string csp;                  // production policy
    std::string dev_csp;              // development policy
    std::string dev_url;              // development server (development builds only)
    std::string frontend_dist;        // the web UI's build output, relative to the configuration
    std::vector<std::string> windows;             // none: the program creates its windows
    std::optional<std::string> tray_icon;          // none
    std::vector<std::string> capabilities;         // none inside the configuration
    std::vector<std::string> bundle_icons;
    std::vector<std::string> external_binaries;
    PluginSettings plugins;
    // Optional page features of the framework: all off.
    bool global_script_object = false;
    bool freeze_prototype = false;
    bool asset_protocol = false;
    bool isolation = false;
    std::map<std::string, std::string> extra_headers;
};

struct SemanticVersion {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release;
    std::string build;
    static std::optional<SemanticVersion> parse(std::string_view text);
    std::string to_string() const;
    bool operator==(const SemanticVersion&) const = default;
};

struct PackageFacts {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct WindowIcon {
    static constexpr int kWidth = 32;
    static constexpr int kHeight = 32;
    std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct PermissionEntry {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::vector<nlohmann::json> scope_allow;
    std::vector<nlohmann::json> scope_deny;
};

struct PermissionSet {
    std::string identifier;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::map<std::string, PermissionEntry, std::less<>> permissions;
    std::optional<PermissionSet> default_set;
    std::map<std::string, PermissionSet, std::less<>> named_sets;
};

struct GeneratedContext {
    ShellConfig config;
    PackageFacts package;
    WindowIcon window_icon;
    const webview::AssetTable* assets = nullptr;
    std::map<std::string, PermissionManifest, std::less<>> manifests;
    webview::AccessTable access;
};

// The window labels, in the order grants list them.
inline constexpr std::array<std::string_view, 4> kWindowLabels = {"main", "mini", "nudge", "panel"};

// Builds the context around the embedded web UI. Every step works on constants; a failing
// parse is a broken build and ends the process.
GeneratedContext generated_context(const webview::AssetTable& assets);

// True when the "updater" settings are an object whose "pubkey" is a text that is not blank
// and whose "endpoints" is a list with at least one entry.
bool updater_configured(const PluginSettings& plugins);

// The program's 115 commands, each with the windows granted it ("main", "mini", "nudge",
// "panel" order; empty for commands no window may call).
const std::vector<std::pair<std::string, std::vector<std::string>>>& command_grants();
// The plugin commands this program serves to its web views; granted to all four windows.
const std::vector<std::string>& granted_plugin_commands();
// "allow-" / "deny-" plus the command name with "_" turned into "-".
std::string allow_permission(std::string_view command);
std::string deny_permission(std::string_view command);

// The production policy, the development policy and the development server's address.
std::string production_csp();
std::string development_csp();

// The web-view application configuration for this context (production policy).
webview::AppConfig webview_config(const GeneratedContext& context);

}  // namespace rure::app::context
