#include <rerud/mcp/tracking_setup.hpp>

#include <array>
#include <system_error>

#include <fmt/format.h>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/ai/hook_script.hpp>
#include <rerud/ai/tool_config.hpp>
#include <rerud/base/direction.hpp>
#include <rerud/base/error_of.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/action_policy.hpp>
#include <rerud/mcp/client.hpp>

#include "path_inside.hpp"

namespace rerud::mcp::tracking_setup {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::base::unexpected;
using rerud::graph::IoError;

namespace {

constexpr std::string_view kTrackingMarker = ".rure";
constexpr std::string_view kTrackingClaudeDir = ".claude";
constexpr std::string_view kTrackingSettings = "settings.local.json";

// Folders of the operating system that are never project folders.
constexpr std::array<std::string_view, 18> kTrackingSystemFolders = {
    "/bin",     "/sbin",         "/usr",    "/etc",          "/dev",         "/proc",
    "/sys",     "/boot",         "/lib",    "/lib64",        "/var/lib",     "/var/log",
    "/System",  "/Library",      "/Applications", "/private/etc", "/private/var/db", "/private/var/log"};

std::string tracking_path_text(const fs::path& path) { return rerud::graph::text::to_utf8_lossy(path.native()); }

// The canonical path when it can be resolved, else the path as it is.
fs::path tracking_canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return ec ? path : canonical;
}

// The canonical path of a folder that exists. A path holding a NUL byte names no file: the
// system calls would stop at that byte and resolve a shorter path instead.
std::optional<fs::path> tracking_resolved(const fs::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

// A project or client name from the AI client as the folder question shows it: without the
// characters that start a line or hide themselves, then trimmed. A name of which nothing shows is
// no name.
std::string tracking_name(std::string_view text) {
    const std::string kept = graph_service::sanitize_param_value(text, std::string::npos);
    return std::string(rerud::graph::text::trim_unicode(kept));
}

// The name as the marker holds it: without the characters that start a line, then trimmed. The
// hook takes the marker's first line for the project, so a line break left in a name would track
// the sessions on whatever stands before it instead of the project the user allowed. The joiner
// of an emoji, the non-joiner of a Persian word or a direction mark stay: they are part of the
// project's name, and the app finds no project by the name without them.
std::string tracking_marker_name(std::string_view text) {
    if (tracking_name(text).empty()) return {};
    return std::string(rerud::graph::text::trim_unicode(graph_service::one_line_param_value(text)));
}

server::ToolOutcome tracking_error(std::string text) { return server::ToolOutcome{std::move(text), true}; }

std::string tracking_refusal(std::string_view folder_text, std::string_view reason) {
    return fmt::format("Error: setup_tracking refuses {}: {}. Nothing was written.", folder_text, reason);
}

SetupError tracking_io(std::error_code ec) { return SetupError::io(IoError{ec, {}}); }

// An optional text argument given as something other than a string (null counts as left out).
// Falling back to the working folder or to no client for it would write where, or for what,
// the AI client did not ask.
bool tracking_wrong_kind(const json& arguments, std::string_view key) {
    const auto it = arguments.find(key);
    return it != arguments.end() && !it->is_string() && !it->is_null();
}

}  // namespace

// ---- errors -----------------------------------------------------------------------------------

SetupError SetupError::empty_project() { return base::error_of(&SetupError::kind_, Kind::EmptyProject); }

SetupError SetupError::no_home() { return base::error_of(&SetupError::kind_, Kind::NoHome); }

SetupError SetupError::invalid_settings(fs::path settings) {
    return base::error_of(&SetupError::kind_, Kind::InvalidSettings, &SetupError::settings_, std::move(settings));
}

SetupError SetupError::io(IoError error) {
    return base::error_of(&SetupError::kind_, Kind::Io, &SetupError::io_, std::move(error));
}

std::string SetupError::to_string() const {
    switch (kind_) {
        case Kind::EmptyProject: return "project name must not be empty";
        case Kind::NoHome: return "home directory unavailable";
        case Kind::InvalidSettings:
            return fmt::format("{} is not a valid JSON object; fix or remove it, then run setup_tracking again",
                               tracking_path_text(settings_));
        case Kind::Io: return "I/O error: " + io_.to_string();
    }
    return {};
}

// ---- the folder ---------------------------------------------------------------------------------

std::optional<std::string> folder_refusal(const fs::path& folder, const std::optional<fs::path>& home,
                                          const std::optional<fs::path>& container) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return "not a folder";
    const auto parts = detail::path_components(folder);
    if (parts.empty()) return "the file-system root is not a project folder";
    if (home) {
        if (detail::lies_inside(*home, folder)) return "the home folder (or a folder above it) is not a project folder";
        const auto home_parts = detail::path_components(*home);
        if (detail::lies_inside(folder, *home) && parts[home_parts.size()].starts_with('.')) {
            return "hidden folders of the home (settings, keys) are not project folders";
        }
    }
    for (const std::string_view system : kTrackingSystemFolders) {
        if (detail::lies_inside(folder, fs::path(system))) return "a system folder is not a project folder";
    }
    if (container && detail::lies_inside(folder, *container)) return "the rerud container is not a project folder";
    for (const std::string_view name : {".rure", ".claude", ".claude/settings.local.json"}) {
        const auto status = fs::symlink_status(folder / name, ec);
        if (!ec && fs::is_symlink(status)) return fmt::format("{} is a symbolic link", name);
    }
    return std::nullopt;
}

std::optional<std::string> confirm_tracking_folder(bool client_elicitation, bool client_roots, const fs::path& folder,
                                                   std::string_view project, server::ClientChannel& channel) {
    const std::string folder_text = tracking_path_text(folder);
    if (client_elicitation) {
        // The name comes from the AI client: it must not add lines that pass for another folder.
        const std::string shown_project = tracking_name(project);
        const std::string question = "Set up automatic Rure time tracking for project \"" + shown_project +
                                     "\" in this folder?\n" + folder_text +
                                     "\nThis writes a .rure file and Claude Code hooks (.claude/settings.local.json) there.";
        switch (client::elicit_allow(channel, question)) {
            case client::ElicitOutcome::Allowed: return std::nullopt;
            case client::ElicitOutcome::Declined:
                return "Error: the user declined setting up tracking in this folder. Nothing was written.";
            case client::ElicitOutcome::Unanswered: break;
        }
    }
    if (client_roots) {
        if (const auto roots = client::list_roots(channel)) {
            for (const std::string& root : *roots) {
                const auto canonical = tracking_resolved(fs::path(root));
                if (canonical && detail::lies_inside(folder, *canonical)) return std::nullopt;
            }
            return fmt::format(
                "Error: {} is outside this client's workspace folders; setup_tracking writes only inside them. "
                "Nothing was written.",
                folder_text);
        }
    }
    return "Error: setup_tracking needs the user's confirmation of the folder, and this AI client can neither ask them "
           "(MCP elicitation) nor name its workspace folders (MCP roots). Nothing was written. The user can write a "
           ".rure file with the project name into the folder themselves.";
}

// ---- installation -----------------------------------------------------------------------------------

rerud::base::expected<std::string, SetupError> install_project_tracking(std::string_view project,
                                                                        std::optional<std::string_view> client,
                                                                        const fs::path& folder,
                                                                        const std::optional<fs::path>& container) {
    std::optional<fs::path> hook_container;
    if (container && !rerud::graph::RerudContainer::is_default_dir(*container)) hook_container = *container;
    const std::string project_name = tracking_marker_name(project);
    if (project_name.empty()) return unexpected(SetupError::empty_project());
    const std::string client_name = client ? tracking_marker_name(*client) : std::string();
    const auto home = rerud::graph::user_home_dir();
    if (!home) return unexpected(SetupError::no_home());

    // The settings are read and checked before anything is written; a broken file stays as it is.
    const fs::path settings = folder / kTrackingClaudeDir / kTrackingSettings;
    auto read = rerud::ai::read_tool_config(settings);
    if (!read) {
        if (read.error().kind() == rerud::ai::ToolConfigError::Kind::MalformedConfig) {
            return unexpected(SetupError::invalid_settings(settings));
        }
        return unexpected(SetupError::io(read.error().io_error()));
    }

    const fs::path script_dir = *home / ".rure";
    const fs::path script = script_dir / rerud::ai::kHookScriptName;
    // The hook command names both as they are; a copy with replaced bytes would name no file.
    auto nameable = rerud::ai::check_utf8_path(script);
    if (nameable && hook_container) nameable = rerud::ai::check_utf8_path(*hook_container);
    if (!nameable) return unexpected(SetupError::io(nameable.error().io_error()));
    std::error_code ec;
    fs::create_directories(script_dir, ec);
    if (ec) return unexpected(tracking_io(ec));
    const auto current = rerud::ai::read_file_if_exists(script);
    const bool up_to_date = current && *current && **current == rerud::ai::hook_script_text();
    if (!up_to_date) {
        if (auto written = rerud::ai::write_file_atomically(script, rerud::ai::hook_script_text(), true); !written) {
            return unexpected(SetupError::io(written.error()));
        }
    }
    fs::permissions(script, fs::perms(0755), fs::perm_options::replace, ec);
    if (ec) return unexpected(tracking_io(ec));

    fs::create_directories(settings.parent_path(), ec);
    if (ec) return unexpected(tracking_io(ec));
    // Claude Code may rewrite the settings while this runs: the merge goes in only over what it reads.
    if (auto registered = rerud::ai::register_hook_entries(settings, script,
                                                           rerud::ai::AgentTool::claude, hook_container);
        !registered) {
        if (registered.error().kind() == rerud::ai::ToolConfigError::Kind::MalformedConfig) {
            return unexpected(SetupError::invalid_settings(settings));
        }
        return unexpected(SetupError::io(registered.error().io_error()));
    }

    const std::string marker_text = client_name.empty() ? project_name : client_name + " / " + project_name;
    const fs::path marker = folder / kTrackingMarker;
    if (auto written = rerud::ai::write_file_atomically(marker, marker_text + "\n", false); !written) {
        return unexpected(SetupError::io(written.error()));
    }

    std::string events;
    for (const auto& hook_event : rerud::ai::kHookEvents) {
        if (!events.empty()) events += ", ";
        events += hook_event.event;
    }
    return fmt::format(
        "Tracking set up for project \"{}\" in {}\n"
        "\u2022 Hook script {}: {} (executable, 0o755)\n"
        "\u2022 {}: Claude Code hooks merged ({})\n"
        "\u2022 {}: written\n"
        "Every Claude Code session in this folder will now be tracked in Rure.",
        rerud::base::direction::isolated_name(marker_text), tracking_path_text(folder), tracking_path_text(script),
        up_to_date ? "up-to-date" : "installed", tracking_path_text(settings), events, tracking_path_text(marker));
}

// ---- the tool -------------------------------------------------------------------------------------------

server::ToolOutcome setup_tracking(const server::ServerState& state, const json& arguments,
                                   server::ClientChannel& channel) {
    const auto project = server::arg_str(arguments, "project");
    if (!project) return tracking_error("Missing 'project'.");
    if (tracking_name(*project).empty()) return tracking_error("Error: " + SetupError::empty_project().to_string());
    if (tracking_wrong_kind(arguments, "directory")) {
        return tracking_error(
            "Error: 'directory' must be a string holding the absolute path of the project folder. Nothing was written.");
    }
    if (tracking_wrong_kind(arguments, "client")) {
        return tracking_error("Error: 'client' must be a string holding the Rure client name. Nothing was written.");
    }

    std::string folder_text;
    if (auto directory = server::arg_str(arguments, "directory")) {
        folder_text = std::move(*directory);
    } else {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return tracking_error("Error: " + IoError{ec, {}}.to_string());
        folder_text = tracking_path_text(cwd);
    }
    if (!folder_text.starts_with('/')) {
        return tracking_error(tracking_refusal(folder_text, "pass the absolute path of the project folder"));
    }
    const auto resolved = tracking_resolved(fs::path(folder_text));
    if (!resolved) return tracking_error(tracking_refusal(folder_text, "the folder does not exist"));
    const fs::path& folder = *resolved;

    std::optional<fs::path> home = rerud::graph::user_home_dir();
    if (home) home = tracking_canonical_or_same(*home);
    std::optional<fs::path> container;
    if (!state.container.empty()) container = tracking_canonical_or_same(state.container);
    if (auto reason = folder_refusal(folder, home, container)) {
        return tracking_error(tracking_refusal(folder_text, *reason));
    }

    if (auto refused =
            confirm_tracking_folder(state.client_elicitation, state.client_roots, folder, *project, channel)) {
        return tracking_error(std::move(*refused));
    }
    // The user may take their time to answer, and the folder may change meanwhile: a link put in
    // at one of the names, or in place of the folder, would lead the writes outside what they allowed.
    if (tracking_resolved(folder) != folder) {
        return tracking_error(tracking_refusal(folder_text, "the folder changed while the user was asked"));
    }
    if (auto reason = folder_refusal(folder, home, container)) {
        return tracking_error(tracking_refusal(folder_text, *reason));
    }

    const auto client = server::arg_str(arguments, "client");
    auto installed = install_project_tracking(
        *project, client ? std::optional<std::string_view>(*client) : std::nullopt, folder,
        state.container.empty() ? std::nullopt : std::optional<fs::path>(state.container));
    if (!installed) return tracking_error("Error: " + installed.error().to_string());
    return server::ToolOutcome{std::move(*installed), false};
}

}  // namespace rerud::mcp::tracking_setup
