#include <gtest/gtest.h>

#include <rerud/mcp/setup/clients.hpp>
#include <rerud/mcp/setup/error.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::setup {
namespace {

using testing::TempDir;
using testing::write_file;

using testing::home_env;

TEST(McpClientTest, NamesAndConfigurationPathsFollowTheTable) {
    HostEnv env = home_env("/h");
    struct Row {
        McpClient client;
        const char* wire;
        const char* display;
        const char* path;
    };
    const Row rows[] = {
        {McpClient::claudeDesktop, "claudeDesktop", "Claude Desktop", "/h/.config/Claude/claude_desktop_config.json"},
        {McpClient::claudeCode, "claudeCode", "Claude Code", "/h/.claude.json"},
        {McpClient::cursor, "cursor", "Cursor", "/h/.cursor/mcp.json"},
        {McpClient::codex, "codex", "Codex", "/h/.codex/config.toml"},
        {McpClient::vscode, "vscode", "VS Code", "/h/.config/Code/User/mcp.json"},
        {McpClient::windsurf, "windsurf", "Windsurf", "/h/.codeium/windsurf/mcp_config.json"},
    };
    ASSERT_EQ(std::size(rows), kAllClients.size());
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(kAllClients[i], rows[i].client);
        EXPECT_EQ(wire_name(rows[i].client), rows[i].wire);
        EXPECT_EQ(display_name(rows[i].client), rows[i].display);
        EXPECT_EQ(parse_wire_name(rows[i].wire), rows[i].client);
        EXPECT_EQ(config_path(env, rows[i].client), rows[i].path) << rows[i].wire;
    }
    EXPECT_EQ(parse_wire_name("VSCode"), std::nullopt);

    env.claude_config_dir = "/x";
    env.codex_home = "/cx";
    EXPECT_EQ(config_path(env, McpClient::claudeCode), "/x/.claude.json");
    EXPECT_EQ(config_path(env, McpClient::codex), "/cx/config.toml");
}

TEST(McpClientTest, AvailabilityFromFileFolderOrProgram) {
    TempDir dir;
    const auto home = dir / "home";
    const auto bin = dir / "bin";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(bin);
    HostEnv env = home_env(home);
    env.path = "/nonexistent::" + bin.string();
    for (McpClient client : kAllClients) EXPECT_FALSE(is_available(env, client)) << wire_name(client);

    // A program named like the client: only executable regular files count.
    write_file(bin / "code", "#!/bin/sh\n", 0644);
    std::filesystem::create_directories(bin / "cursor");
    write_file(bin / "claude", "#!/bin/sh\n", 0755);
    EXPECT_FALSE(is_available(env, McpClient::vscode));
    EXPECT_FALSE(is_available(env, McpClient::cursor));
    EXPECT_TRUE(is_available(env, McpClient::claudeCode));
    EXPECT_FALSE(is_available(env, McpClient::claudeDesktop)) << "Claude Desktop has no program test";

    // Folders, and Claude Code's folder stays in home even with CLAUDE_CONFIG_DIR.
    env.path.reset();
    env.claude_config_dir = dir / "claude-config";
    std::filesystem::create_directories(home / ".claude");
    std::filesystem::create_directories(env.config_dir / "Claude");
    std::filesystem::create_directories(home / ".codeium" / "windsurf");
    EXPECT_TRUE(is_available(env, McpClient::claudeCode));
    EXPECT_TRUE(is_available(env, McpClient::claudeDesktop));
    EXPECT_TRUE(is_available(env, McpClient::windsurf));
    EXPECT_FALSE(is_available(env, McpClient::codex));

    // The configuration file alone, also under CODEX_HOME.
    env.codex_home = dir / "cx";
    write_file(dir / "cx" / "config.toml", "");
    EXPECT_TRUE(is_available(env, McpClient::codex));
}

TEST(McpClientTest, EmptySearchPathPiecesStandForTheWorkingFolder) {
    TempDir dir;
    write_file(dir / "windsurf", "#!/bin/sh\n", 0755);
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_TRUE(program_on_path(std::string(""), "windsurf"));
    EXPECT_TRUE(program_on_path(std::string("/usr/bin::/opt/bin"), "windsurf"));
    EXPECT_FALSE(program_on_path(std::string("/usr/bin:/opt/bin"), "windsurf"));
    EXPECT_FALSE(program_on_path(std::nullopt, "windsurf"));
    std::filesystem::current_path(old);
}

TEST(McpSetupErrorTest, DisplayTexts) {
    using K = McpSetupError::Kind;
    const std::pair<McpSetupError, const char*> rows[] = {
        {K::Malformed, "Its config file is malformed \u2014 it was left untouched."},
        {K::NotBundled, "The MCP server isn't bundled in this build."},
        {K::InvalidRuntimeVersion, "invalid runtime version"},
        {K::LockFailed, "could not lock the MCP runtime directory"},
        {K::ContainerUnavailable, "rerud container unavailable"},
        {K::HomeUnavailable, "home directory unavailable"},
        {McpSetupError::io(rerud::graph::IoError::from_errno(EACCES)),
         "Couldn't add the server: Permission denied"},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(error.to_string(), text) << error.name();
}

}  // namespace
}  // namespace rerud::mcp::setup
