#include <gtest/gtest.h>

#include <map>

#include <rerud/mcp/setup/host_env.hpp>
#include <rerud/mcp/setup/statusline_command.hpp>

namespace rerud::mcp::setup {
namespace {

using Vars = std::map<std::string, std::string>;

std::optional<HostEnv> env_of(const Vars& vars, std::optional<std::string> account = std::nullopt) {
    return HostEnv::from(
        [&](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        account);
}

TEST(HostEnvTest, FoldersComeFromTheEnvironmentWithHomeFallbacks) {
    const auto env = env_of({{"HOME", "/home/ann"}, {"CODEX_HOME", "/cx"}, {"CLAUDE_CONFIG_DIR", "/x"}, {"PATH", "/usr/bin::/opt/bin"}});
    ASSERT_TRUE(env);
    EXPECT_EQ(env->home, "/home/ann");
    EXPECT_EQ(env->config_dir, "/home/ann/.config");
    EXPECT_EQ(env->data_dir, "/home/ann/.local/share");
    EXPECT_EQ(env->codex_home, std::filesystem::path("/cx"));
    EXPECT_EQ(env->claude_config_dir, std::filesystem::path("/x"));
    EXPECT_EQ(env->path, std::optional<std::string>("/usr/bin::/opt/bin"));
    const auto tools = env->tool_env();
    EXPECT_EQ(tools.home, "/home/ann");
    EXPECT_EQ(tools.claude_config_dir, std::filesystem::path("/x"));
    EXPECT_EQ(tools.codex_home, std::filesystem::path("/cx"));
}

TEST(HostEnvTest, EmptyAndRelativeValuesFallBack) {
    const auto env = env_of({{"HOME", ""}, {"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", "/data"}, {"CODEX_HOME", ""},
                             {"CLAUDE_CONFIG_DIR", ""}, {"PATH", ""}},
                            "/home/from-passwd");
    ASSERT_TRUE(env);
    EXPECT_EQ(env->home, "/home/from-passwd");
    EXPECT_EQ(env->config_dir, "/home/from-passwd/.config");
    EXPECT_EQ(env->data_dir, "/data");
    EXPECT_EQ(env->codex_home, std::nullopt);
    EXPECT_EQ(env->claude_config_dir, std::nullopt);
    EXPECT_EQ(env->path, std::optional<std::string>(""));
    EXPECT_EQ(env_of({{"HOME", "/h"}})->path, std::nullopt);
}

TEST(HostEnvTest, WithoutAnyHomeFolderThereIsNoEnvironment) {
    EXPECT_EQ(env_of({}), std::nullopt);
    EXPECT_EQ(env_of({{"HOME", ""}}, std::string()), std::nullopt);
    EXPECT_TRUE(HostEnv::detect());  // the test runner has a home folder
}

TEST(StatuslineCommandTest, PathsAreQuotedOnlyWhenTheyNeedIt) {
    const struct {
        const char* runtime;
        const char* file;
        std::optional<std::string> container;
        bool windows;
        const char* command;
    } cases[] = {
        {"/c/runtime/rerud-mcp", "/h/.claude/rure-statusline.json", std::nullopt, false,
         "/c/runtime/rerud-mcp statusline --chain /h/.claude/rure-statusline.json"},
        {"/My Apps/rerud-mcp", "/h/it's/rure-statusline.json", std::nullopt, false,
         "'/My Apps/rerud-mcp' statusline --chain '/h/it'\\''s/rure-statusline.json'"},
        {"/c/rerud-mcp", "/h/s.json", std::string("/c"), false,
         "RERUD_CONTAINER_DIR='/c' /c/rerud-mcp statusline --chain /h/s.json"},
        {"C:\\r\\rerud-mcp.exe", "C:\\h\\s.json", std::string("C:\\c"), true,
         "RERUD_CONTAINER_DIR='C:/c' C:/r/rerud-mcp.exe statusline --chain C:/h/s.json"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusline_command(c.runtime, c.file, c.container, c.windows), c.command);
    }
}

}  // namespace
}  // namespace rerud::mcp::setup
