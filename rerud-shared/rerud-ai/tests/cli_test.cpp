// Finding the AI tools, their PATH and private work folders, shims and launch errors.
#include <gtest/gtest.h>

#include <unistd.h>

#include <rerud/ai/chat.hpp>
#include <rerud/ai/cli.hpp>

#include "ai_test_support.hpp"

namespace rerud::ai::cli {
namespace {

using namespace rerud::ai::testing;

class SearchTest : public ::testing::Test {
protected:
    SearchTest() : env{{"HOME", (dir / "home").string()}, {"PATH", std::nullopt}} {}
    TempDir dir;
    ScopedEnv env;
};

TEST_F(SearchTest, PathComesFirstThenTheFixedFoldersBelowHome) {
    write_file(dir / "home/.local/bin/claude", "#!/bin/sh\n", 0755);
    env.set("PATH", "");
    EXPECT_EQ(find_executable("claude"), dir / "home/.local/bin/claude");
    write_file(dir / "bin/claude", "#!/bin/sh\n", 0755);
    env.set("PATH", (dir / "bin").string());
    EXPECT_EQ(find_executable("claude"), dir / "bin/claude");
    EXPECT_EQ(find_executable(""), std::nullopt);
}

TEST_F(SearchTest, OnlyExecutableRegularFilesCount) {
    write_file(dir / "a/claude", "#!/bin/sh\n", 0644);
    fs::create_directories(dir / "b/claude");
    write_file(dir / "c/claude", "#!/bin/sh\n", 0701);
    env.set("PATH", (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string());
    EXPECT_EQ(find_executable("claude"), dir / "c/claude");

    // A link counts by what it points to, as package managers install the tools as links.
    fs::create_directories(dir / "links");
    fs::create_symlink(dir / "c/claude", dir / "links/claude");
    fs::create_symlink(dir / "a/claude", dir / "links/codex");
    write_file(dir / "c/codex", "#!/bin/sh\n", 0755);
    env.set("PATH", (dir / "links").string() + ":" + (dir / "c").string());
    EXPECT_EQ(find_executable("claude"), dir / "links/claude");
    EXPECT_EQ(find_executable("codex"), dir / "c/codex");
}

TEST_F(SearchTest, EmptyAndRelativePathEntriesAreNeverSearched) {
    const fs::path old = fs::current_path();
    write_file(dir / "work/claude", "#!/bin/sh\n", 0755);
    write_file(dir / "work/rel/claude", "#!/bin/sh\n", 0755);
    fs::current_path(dir / "work");
    env.set("PATH", ":.:rel:");
    EXPECT_EQ(find_executable("claude"), std::nullopt);
    EXPECT_TRUE(path_dirs().empty());
    // A name with a slash is checked exactly as given, relative to the working folder.
    EXPECT_EQ(find_executable("rel/claude"), fs::path("rel/claude"));
    EXPECT_EQ(find_executable("missing/claude"), std::nullopt);
    fs::current_path(old);
}

TEST_F(SearchTest, ChildrenGetTheFixedFoldersBeforeTheAbsoluteInheritedEntries) {
    env.set("PATH", "/opt/tools:relative::/usr/bin");
    const std::string home = (dir / "home").string();
    EXPECT_EQ(child_path(), home + "/.local/bin:" + home + "/.claude/local:" + home + "/.npm-global/bin:" + home +
                                "/bin:" + home + "/.bun/bin:" + home +
                                "/.volta/bin:/usr/local/bin:/home/linuxbrew/.linuxbrew/bin:/opt/homebrew/bin:"
                                "/snap/bin:/usr/bin:/bin:/usr/sbin:/sbin:/opt/tools:/usr/bin");
    EXPECT_EQ(extra_search_dirs().size(), 14u);

    // A home folder with a colon cannot go into PATH: children get the inherited entries.
    env.set("HOME", "/home/a:b");
    EXPECT_EQ(child_path(), "/opt/tools:/usr/bin");
}

TEST(LaunchTest, LaunchErrorsNameCodexOrTheProgram) {
    const struct {
        const char* program;
        const char* body;
    } cases[] = {
        {"/usr/bin/Codex", "Could not launch Codex CLI: boom"},
        {"codex.exe", "Could not launch Codex CLI: boom"},
        {"claude", "Could not launch 'claude': boom. Is the `claude` CLI installed and on your PATH?"},
        {"/opt/codex-beta", "Could not launch '/opt/codex-beta': boom. Is the `claude` CLI installed and on your PATH?"},
    };
    for (const auto& c : cases) {
        const AiError e = launch_error(c.program, "boom");
        EXPECT_EQ(e.kind(), AiError::Kind::ServerError);
        EXPECT_EQ(e.status(), 127);
        EXPECT_EQ(e.text(), c.body);
        EXPECT_EQ(e.to_string(), std::string("Server error 127: ") + c.body);
    }
}

TEST(LaunchTest, CommandShimsRunTheirScriptThroughNode) {
    EXPECT_EQ(shim_script(R"(@"%dp0%\node_modules\@anthropic-ai\claude-code\cli.js" %*)"),
              std::optional<std::string>(R"(node_modules\@anthropic-ai\claude-code\cli.js)"));
    EXPECT_EQ(shim_script(R"("%dp0%\x" "%~dp0\lib\run.MJS" )"), std::optional<std::string>(R"(lib\run.MJS)"));
    EXPECT_EQ(shim_script(R"("%dp0%\js" x)"), std::nullopt);  // the reference must be longer than two characters
    EXPECT_EQ(shim_script("no marker"), std::nullopt);

    TempDir dir;
    write_file(dir / "claude.cmd", "@\"%dp0%\\node_modules\\pkg\\cli.js\" %*\r\n", 0755);
    EXPECT_EQ(resolve_launch(dir / "claude.cmd"), (Launch{dir / "claude.cmd", {}}));  // no script, no node.exe
    write_file(dir / "node_modules/pkg/cli.js", "", 0644);
    write_file(dir / "node.exe", "", 0755);
    EXPECT_EQ(resolve_launch(dir / "claude.cmd"),
              (Launch{dir / "node.exe", {(dir / "node_modules/pkg/cli.js").string()}}));
    EXPECT_EQ(resolve_launch("/usr/bin/claude"), (Launch{"/usr/bin/claude", {}}));
}

TEST(PromptTest, ConversationsBecomeOneFollowUpQuestion) {
    using M = ChatMessage;
    EXPECT_EQ(render_prompt({}), "");
    EXPECT_EQ(render_prompt({M{"only", ChatRole::User}}), "only");
    EXPECT_EQ(render_prompt({M{"a", ChatRole::User}, M{"b", ChatRole::Assistant}, M{"c", ChatRole::User}}),
              "Earlier in this conversation:\nQ: a\nA: b\n\nNow answer this follow-up question:\nc");
}

TEST(PrivateFolderTest, RunsUseTheUsersRuntimeFolderOnlyWhenItIsPrivate) {
    TempDir dir;
    fs::create_directories(dir / "run");
    fs::create_directories(dir / "cache");
    ScopedEnv env{{"XDG_RUNTIME_DIR", (dir / "run").string()}, {"XDG_CACHE_HOME", (dir / "cache").string()}};
    ::chmod((dir / "run").c_str(), 0700);
    auto root = private_work_root();
    ASSERT_TRUE(root) << root.error();
    EXPECT_EQ(*root, dir / "run/rerud-ai");
    EXPECT_EQ(mode_of(*root), 0700u);

    ::chmod((dir / "run").c_str(), 0755);
    root = private_work_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, dir / "cache/rerud-ai");
    EXPECT_EQ(mode_of(*root), 0700u);

    // A folder that is opened up again is tightened; a link in its place is refused.
    ::chmod(root->c_str(), 0755);
    ASSERT_TRUE(ensure_private_dir(*root));
    EXPECT_EQ(mode_of(*root), 0700u);
    fs::create_symlink(dir / "cache", dir / "link");
    EXPECT_FALSE(ensure_private_dir(dir / "link"));
}

TEST(PrivateFolderTest, CodexFoldersAreFreshPrivateAndRemovedWithTheirObject) {
    TempDir dir;
    ScopedEnv env{{"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", (dir / "cache").string()}};
    fs::path seen;
    {
        auto folder = CodexWorkFolder::create();
        ASSERT_TRUE(folder) << folder.error();
        seen = folder->path();
        EXPECT_EQ(seen.parent_path(), dir / "cache/rerud-ai");
        EXPECT_EQ(seen.filename().string().rfind("rerud-codex-", 0), 0u);
        EXPECT_EQ(seen.filename().string().size(), 12u + 36u);
        EXPECT_EQ(mode_of(seen), 0700u);
        write_file(seen / "inner/file", "x");
    }
    EXPECT_FALSE(fs::exists(seen));
}

TEST(PrivateFolderTest, TheClaudeWorkspaceIsSetOnceAndKeptPrivate) {
    static TempDir dir;  // the workspace setting lasts for the whole process
    set_claude_workspace(dir / "data/claude-workspace");
    set_claude_workspace(dir / "other");
    auto ws = claude_workspace();
    ASSERT_TRUE(ws) << ws.error();
    EXPECT_EQ(*ws, dir / "data/claude-workspace");
    EXPECT_EQ(mode_of(*ws), 0700u);
    EXPECT_FALSE(fs::exists(dir / "other"));
}

}  // namespace
}  // namespace rerud::ai::cli
