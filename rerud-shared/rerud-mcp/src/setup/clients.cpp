#include <rerud/mcp/setup/clients.hpp>

#include <sys/stat.h>

namespace rerud::mcp::setup {

namespace fs = std::filesystem;

namespace {

struct ClientRow {
    McpClient client;
    std::string_view wire;
    std::string_view display;
    std::string_view program;  // empty: no program test
};

constexpr std::array<ClientRow, 6> kClientRows = {{
    {McpClient::claudeDesktop, "claudeDesktop", "Claude Desktop", ""},
    {McpClient::claudeCode, "claudeCode", "Claude Code", "claude"},
    {McpClient::cursor, "cursor", "Cursor", "cursor"},
    {McpClient::codex, "codex", "Codex", "codex"},
    {McpClient::vscode, "vscode", "VS Code", "code"},
    {McpClient::windsurf, "windsurf", "Windsurf", "windsurf"},
}};

const ClientRow& clients_row(McpClient client) { return kClientRows[static_cast<std::size_t>(client)]; }

bool clients_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool clients_is_dir(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

fs::path codex_dir(const HostEnv& env) { return env.codex_home ? *env.codex_home : env.home / ".codex"; }

// The folder whose presence makes the client available.
fs::path client_folder(const HostEnv& env, McpClient client) {
    switch (client) {
    case McpClient::claudeDesktop: return env.config_dir / "Claude";
    case McpClient::claudeCode: return env.home / ".claude";
    case McpClient::cursor: return env.home / ".cursor";
    case McpClient::codex: return codex_dir(env);
    case McpClient::vscode: return env.config_dir / "Code";
    case McpClient::windsurf: return env.home / ".codeium" / "windsurf";
    }
    return {};
}

}  // namespace

std::string_view display_name(McpClient client) noexcept { return clients_row(client).display; }
std::string_view wire_name(McpClient client) noexcept { return clients_row(client).wire; }

std::optional<McpClient> parse_wire_name(std::string_view text) noexcept {
    for (const auto& row : kClientRows) {
        if (row.wire == text) return row.client;
    }
    return std::nullopt;
}

fs::path config_path(const HostEnv& env, McpClient client) {
    switch (client) {
    case McpClient::claudeDesktop: return env.config_dir / "Claude" / "claude_desktop_config.json";
    case McpClient::claudeCode: return (env.claude_config_dir ? *env.claude_config_dir : env.home) / ".claude.json";
    case McpClient::cursor: return env.home / ".cursor" / "mcp.json";
    case McpClient::codex: return codex_dir(env) / "config.toml";
    case McpClient::vscode: return env.config_dir / "Code" / "User" / "mcp.json";
    case McpClient::windsurf: return env.home / ".codeium" / "windsurf" / "mcp_config.json";
    }
    return {};
}

bool program_on_path(const std::optional<std::string>& path, std::string_view name) {
    if (!path) return false;
    std::string_view rest = *path;
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view piece = rest.substr(0, colon);
        const std::string candidate = piece.empty() ? std::string(name) : std::string(piece) + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool is_available(const HostEnv& env, McpClient client) {
    if (clients_exists(config_path(env, client))) return true;
    if (clients_is_dir(client_folder(env, client))) return true;
    const auto program = clients_row(client).program;
    return !program.empty() && program_on_path(env.path, program);
}

}  // namespace rerud::mcp::setup
