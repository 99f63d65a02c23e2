#include <gtest/gtest.h>

#include <rerud/base/log.hpp>
#include <rerud/mcp/setup/installer.hpp>

#include "mcp_test_support.hpp"
#include "write_faults.hpp"

namespace rerud::mcp::setup::installer {
namespace {

namespace fs = std::filesystem;

std::string repeated(std::string_view part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += part;
    return out;
}
using testing::mode_of;
using testing::python_read;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A temporary HOME whose six clients' files the tests write and read back.
class InstallerTest : public ::testing::Test {
protected:
    InstallerTest() {
        setup.env = testing::home_env(dir / "home");
    }
    fs::path file(McpClient client) const { return config_path(setup.env, client); }
    fs::path backup(McpClient client) const { return fs::path(file(client).string() + kBackupSuffix); }
    bool toml(McpClient client) const { return client == McpClient::codex; }

    TempDir dir;
    McpSetup setup;
    const McpServerEntry entry{"rerud", "/c/runtime/rerud-mcp", {}};
};

TEST_F(InstallerTest, NewFilesHoldTheEntryInEachClientsLayout) {
    const McpServerEntry with_env{"rerud", "/c/runtime/rerud-mcp", {{"RERUD_CONTAINER_DIR", "/c"}}};
    for (McpClient client : kAllClients) {
        ASSERT_TRUE(write_server_entry(setup, with_env, client, kLegacyNames)) << wire_name(client);
        const char* member = client == McpClient::vscode ? "servers" : "mcpServers";
        const std::string expr = toml(client) ? "d['mcp_servers']" : std::string("d['") + member + "']";
        const bool typed = client == McpClient::claudeCode || client == McpClient::vscode;
        const std::string expected =
            std::string(R"({"rerud": {"command": "/c/runtime/rerud-mcp", "env": {"RERUD_CONTAINER_DIR": "/c"})") +
            (typed ? R"(, "type": "stdio"}})" : "}}");
        EXPECT_EQ(python_read(file(client), toml(client), expr), expected) << wire_name(client);
        EXPECT_EQ(mode_of(file(client)), 0600u);
        EXPECT_FALSE(fs::exists(backup(client)));
        EXPECT_TRUE(is_registered(setup, "rerud", client));
        EXPECT_EQ(registered_command(setup, "rerud", client), "/c/runtime/rerud-mcp");
    }
    EXPECT_EQ(read_file(file(McpClient::claudeDesktop)),
              "{\n  \"mcpServers\": {\n    \"rerud\": {\n      \"command\": \"/c/runtime/rerud-mcp\",\n"
              "      \"env\": {\n        \"RERUD_CONTAINER_DIR\": \"/c\"\n      }\n    }\n  }\n}\n");
    EXPECT_EQ(read_file(file(McpClient::codex)),
              "[mcp_servers.rerud]\ncommand = \"/c/runtime/rerud-mcp\"\n[mcp_servers.rerud.env]\n"
              "RERUD_CONTAINER_DIR = \"/c\"\n");
}

TEST_F(InstallerTest, OtherMembersStayAndOldEntriesGo) {
    const auto vscode = file(McpClient::vscode);
    const std::string old = R"({"servers": {"other": {"command": "x"}}, "inputs": []})";
    write_file(vscode, old);
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::vscode, kLegacyNames));
    EXPECT_EQ(python_read(vscode, false, "d"),
              R"({"inputs": [], "servers": {"other": {"command": "x"}, "rerud": {"command": "/c/runtime/rerud-mcp", "type": "stdio"}}})");
    EXPECT_EQ(read_file(backup(McpClient::vscode)), old);

    const auto cursor = file(McpClient::cursor);
    write_file(cursor, R"({"mcpServers": {"riri": {"command": "/a/riri-mcp"}, "rerud": {"command": "/old", "args": ["-v"]}}})");
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::cursor, kLegacyNames));
    EXPECT_EQ(python_read(cursor, false, "d"), R"({"mcpServers": {"rerud": {"command": "/c/runtime/rerud-mcp"}}})");

    // A servers member of another kind is replaced.
    const auto windsurf = file(McpClient::windsurf);
    write_file(windsurf, R"({"mcpServers": [1], "theme": "dark"})");
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::windsurf, kLegacyNames));
    EXPECT_EQ(python_read(windsurf, false, "d"),
              R"({"mcpServers": {"rerud": {"command": "/c/runtime/rerud-mcp"}}, "theme": "dark"})");
}

TEST_F(InstallerTest, BlankFilesCountAsEmptyAndRepeatsWriteNoNewBackup) {
    const auto desktop = file(McpClient::claudeDesktop);
    write_file(desktop, " \n\t\n");
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::claudeDesktop, kLegacyNames));
    EXPECT_EQ(read_file(backup(McpClient::claudeDesktop)), " \n\t\n");
    const std::string first = read_file(desktop);
    fs::remove(backup(McpClient::claudeDesktop));
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::claudeDesktop, kLegacyNames));
    EXPECT_EQ(read_file(desktop), first);
    EXPECT_FALSE(fs::exists(backup(McpClient::claudeDesktop)));
}

TEST_F(InstallerTest, MalformedFilesAreLeftUntouched) {
    const std::pair<McpClient, std::string> rows[] = {
        {McpClient::vscode, "// my servers\n{\"servers\": {}}\n"},
        {McpClient::cursor, "{\"mcpServers\": {},}"},
        {McpClient::claudeDesktop, "\xEF\xBB\xBF{\"mcpServers\": {}}"},
        {McpClient::windsurf, "[1, 2]"},
        {McpClient::claudeCode, "\"text\""},
        {McpClient::claudeCode, "42"},
        {McpClient::codex, "model = \"o3\"\nmodel = \"o4\"\n"},
        {McpClient::codex, "[mcp_servers\ncommand = 1\n"},
        // Valid before, but the appended table would define "rerud" a second time.
        {McpClient::codex, "[mcp_servers]\nrerud = { command = \"/x\" }\n"},
        // Nesting that would exhaust the reader's stack.
        {McpClient::codex, "a = " + std::string(10'000, '[') + std::string(10'000, ']') + "\n"},
        {McpClient::codex, "a = " + repeated("{b = ", 2'000) + "1" + std::string(2'000, '}') + "\n"},
    };
    for (const auto& [client, text] : rows) {
        write_file(file(client), text, 0640);
        auto written = write_server_entry(setup, entry, client, kLegacyNames);
        ASSERT_FALSE(written) << text;
        EXPECT_TRUE(written.error().is(McpSetupError::Kind::Malformed)) << text;
        auto removed = remove_server_entry(setup, "rerud", client);
        if (client != McpClient::codex || text.find("rerud") == std::string::npos) {
            ASSERT_FALSE(removed) << text;
            EXPECT_TRUE(removed.error().is(McpSetupError::Kind::Malformed)) << text;
        }
        EXPECT_EQ(read_file(file(client)), text);
        EXPECT_EQ(mode_of(file(client)), 0640u);
        EXPECT_FALSE(fs::exists(backup(client)));
        EXPECT_FALSE(is_registered(setup, "rerud", client) && client != McpClient::codex);
        fs::remove(file(client));
    }
}

TEST_F(InstallerTest, ModeIsKeptAndLinksAreWrittenThrough) {
    const auto target = dir / "dotfiles" / "claude.json";
    write_file(target, R"({"numStartups": 3})", 0640);
    fs::create_directories(setup.env.home);
    fs::create_symlink(target, file(McpClient::claudeCode));
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::claudeCode, kLegacyNames));
    EXPECT_TRUE(fs::is_symlink(file(McpClient::claudeCode)));
    EXPECT_EQ(mode_of(target), 0640u);
    EXPECT_EQ(python_read(target, false, "[d['numStartups'], d['mcpServers']['rerud']['type']]"), R"([3, "stdio"])");
}

TEST_F(InstallerTest, ReadFailuresOtherThanAMissingFileAreIo) {
    fs::create_directories(file(McpClient::cursor));  // a folder where the file belongs
    write_file(file(McpClient::windsurf), "{\"a\": \"\xff\"}");
    for (McpClient client : {McpClient::cursor, McpClient::windsurf}) {
        auto written = write_server_entry(setup, entry, client, kLegacyNames);
        ASSERT_FALSE(written);
        EXPECT_TRUE(written.error().is(McpSetupError::Kind::Io)) << wire_name(client);
        EXPECT_FALSE(is_registered(setup, "rerud", client));
        EXPECT_EQ(registered_command(setup, "rerud", client), std::nullopt);
    }
    EXPECT_FALSE(remove_server_entry(setup, "rerud", McpClient::cursor));
}

// A client file the system refuses to replace: the caller hears of it, the file keeps what it
// held and no temporary file is left beside it.
TEST_F(InstallerTest, AFileThatCannotBeReplacedIsIoAndKeepsItsContent) {
    using ::rerud::support::testing::FailingCall;
    using ::rerud::support::testing::FailingCalls;
    using ::rerud::support::testing::hidden_files_in;
    for (McpClient client : {McpClient::cursor, McpClient::codex}) {
        const std::string old = toml(client) ? "[mcp_servers.rerud]\ncommand = \"/old\"\n"
                                             : R"({"mcpServers": {"rerud": {"command": "/old"}}})";
        write_file(file(client), old, 0600);
        FailingCalls refuse(FailingCall::rename, file(client).parent_path(), EIO);
        auto written = write_server_entry(setup, entry, client, kLegacyNames);
        ASSERT_FALSE(written) << wire_name(client);
        EXPECT_TRUE(written.error().is(McpSetupError::Kind::Io)) << wire_name(client);
        auto removed = remove_server_entry(setup, "rerud", client);
        ASSERT_FALSE(removed) << wire_name(client);
        EXPECT_TRUE(removed.error().is(McpSetupError::Kind::Io)) << wire_name(client);
        EXPECT_EQ(read_file(file(client)), old) << wire_name(client);
        EXPECT_EQ(hidden_files_in(file(client).parent_path()), 0u) << wire_name(client);
    }
}

// A client that saved its file after it was read (or created it meanwhile) keeps what it saved.
TEST_F(InstallerTest, AFileChangedSinceItWasReadIsNotReplaced) {
    const auto cursor = file(McpClient::cursor);
    const std::string saved = R"({"mcpServers": {"mine": {"command": "/m"}}})";
    write_file(cursor, saved, 0600);
    for (const auto& read : {std::optional<std::string>(R"({"mcpServers": {}})"), std::optional<std::string>()}) {
        auto written = write_config(cursor, read, "{}\n");
        ASSERT_FALSE(written) << read.value_or("(missing)");
        EXPECT_TRUE(written.error().is(McpSetupError::Kind::Io));
        EXPECT_EQ(read_file(cursor), saved) << read.value_or("(missing)");
        EXPECT_EQ(::rerud::support::testing::hidden_files_in(cursor.parent_path()), 0u);
    }
}

TEST_F(InstallerTest, CodexTablesAreReplacedLineByLine) {
    const auto codex = file(McpClient::codex);
    const std::string before_table = "model = \"o3\"\r\n\r\n";
    write_file(codex, before_table +
                          "[mcp_servers.rerud]\ncommand = \"/old/rerud-mcp\"\n\n"
                          "[mcp_servers.rerud.env]\nA = \"1\"\n# a comment of the table\n"
                          "[profiles.x]\nmodel = \"o4\"\n\n[mcp_servers.riri]\ncommand = \"/riri\"\n\n\n");
    const McpServerEntry with_env{"rerud", "/c/run \"x\"\\", {{"RERUD_CONTAINER_DIR", "/c"}}};
    ASSERT_TRUE(write_server_entry(setup, with_env, McpClient::codex, kLegacyNames));
    EXPECT_EQ(read_file(codex), before_table +
                                    "[profiles.x]\nmodel = \"o4\"\n\n"
                                    "[mcp_servers.rerud]\ncommand = \"/c/run \\\"x\\\"\\\\\"\n"
                                    "[mcp_servers.rerud.env]\nRERUD_CONTAINER_DIR = \"/c\"\n");
    EXPECT_EQ(python_read(codex, true, "[d['model'], d['profiles'], d['mcp_servers']]"),
              R"(["o3", {"x": {"model": "o4"}}, {"rerud": {"command": "/c/run \"x\"\\", "env": {"RERUD_CONTAINER_DIR": "/c"}}}])");
    EXPECT_EQ(registered_command(setup, "rerud", McpClient::codex), "/c/run \"x\"\\");

    auto removed = remove_server_entry(setup, "rerud", McpClient::codex);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(read_file(codex), before_table + "[profiles.x]\nmodel = \"o4\"\n");
}

// Another server whose name only begins with the entry's is the user's.
TEST_F(InstallerTest, CodexTablesNamedLikeTheEntryStay) {
    const auto codex = file(McpClient::codex);
    const std::string users = "[mcp_servers.rerud-dev]\ncommand = \"/dev\"\n[mcp_servers.rerudx.env]\nA = \"1\"\n";
    write_file(codex, users);
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::codex, kLegacyNames));
    EXPECT_EQ(read_file(codex), users + "\n[mcp_servers.rerud]\ncommand = \"/c/runtime/rerud-mcp\"\n");
    EXPECT_EQ(remove_server_entry(setup, "rerud", McpClient::codex).value(), true);
    EXPECT_EQ(read_file(codex), users);
}

TEST_F(InstallerTest, CodexCommandValuesAreDecoded) {
    const std::pair<std::string, std::optional<std::string>> rows[] = {
        {"command = \"C:\\\\x \\\"q\\\"\"", "C:\\x \"q\""},
        {"command='/single/quoted'", "/single/quoted"},
        {"command = \"tab\\tline\\n\\u00e9\"", "tab\tline\n\u00e9"},
        {"command =bare", "bare"},
        {"commandx = \"/no\"", std::nullopt},
        // The next table's command is not the entry's.
        {"args = []\r\n[mcp_servers.other]\r\ncommand = \"/a/riri-mcp\"", std::nullopt},
    };
    for (const auto& [line, expected] : rows) {
        write_file(file(McpClient::codex), "[other]\ncommand = \"/not-this\"\n[mcp_servers.rerud]\r\n  " + line + "\r\n");
        EXPECT_EQ(registered_command(setup, "rerud", McpClient::codex), expected) << line;
        EXPECT_TRUE(is_registered(setup, "rerud", McpClient::codex));
    }
}

TEST_F(InstallerTest, RemovalAnswersWhetherSomethingWasRemoved) {
    for (McpClient client : kAllClients) {
        auto missing = remove_server_entry(setup, "rerud", client);
        ASSERT_TRUE(missing);
        EXPECT_FALSE(*missing);
        EXPECT_FALSE(fs::exists(file(client)));
    }
    const auto cursor = file(McpClient::cursor);
    write_file(cursor, " \n");  // blank: nothing to remove, and no error
    auto blank = remove_server_entry(setup, "rerud", McpClient::cursor);
    ASSERT_TRUE(blank);
    EXPECT_FALSE(*blank);
    EXPECT_EQ(read_file(cursor), " \n");
    write_file(cursor, R"({"mcpServers": {"other": {}}})");
    EXPECT_EQ(remove_server_entry(setup, "rerud", McpClient::cursor).value(), false);
    EXPECT_EQ(read_file(cursor), R"({"mcpServers": {"other": {}}})");
    write_file(cursor, R"({"mcpServers": {"rerud": {"command": "/x"}}})");
    EXPECT_EQ(remove_server_entry(setup, "rerud", McpClient::cursor).value(), true);
    EXPECT_EQ(read_file(cursor), "{\n  \"mcpServers\": {}\n}\n");

    const auto codex = file(McpClient::codex);
    write_file(codex, "[mcp_servers.rerud]\ncommand = \"/x\"\n\n");
    EXPECT_EQ(remove_server_entry(setup, "rerud", McpClient::codex).value(), true);
    EXPECT_EQ(read_file(codex), "");
    write_file(codex, "model = \"o3\"\n");
    EXPECT_EQ(remove_server_entry(setup, "rerud", McpClient::codex).value(), false);
    EXPECT_EQ(read_file(codex), "model = \"o3\"\n");
}

TEST_F(InstallerTest, AFailedBackupIsLoggedAndTheWriteGoesOn) {
    const auto desktop = file(McpClient::claudeDesktop);
    write_file(desktop, R"({"a": 1})");
    fs::create_directories(backup(McpClient::claudeDesktop) / "blocked");  // a folder cannot be replaced
    rerud::base::log::Capture capture;
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::claudeDesktop, kLegacyNames));
    EXPECT_EQ(python_read(desktop, false, "d['a']"), "1");
    bool logged = false;
    for (const auto& line : capture.lines()) {
        logged = logged || line.find("MCP config backup not written: ") != std::string::npos;
    }
    EXPECT_TRUE(logged);
}

// What a client file held can be private: its backup never inherits a looser mode or a link.
TEST_F(InstallerTest, ABackupIsAlwaysAFreshPrivateFile) {
    const auto desktop = file(McpClient::claudeDesktop);
    write_file(desktop, R"({"a": 1})");
    write_file(backup(McpClient::claudeDesktop), "older", 0644);
    ASSERT_TRUE(write_server_entry(setup, entry, McpClient::claudeDesktop, kLegacyNames));
    EXPECT_EQ(read_file(backup(McpClient::claudeDesktop)), R"({"a": 1})");
    EXPECT_EQ(mode_of(backup(McpClient::claudeDesktop)), 0600u);

    const auto elsewhere = dir / "elsewhere.txt";
    write_file(elsewhere, "keep", 0644);
    fs::remove(backup(McpClient::claudeDesktop));
    fs::create_symlink(elsewhere, backup(McpClient::claudeDesktop));
    ASSERT_TRUE(write_server_entry(setup, McpServerEntry{"rerud", "/d/rerud-mcp", {}}, McpClient::claudeDesktop,
                                   kLegacyNames));
    EXPECT_EQ(read_file(elsewhere), "keep");
    EXPECT_FALSE(fs::is_symlink(backup(McpClient::claudeDesktop)));
    EXPECT_EQ(mode_of(backup(McpClient::claudeDesktop)), 0600u);
}

TEST(TomlCheckTest, NestingIsCountedOutsideStringsAndCommentsUpToTheLimit) {
    const struct {
        std::string text;
        bool valid;
    } rows[] = {
        {"a = " + std::string(128, '[') + std::string(128, ']') + "\n", true},
        {"a = " + std::string(129, '[') + std::string(129, ']') + "\n", false},
        {"a = " + repeated("[{b = ", 64) + "1" + repeated("}]", 64) + "\n", true},
        {"a = " + repeated("[{b = ", 65) + "1" + repeated("}]", 65) + "\n", false},
        {"[[servers]]\nname = \"x\"\n[[servers]]\nname = \"y\"\n", true},
        // Brackets in strings and comments are text.
        {"a = \"" + std::string(200, '[') + "\"\n", true},
        {"a = '" + std::string(200, '{') + "'\n", true},
        {"a = \"\"\"\n" + std::string(200, '[') + "\\\"\"\"\"\n", true},
        {"a = '''" + std::string(200, '[') + "'''\n", true},
        {"# " + std::string(200, '[') + "\na = 1\n", true},
        {"a = \"\\\"" + std::string(200, '[') + "\"\n", true},
        // Text and comments with other scripts stay valid; broken sequences do not (the files are
        // read as UTF-8 before, but the check never reads past a broken sequence itself).
        {"name = \"K\xC3\xB6ln \xE2\x80\x94 \xF0\x9F\x95\x90\" # \xC3\xBC\n", true},
        {"name = \"\xC3\"\n", false},
        {"name = \"\xED\xA0\x80\"\n", false},
        {"# \xff\nname = 1\n", false},
    };
    for (const auto& row : rows) EXPECT_EQ(is_valid_toml(row.text), row.valid) << row.text.substr(0, 80);
}

// Other control characters are not allowed bare in a basic string: they go as \u escapes.
TEST(TomlBasicStringTest, EscapesQuotesBackslashesAndControlCharacters) {
    EXPECT_EQ(toml_basic_string("a\tb\nc\rd\"e\\f\x01g\x1bh\x7f\u00e9"),
              "\"a\\tb\\nc\\rd\\\"e\\\\f\\u0001g\\u001Bh\\u007F\u00e9\"");
}

}  // namespace
}  // namespace rerud::mcp::setup::installer
