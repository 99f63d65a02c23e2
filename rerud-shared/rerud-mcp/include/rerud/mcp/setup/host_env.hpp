// A snapshot of the user's environment, taken once and never changed: the folders the MCP
// setup, the AI tools' hook registration and the transcript summaries work in.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <rerud/ai/tool_config.hpp>

namespace rerud::mcp::setup {

struct HostEnv {
    std::filesystem::path home;                               // HOME, else the account's home folder
    std::filesystem::path config_dir;                         // XDG_CONFIG_HOME when absolute, else home/.config
    std::filesystem::path data_dir;                           // XDG_DATA_HOME when absolute, else home/.local/share
    std::optional<std::filesystem::path> codex_home;          // CODEX_HOME when set and not empty
    std::optional<std::filesystem::path> claude_config_dir;   // CLAUDE_CONFIG_DIR when set and not empty
    std::optional<std::string> path;                          // PATH as it is (also when empty)

    bool operator==(const HostEnv&) const = default;

    // Reads the process environment and the password database; nothing without a home folder.
    static std::optional<HostEnv> detect();

    // The same from explicit inputs: `getenv` answers a variable's raw value (nothing when
    // unset) and `account_home` is the password database's home folder.
    using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
    static std::optional<HostEnv> from(const EnvLookup& getenv, const std::optional<std::string>& account_home);

    // What the AI tools' paths depend on.
    rerud::ai::ToolEnv tool_env() const;
};

}  // namespace rerud::mcp::setup
