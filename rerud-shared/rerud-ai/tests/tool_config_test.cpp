// Hook registration in the AI tools' configuration files, on a temporary home folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <rerud/ai/hook_script.hpp>
#include <rerud/ai/statusline.hpp>
#include <rerud/ai/tool_config.hpp>

#include "ai_test_support.hpp"
#include "write_faults.hpp"

namespace rerud::ai {
namespace {

using namespace testing;
using nlohmann::json;

class ToolConfigTest : public ::testing::Test {
protected:
    ToolEnv env() const { return ToolEnv{dir / "home", std::nullopt, std::nullopt}; }
    ToolPaths claude() const { return ToolPaths::resolve(AgentTool::claude, env()); }
    json settings() const { return json::parse(read_file(claude().config_file)); }
    static std::string cmd(const ToolPaths& p, const char* action) {
        return hook_command(p.hook_script, p.tool, action, std::nullopt);
    }
    static json own_group(const ToolPaths& p, const char* action) {
        return json{{"hooks", json::array({json{{"command", cmd(p, action)}, {"type", "command"}}})}};
    }

    TempDir dir;
};

TEST_F(ToolConfigTest, PathsPerTool) {
    ToolEnv e = env();
    const auto c = ToolPaths::resolve(AgentTool::claude, e);
    EXPECT_EQ(c.config_dir, dir / "home/.claude");
    EXPECT_EQ(c.config_file, dir / "home/.claude/settings.json");
    EXPECT_EQ(c.hook_script, dir / "home/.claude/rure-agent-hook.sh");
    EXPECT_EQ(ToolPaths::resolve(AgentTool::codex, e).config_file, dir / "home/.codex/hooks.json");
    const auto ag = ToolPaths::resolve(AgentTool::antigravity, e);
    EXPECT_EQ(ag.config_file, dir / "home/.gemini/config/hooks.json");
    EXPECT_EQ(ag.hook_script, dir / "home/.gemini/rure-agent-hook.sh");

    e.claude_config_dir = dir / "cc";
    e.codex_home = fs::path();  // CODEX_HOME set but empty
    EXPECT_EQ(ToolPaths::resolve(AgentTool::claude, e).config_file, dir / "cc/settings.json");
    EXPECT_EQ(ToolPaths::resolve(AgentTool::codex, e).config_dir, dir / "home/.codex");
    EXPECT_EQ(join_relative("/a", "/b//c/"), fs::path("/a/b/c"));
}

TEST_F(ToolConfigTest, DetectionLooksForEachToolsMarks) {
    const struct {
        AgentTool tool;
        const char* mark;
    } cases[] = {
        {AgentTool::claude, ".claude/projects/"}, {AgentTool::claude, ".claude/settings.json"},
        {AgentTool::codex, ".codex/sessions/"},   {AgentTool::codex, ".codex/config.toml"},
        {AgentTool::antigravity, ".gemini/antigravity-cli/"},
    };
    for (const auto& c : cases) {
        TempDir home;
        const ToolEnv e{home.path(), std::nullopt, std::nullopt};
        EXPECT_FALSE(tool_detected(c.tool, e)) << c.mark;
        const std::string mark = c.mark;
        if (mark.back() == '/') {
            fs::create_directories(home / mark);
        } else {
            write_file(home / mark, "");
        }
        EXPECT_TRUE(tool_detected(c.tool, e)) << c.mark;
    }
}

TEST_F(ToolConfigTest, InstallWithoutASettingsFileRegistersFiveEventsAndAnExecutableScript) {
    auto installed = install_hook(AgentTool::claude, env(), std::nullopt);
    ASSERT_TRUE(installed) << installed.error();
    const auto p = claude();
    EXPECT_EQ(installed->config_file, p.config_file);
    EXPECT_EQ(mode_of(p.hook_script), 0755u);
    EXPECT_EQ(mode_of(p.config_file), 0600u);
    json expected = json::object();
    for (const auto& e : kHookEvents) expected["hooks"][std::string(e.event)] = json::array({own_group(p, e.action.data())});
    EXPECT_EQ(settings(), expected);
    EXPECT_EQ(settings()["hooks"]["SessionEnd"][0]["hooks"][0]["command"], p.hook_script.string() + " --tool claude end");
    // Sorted keys, two-space indentation, "command" before "type".
    EXPECT_EQ(read_file(p.config_file).rfind("{\n  \"hooks\": {\n    \"PostToolUse\": [\n      {\n        \"hooks\": [\n          {\n            \"command\"", 0), 0u);
    EXPECT_TRUE(hook_installed(AgentTool::claude, env()));
}

// The user's groups keep their order around the app's; an old own group, even one registered
// twice, gives way to one new group at the end.
TEST_F(ToolConfigTest, InstallKeepsTheUsersGroupsEventsAndSettingsAndReplacesAnOldOwnGroup) {
    const auto p = claude();
    write_file(p.config_file, R"({"theme":"dark","hooks":{
        "PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"audit.sh"}]}],
        "PostToolUse":[{"matcher":"Edit","hooks":[{"type":"command","command":"fmt.sh"}]},
                       {"hooks":[{"type":"command","command":"/old/rure-agent-hook.sh --tool claude activity"}]},
                       {"matcher":"Write","hooks":[{"type":"command","command":"lint.sh"}]},
                       {"matcher":"","hooks":[{"type":"command","command":"/old/rure-agent-hook.sh --tool claude activity"}]}]}})",
               0600);
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), dir / "elsewhere"));
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), dir / "other"));
    const json s = settings();
    EXPECT_EQ(s["theme"], "dark");
    EXPECT_EQ(s["hooks"]["PreToolUse"], json::parse(R"([{"matcher":"Bash","hooks":[{"type":"command","command":"audit.sh"}]}])"));
    const json post = s["hooks"]["PostToolUse"];
    ASSERT_EQ(post.size(), 3u);
    EXPECT_EQ(post[0]["matcher"], "Edit");
    EXPECT_EQ(post[1]["matcher"], "Write");
    EXPECT_EQ(post[2]["hooks"][0]["command"],
              "RERUD_CONTAINER_DIR='" + (dir / "other").string() + "' '" + p.hook_script.string() +
                  "' --tool claude activity");
    for (const auto& e : kHookEvents) EXPECT_EQ(s["hooks"][std::string(e.event)].back().size(), 1u) << e.event;
}

// The default container is where the script looks anyway: only another one is named in the command.
TEST_F(ToolConfigTest, TheHookCommandNamesOnlyAContainerThatIsNotTheDefault) {
    const ScopedEnv data{{"XDG_DATA_HOME", (dir / "data").string()}};
    const auto p = claude();
    const std::string plain = p.hook_script.string() + " --tool claude start";
    const struct {
        const char* what;
        std::optional<fs::path> container;
        std::string command;
    } cases[] = {
        {"none", std::nullopt, plain},
        {"the default", dir / "data" / "rerud", plain},
        {"the default with a trailing slash", dir / "data" / "rerud/", plain},
        {"another", dir / "other",
         "RERUD_CONTAINER_DIR='" + (dir / "other").string() + "' '" + p.hook_script.string() + "' --tool claude start"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(install_hook(AgentTool::claude, env(), c.container)) << c.what;
        const json start = settings()["hooks"]["SessionStart"];
        ASSERT_EQ(start.size(), 1u) << c.what;
        EXPECT_EQ(start[0]["hooks"][0]["command"], c.command) << c.what;
    }
}

// A configuration the system refuses to replace: the user hears of it, and the file keeps what it held.
TEST_F(ToolConfigTest, AConfigurationThatCannotBeReplacedIsAnIoErrorAndKeepsItsContent) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    using ::rerud::support::testing::hidden_files_in;
    // Antigravity keeps its configuration in a folder of its own, away from the script.
    const auto p = ToolPaths::resolve(AgentTool::antigravity, env());
    const std::string users = R"({"theme":"dark"})";
    write_file(p.config_file, users, 0600);
    {
        FailingCalls refuse(FailingCall::rename, p.config_file.parent_path(), EIO);
        auto installed = install_hook(AgentTool::antigravity, env(), std::nullopt);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().kind(), ToolConfigError::Kind::Io);
        EXPECT_EQ(installed.error().io_error().code.value(), EIO);
    }
    EXPECT_EQ(read_file(p.config_file), users);
    EXPECT_EQ(hidden_files_in(p.config_file.parent_path()), 0u);
    EXPECT_TRUE(fs::exists(p.hook_script)) << "the script written before stays";
    EXPECT_FALSE(hook_installed(AgentTool::antigravity, env()));

    ASSERT_TRUE(install_hook(AgentTool::antigravity, env(), std::nullopt));
    const std::string registered = read_file(p.config_file);
    {
        FailingCalls refuse(FailingCall::rename, p.config_file.parent_path(), EIO);
        auto removed = uninstall_hook(AgentTool::antigravity, env());
        ASSERT_FALSE(removed);
        EXPECT_EQ(removed.error().kind(), ToolConfigError::Kind::Io);
    }
    EXPECT_EQ(read_file(p.config_file), registered);
    EXPECT_TRUE(hook_installed(AgentTool::antigravity, env())) << "nothing was undone";
}

// Disabling Claude Code puts the user's own status line back; a status-line memory that cannot be
// read stops the uninstall before the hooks are touched.
TEST_F(ToolConfigTest, UninstallingClaudeRestoresTheUsersStatusLineFirst) {
    const auto p = claude();
    const std::string line = "/c/runtime/rerud-mcp statusline --chain " + statusline_file(p.config_dir).string();
    write_file(p.config_file, R"({"statusLine":{"type":"command","command":"my-line.sh"}})", 0600);
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    ASSERT_TRUE(install_statusline(p.config_dir, line));
    ASSERT_TRUE(uninstall_hook(AgentTool::claude, env()));
    EXPECT_EQ(settings(), json::parse(R"({"hooks":{},"statusLine":{"type":"command","command":"my-line.sh"}})"));
    EXPECT_FALSE(fs::exists(statusline_file(p.config_dir)));
    EXPECT_FALSE(fs::exists(p.hook_script));

    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    ASSERT_TRUE(install_statusline(p.config_dir, line));
    write_file(statusline_file(p.config_dir), "[broken", 0600);
    const std::string before = read_file(p.config_file);
    auto removed = uninstall_hook(AgentTool::claude, env());
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().kind(), ToolConfigError::Kind::MalformedConfig);
    EXPECT_EQ(removed.error().path(), statusline_file(p.config_dir));
    EXPECT_EQ(read_file(p.config_file), before);
    EXPECT_TRUE(hook_installed(AgentTool::claude, env()));
}

// Groups the app cannot read as its own (no object, no "hooks" list) are the user's and stay.
TEST_F(ToolConfigTest, GroupsOfAnotherShapeUnderAnEventStayThroughInstallAndUninstall) {
    const auto p = claude();
    const json users = json::parse(R"(["note", {"matcher": "Bash"}, {"hooks": "notify.sh"}, 7])");
    write_file(p.config_file, json{{"hooks", {{"Stop", users}}}}.dump(), 0600);
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    json with_own = users;
    with_own.push_back(own_group(p, "activity"));
    EXPECT_EQ(settings()["hooks"]["Stop"], with_own);
    ASSERT_TRUE(uninstall_hook(AgentTool::claude, env()));
    EXPECT_EQ(settings(), (json{{"hooks", {{"Stop", users}}}}));
}

TEST_F(ToolConfigTest, AMixedGroupKeepsTheUsersHookThroughInstallAndUninstall) {
    // A symbolic link to a private 0600 file, as dotfile managers keep it.
    const auto p = claude();
    write_file(dir / "dotfiles/claude-settings.json", R"({"hooks":{"Stop":[{"hooks":[
        {"type":"command","command":"notify-send done"},
        {"type":"command","command":"/old/rure-agent-hook.sh --tool claude activity"}]}]}})",
               0600);
    fs::create_directories(p.config_dir);
    fs::create_symlink(dir / "dotfiles/claude-settings.json", p.config_file);

    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    EXPECT_TRUE(fs::is_symlink(p.config_file));
    EXPECT_EQ(mode_of(dir / "dotfiles/claude-settings.json"), 0600u);
    json s = settings();
    for (const auto& e : kHookEvents) EXPECT_TRUE(s["hooks"].contains(std::string(e.event))) << e.event;
    EXPECT_EQ(s["hooks"]["Stop"], json::array({json{{"hooks", json::array({json{{"command", "notify-send done"}, {"type", "command"}}})}},
                                               own_group(p, "activity")}));

    ASSERT_TRUE(uninstall_hook(AgentTool::claude, env()));
    EXPECT_TRUE(fs::is_symlink(p.config_file));
    EXPECT_EQ(mode_of(dir / "dotfiles/claude-settings.json"), 0600u);
    EXPECT_EQ(settings(), json::parse(R"({"hooks":{"Stop":[{"hooks":[{"command":"notify-send done","type":"command"}]}]}})"));
    EXPECT_FALSE(fs::exists(p.hook_script));
    EXPECT_FALSE(hook_installed(AgentTool::claude, env()));
}

TEST_F(ToolConfigTest, UninstallLeavesAnEmptyHooksObjectAndKeepsForeignEvents) {
    ASSERT_TRUE(install_hook(AgentTool::codex, env(), std::nullopt));
    const auto p = ToolPaths::resolve(AgentTool::codex, env());
    json s = json::parse(read_file(p.config_file));
    s["hooks"]["Notification"] = json::array({json{{"x", 1}}});
    write_file(p.config_file, s.dump(), 0600);
    ASSERT_TRUE(uninstall_hook(AgentTool::codex, env()));
    EXPECT_EQ(json::parse(read_file(p.config_file)), json::parse(R"({"hooks":{"Notification":[{"x":1}]}})"));

    write_file(p.config_file, R"({"hooks":{"Stop":[]}})", 0600);
    ASSERT_TRUE(uninstall_hook(AgentTool::codex, env()));
    EXPECT_EQ(read_file(p.config_file), "{\n  \"hooks\": {}\n}");

    // A missing file stays missing; the script still goes.
    fs::remove(p.config_file);
    write_file(p.hook_script, "#!/bin/sh\n", 0755);
    ASSERT_TRUE(uninstall_hook(AgentTool::codex, env()));
    EXPECT_FALSE(fs::exists(p.config_file));
    EXPECT_FALSE(fs::exists(p.hook_script));
}

TEST_F(ToolConfigTest, MalformedConfigurationsAreRefusedAndLeftByteIdentical) {
    const std::string cases[] = {
        "[1,2]",
        "{not json",
        // Comments and trailing commas are not JSON: a rewrite could not keep them.
        "{\"theme\": \"dark\" // mine\n}",
        "{/* mine */ \"theme\": \"dark\"}",
        "{\"permissions\": {\"allow\": [\"Bash\",]},}",
        std::string("{\"a\":\"\xff\"}"),
    };
    const auto p = claude();
    for (const auto& text : cases) {
        write_file(p.config_file, text, 0600);
        write_file(p.hook_script, "old script", 0700);
        const auto refused = [&](const ToolConfigError& e) {
            EXPECT_EQ(e.kind(), ToolConfigError::Kind::MalformedConfig) << text;
            EXPECT_EQ(e.path(), p.config_file);
            EXPECT_EQ(e.to_string(), p.config_file.string() + " is not valid JSON; fix or remove it, then try again");
            EXPECT_EQ(read_file(p.config_file), text);
            EXPECT_EQ(read_file(p.hook_script), "old script");
        };
        auto installed = install_hook(AgentTool::claude, env(), std::nullopt);
        ASSERT_FALSE(installed) << text;
        refused(installed.error());
        auto removed = uninstall_hook(AgentTool::claude, env());
        ASSERT_FALSE(removed) << text;
        refused(removed.error());
    }
}

// Hooks the tool could not run (a "hooks" that is no object, an event that holds no array) give
// way to the app's entries on install; uninstall drops only such hooked events.
TEST_F(ToolConfigTest, HooksOfAnotherShapeGiveWayToTheAppsEntries) {
    struct Case {
        std::string text;
        json kept_events;     // besides the five after install
        json after_uninstall;  // the file uninstalled from `text`
    };
    const std::vector<Case> cases = {
        {R"({"theme":"dark","hooks":"none"})", json::object(), json::parse(R"({"theme":"dark","hooks":"none"})")},
        {R"({"theme":"dark","hooks":null})", json::object(), json::parse(R"({"theme":"dark","hooks":null})")},
        {R"({"theme":"dark","hooks":{"Stop":{"hooks":[]},"SessionEnd":"x","PreToolUse":"lint"}})",
         json{{"PreToolUse", "lint"}}, json::parse(R"({"theme":"dark","hooks":{"PreToolUse":"lint"}})")},
    };
    const auto p = claude();
    for (const auto& c : cases) {
        write_file(p.config_file, c.text, 0600);
        write_file(p.hook_script, "old script", 0700);
        auto removed = uninstall_hook(AgentTool::claude, env());
        ASSERT_TRUE(removed) << c.text << ": " << removed.error();
        EXPECT_EQ(settings(), c.after_uninstall) << c.text;
        EXPECT_FALSE(fs::exists(p.hook_script)) << c.text;

        write_file(p.config_file, c.text, 0600);
        write_file(p.hook_script, "old script", 0700);
        auto installed = install_hook(AgentTool::claude, env(), std::nullopt);
        ASSERT_TRUE(installed) << c.text << ": " << installed.error();
        json hooks = c.kept_events;
        for (const auto& e : kHookEvents) hooks[std::string(e.event)] = json::array({own_group(p, e.action.data())});
        EXPECT_EQ(settings(), (json{{"hooks", hooks}, {"theme", "dark"}})) << c.text;
        EXPECT_TRUE(hook_installed(AgentTool::claude, env())) << c.text;
        // An older script is replaced by this version's.
        EXPECT_EQ(read_file(p.hook_script), hook_script_text()) << c.text;
        EXPECT_EQ(mode_of(p.hook_script), 0755u) << c.text;
    }
}

TEST_F(ToolConfigTest, ABomAndBlankFilesAreReadLeniently) {
    const auto p = claude();
    write_file(p.config_file, "\xEF\xBB\xBF{\"a\":1}", 0600);
    EXPECT_EQ(*read_tool_config(p.config_file), std::optional<std::string>("{\"a\":1}"));
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    EXPECT_NE(read_file(p.config_file).substr(0, 1), "\xEF");
    EXPECT_EQ(settings()["a"], 1);

    // A tool that writes its file back with a byte-order mark keeps the hooks registered.
    write_file(p.config_file, "\xEF\xBB\xBF" + read_file(p.config_file), 0600);
    EXPECT_TRUE(hook_installed(AgentTool::claude, env()));

    write_file(p.config_file, " \n\t ", 0600);
    EXPECT_EQ(*read_tool_config(p.config_file), std::optional<std::string>(""));
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    EXPECT_EQ(settings()["hooks"].size(), 5u);
    EXPECT_EQ(*read_tool_config(dir / "missing.json"), std::nullopt);
}

// The configuration names the script and the container as JSON text: a folder whose name is not
// UTF-8 would come out with its bytes replaced, naming a script that is not there.
TEST_F(ToolConfigTest, APathTheConfigurationCannotNameIsRefusedBeforeAnythingIsWritten) {
    const fs::path bad = dir / "j\xF6rg";
    const struct {
        const char* what;
        ToolEnv env;
        std::optional<fs::path> container;
    } cases[] = {
        {"home", ToolEnv{bad, std::nullopt, std::nullopt}, std::nullopt},
        {"CLAUDE_CONFIG_DIR", ToolEnv{dir / "home", bad / ".claude", std::nullopt}, std::nullopt},
        {"container", ToolEnv{dir / "home", std::nullopt, std::nullopt}, bad / "rerud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto installed = install_hook(AgentTool::claude, c.env, c.container);
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().io_error().code.value(), EILSEQ);
        EXPECT_NE(installed.error().to_string().find("j\uFFFDrg"), std::string::npos) << installed.error();
        EXPECT_NE(installed.error().to_string().find("is not UTF-8 text"), std::string::npos) << installed.error();
        EXPECT_FALSE(fs::exists(bad));
        EXPECT_FALSE(fs::exists(dir / "home"));
    }
}

TEST_F(ToolConfigTest, AntigravityGetsItsConfigFolderCreated) {
    ASSERT_TRUE(install_hook(AgentTool::antigravity, env(), std::nullopt));
    const auto p = ToolPaths::resolve(AgentTool::antigravity, env());
    EXPECT_TRUE(fs::is_directory(dir / "home/.gemini/config"));
    EXPECT_TRUE(hook_installed(AgentTool::antigravity, env()));
    EXPECT_EQ(json::parse(read_file(p.config_file))["hooks"]["SessionStart"][0]["hooks"][0]["command"],
              p.hook_script.string() + " --tool antigravity start");
}

TEST_F(ToolConfigTest, HookCommandsSplitIntoTheRightWordsForAPosixShell) {
    const fs::path spaced = dir / "My Tools/it's/rure-agent-hook.sh";
    const fs::path shell_like = dir / "$(touch run) `touch ran` $HOME\nline/rure-agent-hook.sh";
    const struct {
        std::string command;
        std::vector<std::string> words;
    } cases[] = {
        {hook_command("/h/.claude/rure-agent-hook.sh", AgentTool::claude, "start", std::nullopt),
         {"/h/.claude/rure-agent-hook.sh", "--tool", "claude", "start"}},
        {hook_command(spaced, AgentTool::codex, "end", std::nullopt), {spaced.string(), "--tool", "codex", "end"}},
        {hook_command(spaced, AgentTool::claude, "activity", fs::path("/c d/x'y")),
         {"RERUD_CONTAINER_DIR=/c d/x'y", spaced.string(), "--tool", "claude", "activity"}},
        {hook_command(shell_like, AgentTool::claude, "start", shell_like.parent_path()),
         {"RERUD_CONTAINER_DIR=" + shell_like.parent_path().string(), shell_like.string(), "--tool", "claude", "start"}},
    };
    for (const auto& c : cases) {
        // The shell itself splits the line, as the tool's does: nothing in a path may run.
        const auto r = run_command("cd " + shell_quoted(dir.path().string()) + " && printf '%s\\n' " + c.command);
        std::string expected;
        for (const auto& w : c.words) expected += w + "\n";
        EXPECT_EQ(r.out, expected) << c.command;
    }
    EXPECT_FALSE(fs::exists(dir / "run"));
    EXPECT_FALSE(fs::exists(dir / "ran"));
    EXPECT_EQ(hook_command(spaced, AgentTool::codex, "end", std::nullopt).front(), '\'');
}

TEST_F(ToolConfigTest, HooksRegisteredLooksForAnOwnHookUnderAnyEvent) {
    EXPECT_FALSE(hooks_registered(""));
    EXPECT_FALSE(hooks_registered(R"({"hooks":[]})"));
    EXPECT_FALSE(hooks_registered(R"({"hooks":{"Stop":[{"hooks":[{"command":"other.sh"}]}]}})"));
    EXPECT_TRUE(hooks_registered(R"({"hooks":{"Anything":[{"hooks":[{"command":"x/rure-agent-hook.sh a"}]}]}})"));
    EXPECT_EQ(strip_own_hook_entries("not an array"), json::array());
}

TEST_F(ToolConfigTest, HookInstalledNeedsTheScriptAndTheRegistration) {
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    fs::remove(claude().hook_script);
    EXPECT_FALSE(hook_installed(AgentTool::claude, env()));
    fs::create_directory(claude().hook_script);
    EXPECT_FALSE(hook_installed(AgentTool::claude, env()));
}

// A FIFO at the configuration's name is no configuration: whoever reads it is answered at once
// instead of waiting until some process writes to it, and nothing is installed in its place.
TEST_F(ToolConfigTest, AFifoInTheConfigurationsPlaceIsRefusedWithoutWaiting) {
    ASSERT_TRUE(install_hook(AgentTool::claude, env(), std::nullopt));
    const auto p = claude();
    const std::string registered = read_file(p.config_file);
    fs::remove(p.config_file);
    EXPECT_FALSE(read_past_fifo(p.config_file, registered, [&] { return hook_installed(AgentTool::claude, env()); }));
    fs::remove(p.config_file);
    EXPECT_FALSE(read_past_fifo(p.config_file, "{}", [&] { return read_tool_config(p.config_file).has_value(); }));
    fs::remove(p.config_file);
    const auto installed =
        read_past_fifo(p.config_file, "{}", [&] { return install_hook(AgentTool::claude, env(), std::nullopt); });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), ToolConfigError::Kind::Io);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(p.config_file)));
}

}  // namespace
}  // namespace rerud::ai
