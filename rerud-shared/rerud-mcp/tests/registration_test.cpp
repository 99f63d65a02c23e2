#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rerud/mcp/setup/registration.hpp>
#include <rerud/mcp/setup/runtime.hpp>

#include "mcp_test_support.hpp"
#include "write_faults.hpp"

namespace rerud::mcp::setup {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::python_read;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

bool registration_logged(const rerud::base::log::Capture& capture, const std::string& text) {
    for (const auto& line : capture.lines()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(ManagedCommandTest, OnlyCopiesTheSuiteManagesAreRewritten) {
    const fs::path shipped = "/opt/rure/bin/rerud-mcp";
    const fs::path runtime = "/home/u/.local/share/rerud/runtime";
    const std::pair<const char*, bool> rows[] = {
        {"/tmp/.mount_Ab12/usr/bin/rerud-mcp", true},
        {"/usr/local/bin/rerud-mcp", false},
        {"/somewhere/RIRI-MCP", true},
        {"C:\\tools\\riri-mcp.exe", true},
        {"/opt//rure/bin/rerud-mcp/", true},
        {"/opt/rure/bin/rerud-mcp", true},
        {"/home/u/.local/share/rerud/runtime/other-program", false},
        {"/home/u/.local/share/rerud//runtime/.mount_x/rerud-mcp", false},
        {"/usr/bin/node", false},
    };
    for (const auto& [command, managed] : rows) {
        EXPECT_EQ(is_managed_command(command, shipped, runtime), managed) << command;
    }
}

// A temporary HOME with the six clients, a shipped program and the suite container.
class RegistrationTest : public ::testing::Test {
protected:
    RegistrationTest() {
        setup.env = testing::home_env(dir / "home");
        setup.container_dir = container;
        setup.shipped_runtime = shipped;
        write_file(shipped, "#!/bin/sh\n", 0755);
    }
    fs::path file(McpClient client) const { return config_path(setup.env, client); }
    fs::path program() const { return container / "runtime" / "rerud-mcp"; }

    TempDir dir;
    // The default container: the data folder + "rerud".
    ScopedEnv data_home{{"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()}};
    ScopedEnv container_var{{"RERUD_CONTAINER_DIR", std::nullopt}};
    const fs::path container = dir / "home" / ".local" / "share" / "rerud";
    const fs::path shipped = dir / "app" / "rerud-mcp";
    McpSetup setup;
};

TEST_F(RegistrationTest, RegisteringClaudeCodeReplacesTheOldName) {
    const auto target = dir / "dotfiles" / "claude.json";
    write_file(target, R"({"mcpServers": {"riri": {"command": "/x/riri-mcp"}}, "tips": 2})", 0640);
    fs::create_directories(setup.env.home);
    fs::create_symlink(target, file(McpClient::claudeCode));

    rerud::base::log::Capture capture;
    ASSERT_TRUE(install_for_client(setup, McpClient::claudeCode));
    EXPECT_EQ(python_read(target, false, "d"),
              R"({"mcpServers": {"rerud": {"command": ")" + program().string() + R"(", "type": "stdio"}}, "tips": 2})");
    EXPECT_TRUE(fs::is_symlink(file(McpClient::claudeCode)));
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(read_file(container / "runtime" / "rerud-mcp.version"), "1.8.1\n");
    EXPECT_EQ(mode_of(container / "runtime" / "rerud-mcp.version"), 0600u);
    EXPECT_TRUE(registration_logged(capture, "MCP runtime prepared result=Installed"));
    EXPECT_TRUE(registration_logged(capture, "MCP server registered for Claude Code"));

    capture.clear();
    const std::string first = read_file(target);
    const fs::path backup = file(McpClient::claudeCode).string() + ".rerud-backup";  // beside the link
    EXPECT_EQ(read_file(backup), R"({"mcpServers": {"riri": {"command": "/x/riri-mcp"}}, "tips": 2})");
    fs::remove(backup);
    ASSERT_TRUE(install_for_client(setup, McpClient::claudeCode));
    EXPECT_TRUE(registration_logged(capture, "MCP runtime prepared result=Unchanged"));
    EXPECT_EQ(read_file(target), first);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(RegistrationTest, ANonDefaultContainerIsPassedToTheServer) {
    const fs::path other = dir / "elsewhere";
    setup.container_dir = other;
    ASSERT_TRUE(install_for_client(setup, McpClient::codex));
    ASSERT_TRUE(install_for_client(setup, McpClient::cursor));
    const std::string command = (other / "runtime" / "rerud-mcp").string();
    EXPECT_EQ(python_read(file(McpClient::codex), true, "d['mcp_servers']['rerud']"),
              R"({"command": ")" + command + R"(", "env": {"RERUD_CONTAINER_DIR": ")" + other.string() + R"("}})");
    EXPECT_EQ(python_read(file(McpClient::cursor), false, "d['mcpServers']['rerud']"),
              R"({"command": ")" + command + R"(", "env": {"RERUD_CONTAINER_DIR": ")" + other.string() + R"("}})");

    setup.container_dir = container;
    ASSERT_TRUE(install_for_client(setup, McpClient::cursor));
    EXPECT_EQ(python_read(file(McpClient::cursor), false, "d['mcpServers']['rerud']"),
              R"({"command": ")" + program().string() + R"("})");
}

// Each client must name the runtime and the container with the folder's own bytes: a name
// with its bytes replaced is another file, and the client could never start the server.
TEST_F(RegistrationTest, AContainerFolderIsNamedWithItsOwnBytesOrRefused) {
    struct Case {
        std::string folder;
        bool written;
    };
    const std::vector<Case> cases{
        {"my \"data\" $HOME `id` it's", true},
        {"line\nbreak\ttab \\ end", true},
        {"d\u00e9j\u00e0 \u65e5\u672c", true},
        {"bell\x07 escape\x1b delete\x7f", true},
        {"latin1 caf\xe9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path other = dir / c.folder;
        setup.container_dir = other;
        for (McpClient client : {McpClient::codex, McpClient::cursor}) {
            fs::remove(file(client));
            auto done = install_for_client(setup, client);
            if (!c.written) {
                ASSERT_FALSE(done);
                EXPECT_TRUE(done.error().is(McpSetupError::Kind::Io));
                EXPECT_NE(done.error().to_string().find("not UTF-8"), std::string::npos) << done.error().to_string();
                EXPECT_FALSE(fs::exists(file(client)));
                // Nor does a status request repair a working entry with such a name.
                const std::string working =
                    client == McpClient::codex
                        ? "[mcp_servers.rerud]\ncommand = \"" + shipped.string() + "\"\n"
                        : R"({"mcpServers": {"rerud": {"command": ")" + shipped.string() + R"("}}})";
                write_file(file(client), working);
                (void)mcp_status(setup);
                EXPECT_EQ(read_file(file(client)), working);
                fs::remove(file(client));
                continue;
            }
            ASSERT_TRUE(done) << done.error().to_string();
            const std::string member = client == McpClient::codex ? "d['mcp_servers']['rerud']" : "d['mcpServers']['rerud']";
            const nlohmann::json expected{{"command", (other / "runtime" / "rerud-mcp").string()},
                                          {"env", {{"RERUD_CONTAINER_DIR", other.string()}}}};
            EXPECT_EQ(nlohmann::json::parse(python_read(file(client), client == McpClient::codex, member), nullptr, false),
                      expected);
        }
    }
}

TEST_F(RegistrationTest, PreparingRepairsManagedEntriesOnly) {
    write_file(file(McpClient::cursor), R"({"mcpServers": {"rerud": {"command": "/tmp/.mount_Ab12/usr/bin/rerud-mcp"},)"
                                        R"( "riri": {"command": "/tmp/.mount_Ab12/usr/bin/riri-mcp"}}})");
    write_file(file(McpClient::windsurf), R"({"mcpServers": {"rerud": {"command": "/usr/local/bin/rerud-mcp"}}})");
    write_file(file(McpClient::claudeDesktop),
               R"({"mcpServers": {"rerud": {"command": ")" + dir.path().string() + R"(/app//rerud-mcp"}}})");
    write_file(file(McpClient::codex), "[profiles.x]\nmodel = \"o3\"\n\n[mcp_servers.rerud]\ncommand = \"/a/RIRI-MCP\"\n");
    write_file(file(McpClient::vscode), "// comment\n{}");
    const std::string vscode_before = read_file(file(McpClient::vscode));

    auto program_path = prepare_runtime(container, setup, shipped, "1.8.1");
    ASSERT_TRUE(program_path);
    EXPECT_EQ(*program_path, program());
    for (McpClient client : {McpClient::cursor, McpClient::claudeDesktop, McpClient::codex}) {
        EXPECT_EQ(installer::registered_command(setup, "rerud", client), program().string()) << wire_name(client);
    }
    EXPECT_EQ(python_read(file(McpClient::cursor), false, "list(d['mcpServers'])"), R"(["rerud"])")
        << "a repaired entry replaces the old name too";
    EXPECT_EQ(python_read(file(McpClient::codex), true, "d['profiles']"), R"({"x": {"model": "o3"}})");
    EXPECT_EQ(installer::registered_command(setup, "rerud", McpClient::windsurf), "/usr/local/bin/rerud-mcp");
    EXPECT_EQ(read_file(file(McpClient::vscode)), vscode_before);
}

// The Codex file reads line by line but is not TOML: the refresh leaves it alone and goes on.
TEST_F(RegistrationTest, ARefreshSkipsAFileItCannotRewrite) {
    const std::string broken = "model = \n\n[mcp_servers.rerud]\ncommand = \"/a/riri-mcp\"\n";
    write_file(file(McpClient::codex), broken);
    write_file(file(McpClient::windsurf), R"({"mcpServers": {"rerud": {"command": "/b/riri-mcp"}}})");

    ASSERT_TRUE(install_for_client(setup, McpClient::claudeDesktop));
    EXPECT_EQ(read_file(file(McpClient::codex)), broken);
    EXPECT_EQ(installer::registered_command(setup, "rerud", McpClient::windsurf), program().string());
    EXPECT_EQ(installer::registered_command(setup, "rerud", McpClient::claudeDesktop), program().string());
}

// A managed entry whose file cannot be replaced fails the preparation with the system's error;
// the clients before it stay repaired.
TEST_F(RegistrationTest, ARefreshThatCannotWriteAFileFails) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    write_file(file(McpClient::claudeDesktop), R"({"mcpServers": {"rerud": {"command": "/a/riri-mcp"}}})");
    const std::string cursor = R"({"mcpServers": {"rerud": {"command": "/b/riri-mcp"}}})";
    write_file(file(McpClient::cursor), cursor);
    FailingCalls refuse(FailingCall::rename, file(McpClient::cursor).parent_path(), EIO);
    auto prepared = prepare_runtime(container, setup, shipped, "1.8.1");
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(prepared.error().is(McpSetupError::Kind::Io));
    EXPECT_EQ(installer::registered_command(setup, "rerud", McpClient::claudeDesktop), program().string());
    EXPECT_EQ(read_file(file(McpClient::cursor)), cursor);
    EXPECT_TRUE(fs::exists(program())) << "the runtime stays installed";
}

TEST_F(RegistrationTest, FailuresKeepTheirOrderAndLeaveFilesAlone) {
    rerud::base::log::Capture capture;
    McpSetup bare = setup;
    bare.shipped_runtime.reset();
    bare.container_dir.reset();
    auto not_bundled = install_for_client(bare, McpClient::cursor);
    ASSERT_FALSE(not_bundled);
    EXPECT_TRUE(not_bundled.error().is(McpSetupError::Kind::NotBundled));
    bare.shipped_runtime = shipped;
    auto no_container = install_for_client(bare, McpClient::cursor);
    ASSERT_FALSE(no_container);
    EXPECT_TRUE(no_container.error().is(McpSetupError::Kind::ContainerUnavailable));
    EXPECT_TRUE(registration_logged(capture, "MCP install for Cursor failed: rerud container unavailable"));

    const std::string commented = "{\n  // servers\n  \"servers\": {}\n}\n";
    write_file(file(McpClient::vscode), commented);
    auto malformed = install_for_client(setup, McpClient::vscode);
    ASSERT_FALSE(malformed);
    EXPECT_TRUE(malformed.error().is(McpSetupError::Kind::Malformed));
    EXPECT_EQ(read_file(file(McpClient::vscode)), commented);
    EXPECT_TRUE(fs::exists(program())) << "the runtime stays installed";
}

TEST_F(RegistrationTest, StatusListsTheSixClientsAndRemovalIsLogged) {
    McpSetup bare = setup;
    bare.shipped_runtime.reset();
    auto status = mcp_status(bare);
    EXPECT_FALSE(status.bundled);
    EXPECT_EQ(status.runtimePath, std::nullopt);
    ASSERT_EQ(status.clients.size(), 6u);
    for (std::size_t i = 0; i < kAllClients.size(); ++i) {
        EXPECT_EQ(status.clients[i].client, kAllClients[i]);
        EXPECT_EQ(status.clients[i].displayName, display_name(kAllClients[i]));
        EXPECT_FALSE(status.clients[i].installed);
        EXPECT_FALSE(status.clients[i].available);
        EXPECT_EQ(status.clients[i].configPath, config_path(setup.env, kAllClients[i]).string());
    }
    EXPECT_FALSE(fs::exists(container / "runtime"));

    rerud::base::log::Capture capture;
    ASSERT_TRUE(install_for_client(setup, McpClient::windsurf));
    fs::create_directories(setup.env.home / ".cursor");  // Cursor is there, without the server
    status = mcp_status(setup);
    EXPECT_TRUE(status.bundled);
    EXPECT_EQ(status.runtimePath, program().string());
    EXPECT_TRUE(status.clients[5].installed);
    EXPECT_TRUE(status.clients[5].available);
    EXPECT_FALSE(status.clients[2].installed);
    EXPECT_TRUE(status.clients[2].available);

    EXPECT_EQ(uninstall_for_client(setup, McpClient::cursor).value(), false);
    EXPECT_TRUE(registration_logged(capture, "MCP entry for Cursor removed: false"));
    EXPECT_EQ(uninstall_for_client(setup, McpClient::windsurf).value(), true);
    EXPECT_TRUE(registration_logged(capture, "MCP entry for Windsurf removed: true"));

    McpSetup nowhere = setup;
    nowhere.container_dir.reset();
    capture.clear();
    (void)mcp_status(nowhere);
    EXPECT_TRUE(registration_logged(capture, "MCP runtime not prepared: rerud container unavailable"));
}

}  // namespace
}  // namespace rerud::mcp::setup
