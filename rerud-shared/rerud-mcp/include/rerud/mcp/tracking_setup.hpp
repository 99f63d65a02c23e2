// The tool "setup_tracking": arranges that every Claude Code session started in a project folder
// is tracked in Rure. Because an AI client names the folder, nothing is written unless the folder
// passes a fixed series of checks and the user confirmed it (elicitation) or it lies inside one of
// the client's workspace roots. Then three files are written: the marker ".rure" in the folder,
// the shared hook script in the home's ".rure" folder and the hook entries in the folder's
// ".claude/settings.local.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>
#include <rerud/mcp/server/server.hpp>
#include <rerud/mcp/server/tool_call.hpp>

namespace rerud::mcp::tracking_setup {

// A failure of the installation step.
class SetupError {
public:
    enum class Kind { EmptyProject, NoHome, InvalidSettings, Io };

    static SetupError empty_project();
    static SetupError no_home();
    static SetupError invalid_settings(std::filesystem::path settings);
    static SetupError io(rerud::graph::IoError error);

    Kind kind() const noexcept { return kind_; }
    // "project name must not be empty", "home directory unavailable", "<path> is not a valid
    // JSON object; fix or remove it, then run setup_tracking again", "I/O error: <text>".
    std::string to_string() const;

private:
    Kind kind_ = Kind::Io;
    std::filesystem::path settings_;
    rerud::graph::IoError io_;
};

// The tool: the checks, the confirmation and the installation; every refusal and failure is an
// error outcome.
server::ToolOutcome setup_tracking(const server::ServerState& state, const nlohmann::json& arguments,
                                   server::ClientChannel& channel);

// Why the canonical folder may not be set up ("not a folder", ...); none when it passes. `home`
// and `container` are canonical where they can be.
std::optional<std::string> folder_refusal(const std::filesystem::path& folder,
                                          const std::optional<std::filesystem::path>& home,
                                          const std::optional<std::filesystem::path>& container);

// Asks the user (elicitation) or the client's roots; none when the folder is confirmed, else the
// whole refusal text.
std::optional<std::string> confirm_tracking_folder(bool client_elicitation, bool client_roots,
                                                   const std::filesystem::path& folder, std::string_view project,
                                                   server::ClientChannel& channel);

// Writes the script, merges the hooks into the settings and writes the marker; the five-line
// success text. Reading and checking come before the first write.
rerud::base::expected<std::string, SetupError> install_project_tracking(
    std::string_view project, std::optional<std::string_view> client, const std::filesystem::path& folder,
    const std::optional<std::filesystem::path>& container);

}  // namespace rerud::mcp::tracking_setup
