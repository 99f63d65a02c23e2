#include <rerud/mcp/setup/host_env.hpp>

#include <cstdlib>

#include <rerud/graph/container.hpp>

namespace rerud::mcp::setup {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_value(const std::optional<std::string>& value) {
    if (value && !value->empty() && value->front() == '/') return fs::path(*value);
    return std::nullopt;
}

std::optional<fs::path> non_empty_value(const std::optional<std::string>& value) {
    if (value && !value->empty()) return fs::path(*value);
    return std::nullopt;
}

}  // namespace

std::optional<HostEnv> HostEnv::from(const EnvLookup& getenv, const std::optional<std::string>& account_home) {
    std::optional<fs::path> home = non_empty_value(getenv("HOME"));
    if (!home) home = non_empty_value(account_home);
    if (!home) return std::nullopt;
    HostEnv env;
    env.home = *home;
    env.config_dir = absolute_value(getenv("XDG_CONFIG_HOME")).value_or(*home / ".config");
    env.data_dir = absolute_value(getenv("XDG_DATA_HOME")).value_or(*home / ".local" / "share");
    env.codex_home = non_empty_value(getenv("CODEX_HOME"));
    env.claude_config_dir = non_empty_value(getenv("CLAUDE_CONFIG_DIR"));
    env.path = getenv("PATH");
    return env;
}

std::optional<HostEnv> HostEnv::detect() {
    const auto lookup = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
    std::optional<std::string> account;
    if (auto home = rerud::graph::user_home_dir()) account = home->string();
    return from(lookup, account);
}

rerud::ai::ToolEnv HostEnv::tool_env() const { return rerud::ai::ToolEnv{home, claude_config_dir, codex_home}; }

}  // namespace rerud::mcp::setup
