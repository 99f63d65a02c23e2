// Registration of the hook script with the AI coding tools Claude Code, Codex and Antigravity:
// where each keeps its configuration, whether it looks installed, and adding, removing and
// checking the app's hook entries in its JSON configuration.
//
// A configuration file is the user's: only the app's own hook objects (recognised by
// "rure-agent-hook.sh" in their "command") are added or removed; every other byte of meaning
// is carried over and the file is written back with sorted keys through
// write_file_atomically. A file that is not a JSON object is refused as malformed and left
// byte-identical; a "hooks" that is no object, or a hooked event's value that is no array,
// cannot run and gives way to the app's entries.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include <rerud/ai/agent_tool.hpp>
#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::ai {

// The parts of the user's environment the tool paths depend on.
struct ToolEnv {
    std::filesystem::path home;
    std::optional<std::filesystem::path> claude_config_dir;  // CLAUDE_CONFIG_DIR (empty counts as unset)
    std::optional<std::filesystem::path> codex_home;         // CODEX_HOME (empty counts as unset)
};

struct ToolPaths {
    std::filesystem::path config_dir;   // the tool's configuration folder
    std::filesystem::path config_file;  // the JSON file with the hook entries
    std::filesystem::path hook_script;  // config_dir / "rure-agent-hook.sh"
    AgentTool tool = AgentTool::claude;

    // claude: CLAUDE_CONFIG_DIR or ~/.claude with "settings.json"; codex: CODEX_HOME or
    // ~/.codex with "hooks.json"; antigravity: ~/.gemini with "config/hooks.json".
    static ToolPaths resolve(AgentTool tool, const ToolEnv& env);
};

class ToolConfigError {
public:
    enum class Kind { Io, MalformedConfig };

    static ToolConfigError io(rerud::graph::IoError error);
    static ToolConfigError malformed(std::filesystem::path path);

    Kind kind() const noexcept { return kind_; }
    const rerud::graph::IoError& io_error() const noexcept { return io_; }
    // The configuration file of MalformedConfig.
    const std::filesystem::path& path() const noexcept { return path_; }
    // Io: the operating-system error's text; MalformedConfig: "{} is not valid JSON; fix or
    // remove it, then try again" with the path.
    std::string to_string() const;

private:
    Kind kind_ = Kind::Io;
    rerud::graph::IoError io_;
    std::filesystem::path path_;
};

std::ostream& operator<<(std::ostream& os, const ToolConfigError& e);

template <class T>
using ToolResult = rerud::base::expected<T, ToolConfigError>;

// The hook events registered with every tool, with the action the command passes.
struct HookEvent {
    std::string_view event;
    std::string_view action;
};
inline constexpr std::array<HookEvent, 5> kHookEvents = {{
    {"SessionStart", "start"},
    {"Stop", "activity"},
    {"SessionEnd", "end"},
    {"PostToolUse", "activity"},
    {"UserPromptSubmit", "activity"},
}};

// The file's text without a leading byte-order mark ("" for a blank file), nothing for a
// missing file; MalformedConfig when it is not UTF-8 or not one JSON object.
ToolResult<std::optional<std::string>> read_tool_config(const std::filesystem::path& path);

// True when one of the tool's marks exists below its configuration folder (claude:
// "projects", "settings.json"; codex: "sessions", "config.toml"; antigravity: "antigravity-cli").
bool tool_detected(AgentTool tool, const ToolEnv& env);

// Nothing when the path is UTF-8 text, which a tool's JSON configuration can name as it is;
// else an Io error (EILSEQ) "<path> is not UTF-8 text, ...": a command with its bytes replaced
// would name another file, and every run of it would fail.
ToolResult<void> check_utf8_path(const std::filesystem::path& path);

// Writes the script (0755) and registers it for the five events; the container folder goes
// into the command only when it is not the default one. Refuses a script or container path that
// is not UTF-8 text before anything is written. Returns the tool's paths.
ToolResult<ToolPaths> install_hook(AgentTool tool, const ToolEnv& env,
                                   const std::optional<std::filesystem::path>& container);
// Removes the app's entries (for claude first its status line) and deletes the script.
ToolResult<void> uninstall_hook(AgentTool tool, const ToolEnv& env);
// True when the script is a regular file and the configuration registers it.
bool hook_installed(AgentTool tool, const ToolEnv& env);

// ---- steps, public for their tests -----------------------------------------------------------

// "<script> --tool <tool> <action>", the script quoted when it holds an unsafe character;
// with a container "RERUD_CONTAINER_DIR='<container>' '<script>' --tool <tool> <action>".
std::string hook_command(const std::filesystem::path& script, AgentTool tool, std::string_view action,
                         const std::optional<std::filesystem::path>& container);
// True for a hook object of the app: an object whose "command" is a string naming the script.
bool is_own_hook(const nlohmann::json& hook);
// The elements of an event's array without the app's hook objects: a group keeps its other
// hooks and goes only when none is left. A value that is not an array gives an empty list.
nlohmann::json strip_own_hook_entries(const nlohmann::json& value);
// Registers the script for the five events: each event's array loses the app's hook objects
// and gets one group with the new command last; every other key and event stays. A "hooks"
// that is no object becomes one, an event's value that is no array holds only the new group.
void add_own_hook_entries(nlohmann::json& config, const std::filesystem::path& script, AgentTool tool,
                          const std::optional<std::filesystem::path>& container);
// The same registration in the configuration file itself, a read-change-write that replaces
// the file only while it still holds what was read (run once more when another writer changed
// it meanwhile). A missing file is created; MalformedConfig for a file that is not a JSON
// object, which stays as it is.
ToolResult<void> register_hook_entries(const std::filesystem::path& config_file, const std::filesystem::path& script,
                                       AgentTool tool, const std::optional<std::filesystem::path>& container);
// True when any event array under "hooks" holds a group with one of the app's hook objects.
bool hooks_registered(std::string_view text);
// The configuration without the app's entries: emptied hooked events disappear, "hooks" stays
// (possibly empty); serialised with sorted keys and two-space indentation.
std::string remove_own_hooks(std::string_view text);
// Removes the app's entries from `config_dir / file_name` (a missing file stays missing) and
// deletes the script beside it.
ToolResult<void> unregister_hook(const std::filesystem::path& config_dir, const std::filesystem::path& file_name);
// `base` joined with the "/"-separated parts of `relative`, empty parts skipped.
std::filesystem::path join_relative(const std::filesystem::path& base, std::string_view relative);

}  // namespace rerud::ai
