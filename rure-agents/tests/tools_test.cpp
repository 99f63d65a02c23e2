// The git branch read from real git checkouts, safe file names, and the integration helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>

#include <nlohmann/json.hpp>

#include <rure/agents/tools.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::tools {
namespace {

using namespace testing;

class GitBranchTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    }
    // Runs git in `where` with a private configuration.
    void git(const fs::path& where, const std::string& args) {
        const auto r = run_command("cd " + shell_quoted(where.string()) + " && HOME=" + shell_quoted(dir.path().string()) +
                                   " GIT_CONFIG_NOSYSTEM=1 git -c user.email=t@e -c user.name=t " + args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    }
    std::optional<std::string> branch(const fs::path& p) { return git_branch(p.string()); }

    TempDir dir;
};

TEST_F(GitBranchTest, ACheckoutAndItsSubfoldersNameTheirBranch) {
    fs::create_directories(dir / "repo/a/b/c");
    git(dir / "repo", "init -q -b main");
    EXPECT_EQ(branch(dir / "repo"), std::optional<std::string>("main"));
    EXPECT_EQ(branch(dir / "repo/a/b/c"), std::optional<std::string>("main"));
    git(dir / "repo", "checkout -q -b feature/login");
    EXPECT_EQ(branch(dir / "repo/a"), std::optional<std::string>("feature/login"));
}

TEST_F(GitBranchTest, LinkedWorktreesFollowTheirGitdirLine) {
    fs::create_directories(dir / "repo");
    git(dir / "repo", "init -q -b main");
    write_file(dir / "repo/f", "x");
    git(dir / "repo", "add f");
    git(dir / "repo", "commit -q -m init");
    git(dir / "repo", "worktree add -q -b topic " + shell_quoted((dir / "wt").string()));
    EXPECT_EQ(read_file(dir / "wt/.git").rfind("gitdir: /", 0), 0u);  // git writes an absolute path
    EXPECT_EQ(branch(dir / "wt"), std::optional<std::string>("topic"));

    // A relative gitdir is taken from the folder that holds the .git file.
    fs::create_directories(dir / "rel");
    write_file(dir / "rel/.git", "gitdir: ../repo/.git/worktrees/wt\r\nextra\n");
    EXPECT_EQ(branch(dir / "rel"), std::optional<std::string>("topic"));

    git(dir / "wt", "checkout -q --detach");
    EXPECT_EQ(branch(dir / "wt"), std::nullopt);
}

TEST_F(GitBranchTest, AnythingUnusualGivesNoBranch) {
    const auto head = [&](const std::string& name, const std::string& text) {
        write_file(dir / name / ".git/HEAD", text);
        return branch(dir / name);
    };
    EXPECT_EQ(head("ok", "ref: refs/heads/main\r\n\n"), std::optional<std::string>("main"));
    EXPECT_EQ(head("space", "ref: refs/heads/main \n"), std::nullopt);
    EXPECT_EQ(head("long", "ref: refs/heads/" + std::string(101, 'b')), std::nullopt);
    EXPECT_EQ(head("max", "ref: refs/heads/" + std::string(100, 'b')), std::optional<std::string>(std::string(100, 'b')));
    std::string umlauts;  // the limit counts characters, not bytes
    for (int i = 0; i < 100; ++i) umlauts += "\xC3\xBC";
    EXPECT_EQ(head("wide", "ref: refs/heads/" + umlauts), std::optional<std::string>(umlauts));
    EXPECT_EQ(head("empty", "ref: refs/heads/"), std::nullopt);
    EXPECT_EQ(head("control", "ref: refs/heads/a\x01" "b"), std::nullopt);
    EXPECT_EQ(head("latin1", "ref: refs/heads/j\xF6rg\n"), std::nullopt);
    EXPECT_EQ(head("big", "ref: refs/heads/main\n" + std::string(5000, '\n')), std::nullopt);

    fs::create_directories(dir / "missing");
    write_file(dir / "missing/.git", "gitdir: /no/such/folder\n");
    EXPECT_EQ(branch(dir / "missing"), std::nullopt);
    fs::create_directories(dir / "large");
    write_file(dir / "large/.git", "gitdir: .\n" + std::string(5000, ' '));
    EXPECT_EQ(branch(dir / "large"), std::nullopt);
    // Pipes in the place of .git or HEAD are refused without waiting for a writer.
    fs::create_directories(dir / "pipe");
    ASSERT_EQ(::mkfifo((dir / "pipe/.git").c_str(), 0600), 0);
    EXPECT_EQ(branch(dir / "pipe"), std::nullopt);
    fs::create_directories(dir / "pipehead/.git");
    ASSERT_EQ(::mkfifo((dir / "pipehead/.git/HEAD").c_str(), 0600), 0);
    EXPECT_EQ(branch(dir / "pipehead"), std::nullopt);
    fs::create_directories(dir / "plain/sub");
    EXPECT_EQ(branch(dir / "plain/sub"), std::nullopt);  // walks up to "/" and finds nothing
    EXPECT_EQ(git_branch("proj"), std::nullopt);
    EXPECT_EQ(git_branch(""), std::nullopt);
    // The system would stop such a text at its NUL and read the file named before it.
    write_file(dir / "ok/note", "gitdir: " + (dir / "ok/.git").string() + "\n");
    EXPECT_EQ(git_branch((dir / "ok/note").string() + std::string("\0/sub", 5)), std::nullopt);
}

// A file that says it is small may stream without end behind that size, as the kernel's
// pseudo-files do: the read stops past 4096 bytes instead of taking the stream into memory.
TEST_F(GitBranchTest, AFileStreamingPastItsSizeIsReadOnlyUpToTheBound) {
    const fs::path stream = "/proc/self/pagemap";
    struct stat st {};
    if (::stat(stream.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
        GTEST_SKIP() << stream << " is not an endless file of size 0 here";
    }
    fs::create_directories(dir / "head/.git");
    fs::create_symlink(stream, dir / "head/.git/HEAD");
    EXPECT_EQ(branch(dir / "head"), std::nullopt);
    fs::create_directories(dir / "file");
    fs::create_symlink(stream, dir / "file/.git");
    EXPECT_EQ(branch(dir / "file"), std::nullopt);
}

// An event may carry a folder text far longer than any path: the levels no system call takes
// are passed over, and the checkout above them is still found, up to the longest ".git" path
// the system does take.
TEST_F(GitBranchTest, AFolderTextLongerThanAnyPathStillFindsTheCheckoutAboveIt) {
    fs::create_directories(dir / "repo");
    git(dir / "repo", "init -q -b main");
    std::string deep = (dir / "repo").string();
    while (deep.size() < 1'000'000) deep += "/a";
    EXPECT_EQ(git_branch(deep), std::optional<std::string>("main"));

    write_file(dir / "real.git/HEAD", "ref: refs/heads/deep\n");
    std::string longest = (dir / "l").string();  // with "/.git", one byte short of PATH_MAX
    while (longest.size() < PATH_MAX - 6) {
        longest += "/" + std::string(std::min<std::size_t>(200, PATH_MAX - 7 - longest.size()), 'd');
    }
    ASSERT_EQ(longest.size() + std::string_view("/.git").size(), std::size_t{PATH_MAX - 1});
    fs::create_directories(longest);
    write_file(fs::path(longest) / ".git", "gitdir: " + (dir / "real.git").string() + "\n");
    EXPECT_EQ(git_branch(longest + "/sub"), std::optional<std::string>("deep"));
}

TEST(SafeFileNameTest, SessionIdsThatCouldLeaveTheirFolderAreRefused) {
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b"}) EXPECT_FALSE(is_safe_file_name(bad)) << bad;
    EXPECT_FALSE(is_safe_file_name(std::string_view("a\0b", 3)));
    for (const char* good : {"..a", "a.", "s1 with space", "s\xC3\xBC"}) EXPECT_TRUE(is_safe_file_name(good)) << good;
}

TEST(IntegrationTest, MalformedConfigurationsBecomeTheirUiMessage) {
    const auto malformed = malformed_config_error(rerud::ai::ToolConfigError::malformed("/h/.claude/settings.json"));
    ASSERT_TRUE(malformed);
    EXPECT_EQ(malformed->key, "settings.agentTools.error.malformedConfig");
    EXPECT_EQ(malformed->args, (std::vector<std::string>{"/h/.claude/settings.json"}));
    EXPECT_FALSE(malformed_config_error(rerud::ai::ToolConfigError::io(rerud::graph::IoError::from_errno(EACCES))));
}

TEST(IntegrationTest, TheStatusLineCommandNamesAContainerOnlyWhenItIsNotTheDefault) {
    TempDir dir;
    ScopedEnv env{{"XDG_DATA_HOME", (dir / "data").string()}};
    const fs::path claude = dir / "home/.claude";
    ASSERT_TRUE(install_statusline(claude, "/c/runtime/rerud-mcp", dir / "data/rerud"));
    const auto settings = nlohmann::json::parse(read_file(claude / "settings.json"));
    EXPECT_EQ(settings["statusLine"]["command"],
              "/c/runtime/rerud-mcp statusline --chain " + (claude / "rure-statusline.json").string());
    ASSERT_TRUE(install_statusline(claude, "/c/runtime/rerud-mcp", fs::path("/srv/suite")));
    EXPECT_EQ(nlohmann::json::parse(read_file(claude / "settings.json"))["statusLine"]["command"],
              "RERUD_CONTAINER_DIR='/srv/suite' /c/runtime/rerud-mcp statusline --chain " +
                  (claude / "rure-statusline.json").string());
}

// The status line command is JSON text in the settings: a path that is not UTF-8 would be
// written with its bytes replaced and name no program, so it is refused and nothing is written.
TEST(IntegrationTest, AStatusLinePathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    TempDir dir;
    ScopedEnv env{{"XDG_DATA_HOME", (dir / "data").string()}};
    const fs::path bad = dir / "j\xF6rg";
    const struct {
        const char* what;
        fs::path claude;
        fs::path runtime;
        std::optional<fs::path> container;
    } cases[] = {
        {"configuration folder", bad / ".claude", "/c/runtime/rerud-mcp", std::nullopt},
        {"runtime", dir / "home/.claude", bad / "runtime/rerud-mcp", std::nullopt},
        {"container", dir / "home/.claude", "/c/runtime/rerud-mcp", bad / "rerud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto installed = install_statusline(c.claude, c.runtime, c.container);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().to_string().find("is not UTF-8 text"), std::string::npos) << installed.error();
        EXPECT_FALSE(fs::exists(bad));
        EXPECT_FALSE(fs::exists(dir / "home"));
    }
}

}  // namespace
}  // namespace rure::agents::tools
