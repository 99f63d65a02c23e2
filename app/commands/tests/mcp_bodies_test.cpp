// The MCP pane's commands as the settings window calls them, over a temporary HOME with the six
// AI clients' files, a suite container and the rerud-mcp built beside rure as the shipped
// program: files read back with Python's json and tomllib, the runtime copy and its modes, the
// log lines, the failure texts in the UI language, a runtime lock held by flock(1) and the test
// build's refusals.
#include <signal.h>

#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include <rerud/ai/tool_config.hpp>
#include <rerud/mcp/setup/host_env.hpp>
#include <rure/app/commands/agent_tools.hpp>
#include <rure/app/services/integrations.hpp>

#include "mcp_test_support.hpp"
#include "support.hpp"

namespace rure::app::commands {
namespace {

namespace fs = std::filesystem;
namespace integrations = services::integrations;
using ::rerud::mcp::testing::mode_of;
using ::rerud::mcp::testing::python_read;
using ::rerud::mcp::testing::read_file;
using ::rerud::mcp::testing::run_command;
using ::rerud::mcp::testing::run_output;
using ::rerud::mcp::testing::ScopedEnv;
using ::rerud::mcp::testing::write_file;
using testing::Answer;
using testing::Json;

// The landed UI text tables.
std::string mcp_table_text(std::string_view language, std::string_view key) {
    static const std::map<std::string, Json, std::less<>> tables = [] {
        std::map<std::string, Json, std::less<>> read;
        for (const char* name : {"en", "de"}) {
            std::ifstream in(fs::path(RURE_TEST_SOURCE_DIR) / "../../texts" / (std::string(name) + ".json"));
            read[name] = Json::parse(in);
        }
        return read;
    }();
    const Json& table = tables.find(language)->second;
    const auto found = table.find(std::string(key));
    return found == table.end() ? std::string(key) : found->get<std::string>();
}

bool mcp_logged(const ::rerud::base::log::Capture& log, const std::string& line) {
    for (const auto& seen : log.lines()) {
        if (seen == line) return true;
    }
    return false;
}

std::size_t mcp_logged_containing(const ::rerud::base::log::Capture& log, const std::string& part) {
    std::size_t count = 0;
    for (const auto& seen : log.lines()) count += seen.find(part) != std::string::npos ? 1 : 0;
    return count;
}

class McpCommands : public testing::CommandApp {
protected:
    void extra_grants(webview::AccessTable& access) override { access.allow("uninstall_mcp", "main"); }
    void SetUp() override {
        CommandApp::SetUp();
        integrations::set_setup_overrides({.program_folder = fs::path(RURE_PROGRAM_DIR), .runtime_lock_wait = {}});
    }
    void TearDown() override {
        integrations::set_setup_overrides({});
        set_test_build_guard(nullptr);
        CommandApp::TearDown();
    }

    void use_english_state() {
        use_state(mcp_table_text);
        state->lock()->settings.language = "en";
    }
    Answer mcp(const std::string& command, const std::optional<std::string>& client = std::nullopt) {
        return call("main", command, client ? Json{{"client", *client}} : Json::object());
    }

    fs::path home() const { return dir.path() / "home"; }
    fs::path config() const { return home() / ".config"; }
    fs::path container() const { return home() / ".local/share/rerud"; }
    fs::path runtime_program() const { return container() / "runtime/rerud-mcp"; }
    fs::path shipped() const { return fs::path(RURE_PROGRAM_DIR) / "rerud-mcp"; }

    ScopedEnv env_{{"HOME", (dir.path() / "home").string()},
                   {"XDG_CONFIG_HOME", std::nullopt},
                   {"XDG_DATA_HOME", (dir.path() / "home/.local/share").string()},
                   {"CLAUDE_CONFIG_DIR", std::nullopt},
                   {"CODEX_HOME", std::nullopt},
                   {"RERUD_CONTAINER_DIR", std::nullopt},
                   {"PATH", "/usr/bin:/bin"}};
};

TEST_F(McpCommands, InstallingClaudeCodeRegistersTheContainersCopyAndKeepsTheFilesLink) {
    use_english_state();
    struct Case {
        const char* name;
        std::optional<std::string> elsewhere;  // a container outside the default place
    };
    for (const Case& c : {Case{"default container", std::nullopt},
                          Case{"container elsewhere", (dir.path() / "elsewhere/rerud").string()}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(home());
        ScopedEnv container_var{{"RERUD_CONTAINER_DIR", c.elsewhere}};
        const fs::path box = c.elsewhere ? fs::path(*c.elsewhere) : container();
        const fs::path program = box / "runtime/rerud-mcp";
        const fs::path target = dir.path() / "dotfiles/claude.json";
        write_file(target, R"({"mcpServers": {"riri": {"command": "/opt/riri/riri-mcp"}, "mine": {"command": "/usr/bin/x"}},
                               "tips": 2})",
                   0640);
        fs::create_directories(home());
        fs::create_symlink(target, home() / ".claude.json");

        ::rerud::base::log::Capture log;
        const Answer first = mcp("install_mcp", "claudeCode");
        ASSERT_TRUE(first.ok) << first.value.dump();
        EXPECT_EQ(first.value, Json(nullptr));
        Json rerud = {{"command", program.string()}, {"type", "stdio"}};
        if (c.elsewhere) rerud["env"] = {{"RERUD_CONTAINER_DIR", *c.elsewhere}};
        EXPECT_EQ(Json::parse(python_read(target, false, "d")),
                  (Json{{"mcpServers", {{"mine", {{"command", "/usr/bin/x"}}}, {"rerud", rerud}}}, {"tips", 2}}));
        EXPECT_TRUE(fs::is_symlink(home() / ".claude.json"));
        EXPECT_EQ(mode_of(target), 0640u);

        EXPECT_EQ(read_file(box / "runtime/rerud-mcp.version"), "1.8.1\n");
        EXPECT_EQ(mode_of(box / "runtime/rerud-mcp.version"), 0600u);
        EXPECT_EQ(mode_of(box / "runtime"), 0700u);
        EXPECT_EQ(mode_of(program), 0700u);
        EXPECT_EQ(fs::file_size(program), fs::file_size(shipped()));
        EXPECT_TRUE(mcp_logged(log, "info rerud_mcp::setup: MCP runtime prepared result=Installed"));

        // Again: the copy is up to date and the entry is written as before.
        const auto written = read_file(target);
        ASSERT_TRUE(mcp("install_mcp", "claudeCode").ok);
        EXPECT_TRUE(mcp_logged(log, "info rerud_mcp::setup: MCP runtime prepared result=Unchanged"));
        EXPECT_EQ(read_file(target), written);
        EXPECT_EQ(mcp_logged_containing(log, "MCP install for"), 0u);

        // The copy is the real server: it answers an initialize on its standard input.
        const std::string request =
            R"({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18",)"
            R"( "capabilities": {}, "clientInfo": {"name": "test", "version": "1"}}})"
            "\n";
        const auto answered = run_command("'" + program.string() + "'", request);
        ASSERT_EQ(answered.status, 0) << answered.err;
        const Json reply = Json::parse(answered.out);
        EXPECT_EQ(reply["id"], 1);
        EXPECT_EQ(reply["result"]["serverInfo"], (Json{{"name", "rerud"}, {"version", "1.8.1"}}));
    }
}

TEST_F(McpCommands, EachClientsFileGetsItsOwnEntryFormAndTheStatusListsAllSix) {
    use_english_state();
    const std::string program = runtime_program().string();
    write_file(config() / "Claude/claude_desktop_config.json",
               R"({"globalShortcut": "Alt+Space", "mcpServers": {"riri": {"command": "/opt/riri/riri-mcp"}}})");
    write_file(home() / ".cursor/mcp.json", R"({"mcpServers": {"other": {"command": "/usr/bin/other", "args": ["-v"]}}})");
    write_file(home() / ".codex/config.toml",
               "# mine\nmodel = \"o3\"\n\n[mcp_servers.riri]\ncommand = \"/opt/riri/riri-mcp\"\n\n"
               "[profiles.x]\nmodel = \"gpt-5\"\n");
    write_file(config() / "Code/User/mcp.json", R"({"inputs": [], "servers": {"riri": {"command": "/x"}}})");
    fs::create_directories(home() / ".codeium/windsurf");

    struct Case {
        const char* client;
        fs::path file;
        bool toml;
        std::string expr;  // over the parsed file `d`
        Json expected;
    };
    const std::vector<Case> cases = {
        {"claudeDesktop", config() / "Claude/claude_desktop_config.json", false, "d",
         {{"globalShortcut", "Alt+Space"}, {"mcpServers", {{"rerud", {{"command", program}}}}}}},
        {"claudeCode", home() / ".claude.json", false, "d",
         {{"mcpServers", {{"rerud", {{"command", program}, {"type", "stdio"}}}}}}},
        {"cursor", home() / ".cursor/mcp.json", false, "d['mcpServers']",
         {{"other", {{"args", {"-v"}}, {"command", "/usr/bin/other"}}}, {"rerud", {{"command", program}}}}},
        {"codex", home() / ".codex/config.toml", true, "d",
         {{"model", "o3"}, {"mcp_servers", {{"rerud", {{"command", program}}}}}, {"profiles", {{"x", {{"model", "gpt-5"}}}}}}},
        {"vscode", config() / "Code/User/mcp.json", false, "d",
         {{"inputs", Json::array()}, {"servers", {{"rerud", {{"command", program}, {"type", "stdio"}}}}}}},
        {"windsurf", home() / ".codeium/windsurf/mcp_config.json", false, "d",
         {{"mcpServers", {{"rerud", {{"command", program}}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        const Answer answer = mcp("install_mcp", c.client);
        ASSERT_TRUE(answer.ok) << answer.value.dump();
        EXPECT_EQ(Json::parse(python_read(c.file, c.toml, c.expr)), c.expected);
    }
    EXPECT_EQ(mode_of(home() / ".claude.json"), 0600u);  // a new file is the user's alone
    EXPECT_EQ(read_file(home() / ".codex/config.toml").rfind("# mine\n", 0), 0u);

    // An entry still naming the copy inside a mounted AppImage is pointed at the container's copy.
    write_file(home() / ".cursor/mcp.json", R"({"mcpServers": {"rerud": {"command": "/tmp/.mount_Rure1/usr/bin/rerud-mcp"}}})");
    const Answer status = mcp("mcp_status");
    ASSERT_TRUE(status.ok) << status.value.dump();
    Json clients = Json::array();
    const std::pair<const char*, const char*> shown[] = {{"claudeDesktop", "Claude Desktop"}, {"claudeCode", "Claude Code"},
                                                        {"cursor", "Cursor"},               {"codex", "Codex"},
                                                        {"vscode", "VS Code"},              {"windsurf", "Windsurf"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        clients.push_back({{"client", shown[i].first},
                           {"displayName", shown[i].second},
                           {"installed", true},
                           {"available", true},
                           {"configPath", cases[i].file.string()}});
    }
    EXPECT_EQ(status.value, (Json{{"bundled", true}, {"runtimePath", program}, {"clients", clients}}));
    EXPECT_EQ(python_read(home() / ".cursor/mcp.json", false, "d['mcpServers']['rerud']['command']"),
              Json(program).dump());
}

TEST_F(McpCommands, FilesThatCannotBeUnderstoodAreRefusedUntouchedInTheUiLanguage) {
    struct Case {
        const char* client;
        const char* display;
        fs::path file;
        std::string content;
    };
    const std::vector<Case> cases = {
        {"vscode", "VS Code", config() / "Code/User/mcp.json", "// my servers\n{\"servers\": {}}\n"},
        {"claudeDesktop", "Claude Desktop", config() / "Claude/claude_desktop_config.json", "\xEF\xBB\xBF{}"},
        {"cursor", "Cursor", home() / ".cursor/mcp.json", "[\"not\", \"an object\"]"},
        {"windsurf", "Windsurf", home() / ".codeium/windsurf/mcp_config.json", "{\"mcpServers\": {},}"},
        {"codex", "Codex", home() / ".codex/config.toml", "[mcp_servers\ncommand = 1\n"},
        // Adding the entry would define the table a second time.
        {"codex", "Codex", home() / ".codex/config.toml", "[mcp_servers]\nrerud = { command = \"/x\" }\n"},
    };
    const std::string malformed_log = "Its config file is malformed \u2014 it was left untouched.";
    // Before the state is registered the texts are English; then the state's language counts.
    for (const char* language : {"none", "de"}) {
        SCOPED_TRACE(language);
        if (std::string(language) == "de") {
            use_state(mcp_table_text);
            state->lock()->settings.language = "de";
        }
        const std::string expected = mcp_table_text(state ? "de" : "en", "settings.mcp.error.malformed");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.content);
            write_file(c.file, c.content, 0640);
            ::rerud::base::log::Capture log;
            const Answer answer = mcp("install_mcp", c.client);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.value, Json(expected));
            EXPECT_EQ(read_file(c.file), c.content);
            EXPECT_EQ(mode_of(c.file), 0640u);
            EXPECT_FALSE(fs::exists(c.file.string() + ".rerud-backup"));
            EXPECT_TRUE(mcp_logged(log, "warning rure_app::commands::integrations: MCP install for " +
                                            std::string(c.display) + " failed: " + malformed_log));
            // Removing is refused the same way, without a log line (Codex's tables are
            // removed line by line: a file without the entry's table is left as it is).
            const Answer removal = mcp("uninstall_mcp", c.client);
            if (std::string(c.client) != "codex") {
                EXPECT_EQ(removal.value, Json(expected));
                EXPECT_EQ(mcp_logged_containing(log, "MCP entry for"), 0u);
            }
            EXPECT_EQ(read_file(c.file), c.content);
        }
    }
    EXPECT_NE(mcp_table_text("de", "settings.mcp.error.malformed"), mcp_table_text("en", "settings.mcp.error.malformed"));
}

TEST_F(McpCommands, RemovingAnEntryLogsWhetherOneWasThere) {
    use_english_state();
    ::rerud::base::log::Capture log;
    // Nothing to remove: no file at all, then a file without the entry; neither is written.
    ASSERT_TRUE(mcp("uninstall_mcp", "cursor").ok);
    EXPECT_TRUE(mcp_logged(log, "info rure_app::commands::integrations: MCP entry for Cursor removed: false"));
    EXPECT_FALSE(fs::exists(home() / ".cursor/mcp.json"));
    const std::string windsurf_before = R"({"mcpServers": {"riri": {"command": "/opt/riri/riri-mcp"}}})";
    write_file(home() / ".codeium/windsurf/mcp_config.json", windsurf_before);
    ASSERT_TRUE(mcp("uninstall_mcp", "windsurf").ok);
    EXPECT_TRUE(mcp_logged(log, "info rure_app::commands::integrations: MCP entry for Windsurf removed: false"));
    EXPECT_EQ(read_file(home() / ".codeium/windsurf/mcp_config.json"), windsurf_before);

    // Registered, then removed: only "rerud" goes, the rest of the file stays.
    write_file(home() / ".codex/config.toml", "model = \"o3\"\n\n[profiles.x]\nmodel = \"gpt-5\"\n");
    ASSERT_TRUE(mcp("install_mcp", "codex").ok);
    ASSERT_TRUE(mcp("install_mcp", "windsurf").ok);
    ASSERT_TRUE(mcp("uninstall_mcp", "codex").ok);
    ASSERT_TRUE(mcp("uninstall_mcp", "windsurf").ok);
    EXPECT_TRUE(mcp_logged(log, "info rure_app::commands::integrations: MCP entry for Codex removed: true"));
    EXPECT_TRUE(mcp_logged(log, "info rure_app::commands::integrations: MCP entry for Windsurf removed: true"));
    EXPECT_EQ(python_read(home() / ".codex/config.toml", true, "d"),
              R"({"model": "o3", "profiles": {"x": {"model": "gpt-5"}}})");
    EXPECT_EQ(python_read(home() / ".codeium/windsurf/mcp_config.json", false, "d"), R"({"mcpServers": {}})");
}

TEST_F(McpCommands, AHeldRuntimeLockFailsTheInstallButNotTheStatus) {
    use_english_state();
    integrations::set_setup_overrides({.program_folder = fs::path(RURE_PROGRAM_DIR),
                                       .runtime_lock_wait = std::chrono::milliseconds(300)});
    const fs::path lock = container() / "runtime/.lock";
    fs::create_directories(lock.parent_path());
    const std::string holder = "setsid flock -x '" + lock.string() + "' sleep 11 >/dev/null 2>&1 & echo $!";
    const pid_t flock_pid = static_cast<pid_t>(std::stol(run_output(holder)));
    ASSERT_GT(flock_pid, 0);
    for (int i = 0; i < 200 && run_output("flock -n -x '" + lock.string() + "' true && echo free") == "free\n"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    ::rerud::base::log::Capture log;
    const Answer install = mcp("install_mcp", "cursor");
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.value, Json("could not lock the MCP runtime directory"));
    EXPECT_TRUE(mcp_logged(log, "warning rure_app::commands::integrations: MCP install for Cursor failed: "
                                "could not lock the MCP runtime directory"));
    EXPECT_FALSE(fs::exists(home() / ".cursor/mcp.json"));
    EXPECT_FALSE(fs::exists(runtime_program()));

    const Answer status = mcp("mcp_status");
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["bundled"], true);
    EXPECT_EQ(status.value["runtimePath"], nullptr);
    EXPECT_EQ(status.value["clients"].size(), 6u);
    EXPECT_TRUE(mcp_logged(log, "warning rure_app::services::integrations: MCP runtime not prepared: "
                                "could not lock the MCP runtime directory"));
    ::kill(-flock_pid, SIGTERM);  // flock and its sleep
}

TEST_F(McpCommands, WithoutAShippedProgramNothingIsInstalledAndTheStatusSaysSo) {
    use_english_state();
    integrations::set_setup_overrides({.program_folder = dir.path() / "bare-app", .runtime_lock_wait = {}});
    fs::create_directories(dir.path() / "bare-app/rerud-mcp");  // a folder is no program

    ::rerud::base::log::Capture log;
    const Answer install = mcp("install_mcp", "cursor");
    EXPECT_FALSE(install.ok);
    EXPECT_EQ(install.value, Json(mcp_table_text("en", "settings.mcp.notBundled")));
    EXPECT_TRUE(mcp_logged(log, "warning rure_app::commands::integrations: MCP install for Cursor failed: "
                                "The MCP server isn't bundled in this build."));
    EXPECT_FALSE(fs::exists(home() / ".cursor/mcp.json"));

    Answer status = mcp("mcp_status");
    ASSERT_TRUE(status.ok) << status.value.dump();
    EXPECT_EQ(status.value["bundled"], false);
    EXPECT_EQ(status.value["runtimePath"], nullptr);
    EXPECT_EQ(mcp_logged_containing(log, "MCP runtime not prepared"), 0u);
    // A copy left by an earlier installation is still named.
    write_file(runtime_program(), "#!/bin/sh\n", 0700);
    status = mcp("mcp_status");
    EXPECT_EQ(status.value["runtimePath"], runtime_program().string());
}

TEST_F(McpCommands, ATestBuildAndBadArgumentsChangeNothing) {
    use_english_state();
    set_test_build_guard([](std::string_view operation) { return std::optional<std::string>("refused " + std::string(operation)); });
    struct Case {
        std::string command;
        Json args;
        std::string answer;  // the whole text, or (`prefix`) how it begins
        bool prefix = false;
    };
    const std::vector<Case> cases = {
        {"mcp_status", Json::object(), "refused mcp_status"},
        {"install_mcp", {{"client", "cursor"}}, "refused install_mcp"},
        {"uninstall_mcp", {{"client", "cursor"}}, "refused uninstall_mcp"},
        {"install_mcp", {{"client", "emacs"}}, "invalid args `client` for command `install_mcp`: unknown variant `emacs`", true},
        {"install_mcp", {{"client", "ClaudeCode"}}, "invalid args `client` for command `install_mcp`: ", true},
        {"uninstall_mcp", {{"client", 3}}, "invalid args `client` for command `uninstall_mcp`: ", true},
        {"uninstall_mcp", Json::object(),
         "invalid args `client` for command `uninstall_mcp`: command uninstall_mcp missing required key client"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        const Answer answer = call("main", c.command, c.args);
        EXPECT_FALSE(answer.ok);
        ASSERT_TRUE(answer.value.is_string()) << answer.value.dump();
        if (c.prefix) {
            EXPECT_EQ(answer.value.get<std::string>().rfind(c.answer, 0), 0u) << answer.value.dump();
        } else {
            EXPECT_EQ(answer.value, Json(c.answer));
        }
    }
    EXPECT_FALSE(fs::exists(home()));
    EXPECT_FALSE(fs::exists(container()));
}

TEST_F(McpCommands, TheClaudeCodeStatusLineRunsTheContainersCopy) {
    use_english_state();
    const auto env = ::rerud::mcp::setup::HostEnv::detect();
    ASSERT_TRUE(env);
    ASSERT_TRUE(::rerud::ai::install_hook(::rerud::ai::AgentTool::claude, env->tool_env(), std::nullopt));
    ::rerud::base::log::Capture log;
    EXPECT_EQ(agent_tools::sync_claude_statusline(*state, true, env, std::nullopt), std::nullopt);
    EXPECT_TRUE(mcp_logged(log, "info rure_app::services::integrations: MCP runtime for the agent hooks result=Installed"));
    const Json settings = Json::parse(read_file(home() / ".claude/settings.json"));
    EXPECT_EQ(settings["statusLine"]["command"].get<std::string>().rfind(runtime_program().string() + " statusline", 0), 0u)
        << settings.dump();
    EXPECT_EQ(mode_of(runtime_program()), 0700u);
}

}  // namespace
}  // namespace rure::app::commands
