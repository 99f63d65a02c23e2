#include <rerud/ai/tool_config.hpp>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include <rerud/ai/atomic_file.hpp>
#include <rerud/ai/hook_script.hpp>
#include <rerud/ai/shell.hpp>
#include <rerud/ai/statusline.hpp>
#include <rerud/base/error_of.hpp>
#include <rerud/graph/container.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>

#include "config_edit.hpp"

namespace rerud::ai {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::base::unexpected;
using rerud::graph::IoError;

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<fs::path> non_empty(const std::optional<fs::path>& p) {
    if (p && !p->empty()) return p;
    return std::nullopt;
}

ToolResult<void> create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return unexpected(ToolConfigError::io(IoError{ec, {}}));
    return {};
}

}  // namespace

// ---- errors ---------------------------------------------------------------------------------

ToolConfigError ToolConfigError::io(IoError error) {
    return base::error_of(&ToolConfigError::kind_, Kind::Io, &ToolConfigError::io_, std::move(error));
}

ToolConfigError ToolConfigError::malformed(fs::path path) {
    return base::error_of(&ToolConfigError::kind_, Kind::MalformedConfig, &ToolConfigError::path_, std::move(path));
}

std::string ToolConfigError::to_string() const {
    if (kind_ == Kind::MalformedConfig) {
        return fmt::format("{} is not valid JSON; fix or remove it, then try again", path_.string());
    }
    return io_.to_string();
}

std::ostream& operator<<(std::ostream& os, const ToolConfigError& e) { return os << e.to_string(); }

// ---- paths and detection ----------------------------------------------------------------------

fs::path join_relative(const fs::path& base, std::string_view relative) {
    fs::path out = base;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        if (end > start) out /= std::string(relative.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

ToolPaths ToolPaths::resolve(AgentTool tool, const ToolEnv& env) {
    ToolPaths paths;
    paths.tool = tool;
    switch (tool) {
        case AgentTool::claude:
            paths.config_dir = non_empty(env.claude_config_dir).value_or(env.home / ".claude");
            paths.config_file = paths.config_dir / "settings.json";
            break;
        case AgentTool::codex:
            paths.config_dir = non_empty(env.codex_home).value_or(env.home / ".codex");
            paths.config_file = paths.config_dir / "hooks.json";
            break;
        case AgentTool::antigravity:
            paths.config_dir = env.home / ".gemini";
            paths.config_file = join_relative(paths.config_dir, "config/hooks.json");
            break;
    }
    paths.hook_script = paths.config_dir / std::string(kHookScriptName);
    return paths;
}

bool tool_detected(AgentTool tool, const ToolEnv& env) {
    const fs::path dir = ToolPaths::resolve(tool, env).config_dir;
    switch (tool) {
        case AgentTool::claude: return exists_at(dir / "projects") || exists_at(dir / "settings.json");
        case AgentTool::codex: return exists_at(dir / "sessions") || exists_at(dir / "config.toml");
        case AgentTool::antigravity: return exists_at(dir / "antigravity-cli");
    }
    return false;
}

// ---- reading ------------------------------------------------------------------------------------

namespace detail {

ToolResult<ConfigText> load_tool_config(const fs::path& path) {
    auto bytes = read_file_if_exists(path);
    if (!bytes) return unexpected(ToolConfigError::io(bytes.error()));
    ConfigText out;
    if (!*bytes) return out;
    out.raw = **bytes;
    std::string_view text = *out.raw;
    if (!rerud::graph::text::is_valid_utf8(text)) return unexpected(ToolConfigError::malformed(path));
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    if (rerud::graph::text::trim_unicode(text).empty()) {
        out.text = std::string();
        return out;
    }
    if (!rerud::graph::parse_json_object(text)) return unexpected(ToolConfigError::malformed(path));
    out.text = std::string(text);
    return out;
}

std::string config_json_text(const json& value) {
    return rerud::graph::to_sorted_json_string(value, rerud::graph::json_flags::pretty);
}

ToolResult<void> write_config(const fs::path& path, const ConfigText& read, std::string_view text) {
    auto written = write_file_atomically_if(path, text, false, read.raw);
    if (!written) return unexpected(ToolConfigError::io(written.error()));
    return {};
}

}  // namespace detail

ToolResult<std::optional<std::string>> read_tool_config(const fs::path& path) {
    auto read = RERUD_TRY(detail::load_tool_config(path));
    return std::move(read.text);
}

// ---- hook entries --------------------------------------------------------------------------------

std::string hook_command(const fs::path& script, AgentTool tool, std::string_view action,
                         const std::optional<fs::path>& container) {
    std::string command;
    if (container) {
        command = "RERUD_CONTAINER_DIR=" + shell_single_quote(container->string()) + " " +
                  shell_single_quote(script.string());
    } else {
        command = shell_quote(script.string());
    }
    command += " --tool ";
    command += agent_tool_name(tool);
    command += ' ';
    command += action;
    return command;
}

bool is_own_hook(const json& hook) {
    if (!hook.is_object()) return false;
    auto it = hook.find("command");
    return it != hook.end() && it->is_string() &&
           it->get_ref<const std::string&>().find(kHookScriptName) != std::string::npos;
}

json strip_own_hook_entries(const json& value) {
    json kept = json::array();
    if (!value.is_array()) return kept;
    for (const json& group : value) {
        auto hooks = group.is_object() ? group.find("hooks") : group.end();
        if (!group.is_object() || hooks == group.end() || !hooks->is_array()) {
            kept.push_back(group);
            continue;
        }
        json others = json::array();
        bool had_own = false;
        for (const json& hook : *hooks) {
            if (is_own_hook(hook)) {
                had_own = true;
            } else {
                others.push_back(hook);
            }
        }
        if (!had_own) {
            kept.push_back(group);
        } else if (!others.empty()) {
            json rest = group;
            rest["hooks"] = std::move(others);
            kept.push_back(std::move(rest));
        }
    }
    return kept;
}

void add_own_hook_entries(json& config, const fs::path& script, AgentTool tool, const std::optional<fs::path>& container) {
    // A "hooks" the tool cannot run (not an object) is replaced, as is an event's value that is no array.
    const auto found = config.find("hooks");
    json hooks = found != config.end() && found->is_object() ? *found : json::object();
    for (const HookEvent& hook_event : kHookEvents) {
        const std::string event(hook_event.event);
        json groups = hooks.contains(event) ? strip_own_hook_entries(hooks[event]) : json::array();
        json own = json::object();
        own["command"] = hook_command(script, tool, hook_event.action, container);
        own["type"] = "command";
        json group = json::object();
        group["hooks"] = json::array({own});
        groups.push_back(std::move(group));
        hooks[event] = std::move(groups);
    }
    config["hooks"] = std::move(hooks);
}

ToolResult<void> register_hook_entries(const fs::path& config_file, const fs::path& script, AgentTool tool,
                                       const std::optional<fs::path>& container) {
    return detail::with_one_redo([&]() -> ToolResult<void> {
        auto read = RERUD_TRY(detail::load_tool_config(config_file));
        json config = rerud::graph::parse_json_object_or_empty(read.text.value_or(""));
        add_own_hook_entries(config, script, tool, container);
        return detail::write_config(config_file, read, detail::config_json_text(config));
    });
}

bool hooks_registered(std::string_view text) {
    const json config = rerud::graph::parse_json_object_or_empty(text);
    auto hooks = config.find("hooks");
    if (hooks == config.end() || !hooks->is_object()) return false;
    for (const auto& [event, groups] : hooks->items()) {
        if (!groups.is_array()) continue;
        for (const json& group : groups) {
            if (!group.is_object()) continue;
            auto inner = group.find("hooks");
            if (inner == group.end() || !inner->is_array()) continue;
            for (const json& hook : *inner) {
                if (is_own_hook(hook)) return true;
            }
        }
    }
    return false;
}

std::string remove_own_hooks(std::string_view text) {
    json config = rerud::graph::parse_json_object_or_empty(text);
    auto hooks = config.find("hooks");
    if (hooks != config.end() && hooks->is_object()) {
        for (const HookEvent& hook_event : kHookEvents) {
            const std::string event(hook_event.event);
            auto it = hooks->find(event);
            if (it == hooks->end()) continue;
            json kept = strip_own_hook_entries(*it);
            if (kept.empty()) {
                hooks->erase(it);
            } else {
                *it = std::move(kept);
            }
        }
    }
    return detail::config_json_text(config);
}

// ---- install, uninstall, check ---------------------------------------------------------------------

ToolResult<void> check_utf8_path(const fs::path& path) {
    if (rerud::graph::text::is_valid_utf8(path.native())) return {};
    return unexpected(ToolConfigError::io(IoError::custom(
        EILSEQ, fmt::format("{} is not UTF-8 text, which the tool's configuration cannot name; rename it, then try again",
                            rerud::graph::text::to_utf8_lossy(path.native())))));
}

ToolResult<ToolPaths> install_hook(AgentTool tool, const ToolEnv& env, const std::optional<fs::path>& container) {
    const ToolPaths paths = ToolPaths::resolve(tool, env);
    std::optional<fs::path> own_container = container;
    if (own_container && rerud::graph::RerudContainer::is_default_dir(*own_container)) own_container.reset();
    RERUD_TRY(check_utf8_path(paths.hook_script));
    if (own_container) RERUD_TRY(check_utf8_path(*own_container));

    // Refuse a malformed configuration before anything is written.
    RERUD_TRY(detail::load_tool_config(paths.config_file));
    RERUD_TRY(create_dirs(paths.config_dir));
    if (auto written = write_file_atomically(paths.hook_script, hook_script_text(), true); !written) {
        return unexpected(ToolConfigError::io(written.error()));
    }
    RERUD_TRY(create_dirs(paths.config_file.parent_path()));
    RERUD_TRY(register_hook_entries(paths.config_file, paths.hook_script, paths.tool, own_container));
    return paths;
}

ToolResult<void> unregister_hook(const fs::path& config_dir, const fs::path& file_name) {
    const fs::path file = config_dir / file_name;
    RERUD_TRY(detail::with_one_redo([&]() -> ToolResult<void> {
        auto read = RERUD_TRY(detail::load_tool_config(file));
        if (!read.text) return {};
        return detail::write_config(file, read, remove_own_hooks(*read.text));
    }));
    std::error_code ignored;
    fs::remove(config_dir / std::string(kHookScriptName), ignored);
    return {};
}

ToolResult<void> uninstall_hook(AgentTool tool, const ToolEnv& env) {
    const ToolPaths paths = ToolPaths::resolve(tool, env);
    // Refuse a malformed configuration before the status line is touched.
    RERUD_TRY(detail::load_tool_config(paths.config_file));
    if (tool == AgentTool::claude) RERUD_TRY(remove_statusline(paths.config_dir));
    return unregister_hook(paths.config_dir, paths.config_file.lexically_relative(paths.config_dir));
}

bool hook_installed(AgentTool tool, const ToolEnv& env) {
    const ToolPaths paths = ToolPaths::resolve(tool, env);
    if (!is_regular_file_at(paths.hook_script)) return false;
    auto bytes = read_file_if_exists(paths.config_file);
    if (!bytes || !*bytes || !rerud::graph::text::is_valid_utf8(**bytes)) return false;
    std::string_view text = **bytes;
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    return hooks_registered(text);
}

}  // namespace rerud::ai
