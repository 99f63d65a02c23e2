// The per-project tracking set-up: the folder checks, the confirmation, the files written, and a
// whole session of the program in which the user confirms the folder.
#include <rerud/mcp/tracking_setup.hpp>

#include <rerud/ai/hook_script.hpp>
#include <rerud/ai/tool_config.hpp>

#include "server_support.hpp"

namespace rerud::mcp::testing {
namespace {

using tracking_setup::setup_tracking;

constexpr const char* kNeedsConfirmation =
    "Error: setup_tracking needs the user's confirmation of the folder, and this AI client can neither ask them "
    "(MCP elicitation) nor name its workspace folders (MCP roots). Nothing was written. The user can write a .rure "
    "file with the project name into the folder themselves.";

json allow_answer(bool allow) { return json{{"action", "accept"}, {"content", {{"allow", allow}}}}; }

// A home folder and a suite container in a temporary folder; HOME points at the home.
class TrackingSetup : public ::testing::Test {
protected:
    TrackingSetup() : env_{{"HOME", home().string()}, {"XDG_DATA_HOME", std::nullopt}} {
        fs::create_directories(home() / "code" / "site");
        fs::create_directories(container());
        state.container = container();
    }
    fs::path root_path() const { return root_.path(); }
    fs::path home() const { return root_.path() / "home"; }
    fs::path container() const { return root_.path() / "box"; }
    fs::path site() const { return home() / "code" / "site"; }
    fs::path settings() const { return site() / ".claude" / "settings.local.json"; }
    fs::path script() const { return home() / ".rure" / "rure-agent-hook.sh"; }

    server::ToolOutcome call(const json& arguments) { return setup_tracking(state, arguments, channel); }
    server::ToolOutcome confirmed(json arguments) {
        state.client_elicitation = true;
        channel.answers.push_back(allow_answer(true));
        return call(arguments);
    }
    // Whether any of the three files (or the folders made for them) exists.
    bool wrote_anything(const fs::path& folder) const {
        return fs::exists(home() / ".rure") || fs::exists(folder / ".rure") || fs::exists(folder / ".claude");
    }
    json settings_json() const { return json::parse(read_file(settings())); }

    server::ServerState state;
    ScriptedChannel channel;

private:
    TempDir root_{"rerud-mcp-tracking"};
    ScopedEnv env_;
};

TEST_F(TrackingSetup, ArgumentsAndFoldersThatAreRefusedWriteNothing) {
    fs::create_directories(home() / ".config" / "app");
    fs::create_directories(home() / "code" / ".hidden-project");
    fs::create_directories(container() / "inner");
    fs::create_directories(root_path() / "boxdata");
    write_file(root_path() / "file.txt", "x");
    fs::create_directory_symlink(home(), root_path() / "home-link");
    fs::create_directories(root_path() / "linked" / "real-claude");
    fs::create_directory_symlink(root_path() / "linked" / "real-claude", root_path() / "linked" / ".claude");
    fs::create_directories(root_path() / "dangling");
    fs::create_symlink(root_path() / "nowhere", root_path() / "dangling" / ".rure");
    fs::create_directories(root_path() / "deep" / ".claude");
    fs::create_symlink(root_path() / "nowhere", root_path() / "deep" / ".claude" / "settings.local.json");

    const auto refuses = [](const std::string& folder, const std::string& reason) {
        return "Error: setup_tracking refuses " + folder + ": " + reason + ". Nothing was written.";
    };
    const std::string r = root_path().string();
    struct Case {
        json arguments;
        std::string text;
    };
    const std::vector<Case> cases = {
        {json::object(), "Missing 'project'."},
        {{{"project", 7}, {"directory", site().string()}}, "Missing 'project'."},
        {{{"project", " \t\u3000"}, {"directory", site().string()}}, "Error: project name must not be empty"},
        {{{"project", "\u200B\u2060"}, {"directory", site().string()}}, "Error: project name must not be empty"},
        {{{"project", "P"}, {"directory", ""}}, refuses("", "pass the absolute path of the project folder")},
        {{{"project", "P"}, {"directory", "projects/site"}},
         refuses("projects/site", "pass the absolute path of the project folder")},
        {{{"project", "P"}, {"directory", r + "/missing"}}, refuses(r + "/missing", "the folder does not exist")},
        // A NUL byte ends the path for the system, which would otherwise resolve the folder before it.
        {{{"project", "P"}, {"directory", site().string() + std::string("\0/x", 3)}},
         refuses(site().string() + std::string("\0/x", 3), "the folder does not exist")},
        {{{"project", "P"}, {"directory", r + "/file.txt"}}, refuses(r + "/file.txt", "not a folder")},
        {{{"project", "P"}, {"directory", "/"}}, refuses("/", "the file-system root is not a project folder")},
        {{{"project", "P"}, {"directory", home().string()}},
         refuses(home().string(), "the home folder (or a folder above it) is not a project folder")},
        {{{"project", "P"}, {"directory", r}}, refuses(r, "the home folder (or a folder above it) is not a project folder")},
        {{{"project", "P"}, {"directory", r + "/home-link/"}},
         refuses(r + "/home-link/", "the home folder (or a folder above it) is not a project folder")},
        {{{"project", "P"}, {"directory", home().string() + "/.config/app"}},
         refuses(home().string() + "/.config/app", "hidden folders of the home (settings, keys) are not project folders")},
        {{{"project", "P"}, {"directory", "/usr/share"}}, refuses("/usr/share", "a system folder is not a project folder")},
        {{{"project", "P"}, {"directory", "/etc"}}, refuses("/etc", "a system folder is not a project folder")},
        {{{"project", "P"}, {"directory", "/var/log"}}, refuses("/var/log", "a system folder is not a project folder")},
        {{{"project", "P"}, {"directory", "/var/lib"}}, refuses("/var/lib", "a system folder is not a project folder")},
        {{{"project", "P"}, {"directory", container().string()}},
         refuses(container().string(), "the rerud container is not a project folder")},
        {{{"project", "P"}, {"directory", r + "/box/inner"}},
         refuses(r + "/box/inner", "the rerud container is not a project folder")},
        {{{"project", "P"}, {"directory", r + "/linked"}}, refuses(r + "/linked", ".claude is a symbolic link")},
        {{{"project", "P"}, {"directory", r + "/dangling"}}, refuses(r + "/dangling", ".rure is a symbolic link")},
        {{{"project", "P"}, {"directory", r + "/deep"}},
         refuses(r + "/deep", ".claude/settings.local.json is a symbolic link")},
        // Folders that pass every check reach the confirmation, which this client cannot give.
        {{{"project", "P"}, {"directory", home().string() + "/code/.hidden-project"}}, kNeedsConfirmation},
        {{{"project", "P"}, {"directory", r + "/boxdata"}}, kNeedsConfirmation},
        {{{"project", "P"}, {"directory", "/var/tmp"}}, kNeedsConfirmation},
    };
    for (const auto& c : cases) {
        const auto outcome = call(c.arguments);
        EXPECT_EQ(outcome.text, c.text) << c.arguments.dump();
        EXPECT_TRUE(outcome.is_error) << c.arguments.dump();
    }
    EXPECT_FALSE(wrote_anything(home() / ".config" / "app"));
    EXPECT_FALSE(fs::exists(root_path() / "boxdata" / ".rure"));
    EXPECT_TRUE(channel.requests.empty());
}

// HOME and the container may name their folders through links; the folders behind them are
// still the home and the container.
TEST_F(TrackingSetup, AHomeOrContainerNamedThroughALinkKeepsItsFoldersRefused) {
    fs::create_directory_symlink(home(), root_path() / "home-link");
    fs::create_directory_symlink(container(), root_path() / "box-link");
    fs::create_directories(home() / ".ssh");
    fs::create_directories(container() / "inner");
    ScopedEnv linked_home{{"HOME", (root_path() / "home-link").string()}};
    state.container = root_path() / "box-link";
    struct Case {
        fs::path folder;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {home(), "the home folder (or a folder above it) is not a project folder"},
        {home() / ".ssh", "hidden folders of the home (settings, keys) are not project folders"},
        {container() / "inner", "the rerud container is not a project folder"},
    };
    for (const auto& c : cases) {
        const auto outcome = call({{"project", "P"}, {"directory", c.folder.string()}});
        EXPECT_EQ(outcome.text, "Error: setup_tracking refuses " + c.folder.string() + ": " + c.reason +
                                    ". Nothing was written.");
        EXPECT_TRUE(outcome.is_error) << c.folder;
        EXPECT_FALSE(wrote_anything(c.folder)) << c.folder;
    }
}

// Without a directory (or with null) the working folder is set up. A directory or client of
// another kind is a mistaken call: taking the working folder for it, or leaving the client out,
// would write where, or for what, the client did not ask.
TEST_F(TrackingSetup, WithoutADirectoryTheWorkingFolderIsUsedButAWrongKindIsRefused) {
    fs::create_directories(home() / "code" / "other");
    const std::string other = (home() / "code" / "other").string();
    const std::string wrong_directory =
        "Error: 'directory' must be a string holding the absolute path of the project folder. Nothing was written.";
    const std::string wrong_client = "Error: 'client' must be a string holding the Rure client name. Nothing was written.";
    struct Case {
        json arguments;
        std::string text;  // empty: the working folder is set up with this marker
        std::string marker;
    };
    const std::vector<Case> cases = {
        {{{"project", "Website"}}, "", "Website\n"},
        {{{"project", "Website"}, {"directory", nullptr}, {"client", nullptr}}, "", "Website\n"},
        {{{"project", "Website"}, {"directory", json::array({other})}}, wrong_directory, ""},
        {{{"project", "Website"}, {"directory", {{"path", other}}}}, wrong_directory, ""},
        {{{"project", "Website"}, {"directory", 5}}, wrong_directory, ""},
        {{{"project", "Website"}, {"directory", true}}, wrong_directory, ""},
        {{{"project", "Website"}, {"client", 7}, {"directory", other}}, wrong_client, ""},
        {{{"project", "Website"}, {"client", json::array({"Acme"})}, {"directory", other}}, wrong_client, ""},
    };
    const fs::path before = fs::current_path();
    fs::current_path(site());
    for (const auto& c : cases) {
        fs::remove_all(home() / ".rure");
        fs::remove_all(site() / ".claude");
        fs::remove(site() / ".rure");
        channel.requests.clear();
        const auto outcome = confirmed(c.arguments);
        if (c.text.empty()) {
            EXPECT_FALSE(outcome.is_error) << c.arguments.dump() << ": " << outcome.text;
            EXPECT_EQ(read_file(site() / ".rure"), c.marker) << c.arguments.dump();
        } else {
            EXPECT_EQ(outcome.text, c.text) << c.arguments.dump();
            EXPECT_TRUE(outcome.is_error) << c.arguments.dump();
            EXPECT_TRUE(channel.requests.empty()) << c.arguments.dump();
            EXPECT_FALSE(wrote_anything(site())) << c.arguments.dump();
            EXPECT_FALSE(wrote_anything(other)) << c.arguments.dump();
        }
        channel.answers.clear();
    }
    fs::current_path(before);
}

TEST_F(TrackingSetup, TheUserOrTheClientsRootsConfirmTheFolder) {
    const std::string canonical = site().string();
    const std::string question = "Set up automatic Rure time tracking for project \"Website\" in this folder?\n" +
                                 canonical +
                                 "\nThis writes a .rure file and Claude Code hooks (.claude/settings.local.json) there.";
    const json roots_with_site = {{"roots", {{{"uri", "file://" + home().string() + "/code"}}}}};
    const json roots_missing_first = {
        {"roots",
         {{{"uri", "file://" + root_path().string() + "/missing"}}, {{"uri", "file://" + home().string() + "/code"}}}}};
    const json roots_elsewhere = {
        {"roots", {{{"uri", "file://" + root_path().string() + "/missing"}}, {{"uri", "file:///srv"}}}}};
    struct Case {
        std::string name;
        bool elicitation;
        bool roots;
        std::vector<std::optional<json>> answers;
        std::vector<std::string> methods;  // the requests sent to the client
        std::string text;                  // empty: set up
    };
    const std::vector<Case> cases = {
        {"allowed", true, true, {allow_answer(true)}, {"elicitation/create"}, ""},
        {"accepted without content", true, true, {json{{"action", "accept"}}}, {"elicitation/create"}, ""},
        {"declined", true, true, {allow_answer(false)}, {"elicitation/create"},
         "Error: the user declined setting up tracking in this folder. Nothing was written."},
        {"unanswered, no roots", true, false, {std::nullopt}, {"elicitation/create"}, kNeedsConfirmation},
        {"unanswered, inside a root", true, true, {std::nullopt, roots_with_site}, {"elicitation/create", "roots/list"}, ""},
        {"roots only, a missing root before the one holding the folder", false, true, {roots_missing_first},
         {"roots/list"}, ""},
        {"roots only, outside", false, true, {roots_elsewhere}, {"roots/list"},
         "Error: " + canonical +
             " is outside this client's workspace folders; setup_tracking writes only inside them. Nothing was written."},
        {"roots only, a root cut short by a NUL byte", false, true,
         {json{{"roots", {{{"uri", "file://" + home().string() + "/code%00/elsewhere"}}}}}}, {"roots/list"},
         "Error: " + canonical +
             " is outside this client's workspace folders; setup_tracking writes only inside them. Nothing was written."},
        {"roots only, empty list", false, true, {json{{"roots", json::array()}}}, {"roots/list"},
         "Error: " + canonical +
             " is outside this client's workspace folders; setup_tracking writes only inside them. Nothing was written."},
        {"roots unanswered", false, true, {std::nullopt}, {"roots/list"}, kNeedsConfirmation},
        {"neither", false, false, {}, {}, kNeedsConfirmation},
    };
    // The folder is named through a link; the question and the texts show the resolved folder.
    fs::create_directory_symlink(site(), root_path() / "site-link");
    for (const auto& c : cases) {
        fs::remove_all(home() / ".rure");
        fs::remove_all(site() / ".claude");
        fs::remove(site() / ".rure");
        state.client_elicitation = c.elicitation;
        state.client_roots = c.roots;
        channel.answers.clear();
        channel.requests.clear();
        for (const auto& answer : c.answers) channel.answers.push_back(answer);
        const auto outcome = call({{"project", " Website "}, {"directory", (root_path() / "site-link").string()}});
        std::vector<std::string> methods;
        for (const auto& request : channel.requests) methods.push_back(request["method"].get<std::string>());
        EXPECT_EQ(methods, c.methods) << c.name;
        if (c.elicitation) {
            EXPECT_EQ(channel.requests.at(0)["params"]["message"], question) << c.name;
        }
        if (c.text.empty()) {
            EXPECT_FALSE(outcome.is_error) << c.name << ": " << outcome.text;
            EXPECT_EQ(read_file(site() / ".rure"), "Website\n") << c.name;
        } else {
            EXPECT_EQ(outcome.text, c.text) << c.name;
            EXPECT_TRUE(outcome.is_error) << c.name;
            EXPECT_FALSE(wrote_anything(site())) << c.name;
        }
    }
}

// The project name comes from the AI client; in the question it cannot add a line that shows
// another folder.
TEST_F(TrackingSetup, TheProjectNameCannotAddLinesToTheQuestion) {
    state.client_elicitation = true;
    channel.answers.push_back(allow_answer(false));
    const auto outcome = call({{"project", "Site\" in this folder?\n/srv/shared\u2028\u202Etxt.x\r"},
                               {"directory", site().string()}});
    ASSERT_EQ(channel.requests.size(), 1u);
    EXPECT_EQ(channel.requests[0]["params"]["message"],
              "Set up automatic Rure time tracking for project \"Site\" in this folder?/srv/sharedtxt.x\" in this "
              "folder?\n" + site().string() +
                  "\nThis writes a .rure file and Claude Code hooks (.claude/settings.local.json) there.");
    EXPECT_TRUE(outcome.is_error);
    EXPECT_FALSE(wrote_anything(site()));
}

// The hook takes the first line of the marker for the project: a line break in a name from the
// AI client must not leave another project on that line than the one the user allowed. The
// invisible characters a name is written with stay in the marker, for the app finds the project
// by its name with them; the question shows the name without them.
TEST_F(TrackingSetup, TheMarkerIsOneLineNamingTheProjectTheUserAllowed) {
    struct Case {
        const char* name;
        json arguments;
        std::string asked;
        std::string marker;
        std::string told = {};  // the marker's name as the answer gives it, when it is set apart
    };
    const std::vector<Case> cases = {
        {"line feed in the project", {{"project", "Intranet\nWebsite"}}, "IntranetWebsite", "IntranetWebsite"},
        {"line feed in the client", {{"project", "Website"}, {"client", "Intranet\nAcme"}}, "Website",
         "IntranetAcme / Website"},
        {"other line ends", {{"project", "Web\r\nsite\u2028 "}, {"client", "\u2029Acme\n"}}, "Website",
         "Acme / Website"},
        {"an emoji's joiner", {{"project", "\U0001F469\u200D\U0001F4BB Freelance"}}, "\U0001F469\U0001F4BB Freelance",
         "\U0001F469\u200D\U0001F4BB Freelance"},
        {"a non-joiner and a direction mark",
         {{"project", " \u0637\u0631\u0627\u062D\u06CC\u200C\u0648\u0628"}, {"client", "Acme\u200E"}},
         "\u0637\u0631\u0627\u062D\u06CC\u0648\u0628",
         "Acme\u200E / \u0637\u0631\u0627\u062D\u06CC\u200C\u0648\u0628",
         "\u2068Acme\u200E / \u0637\u0631\u0627\u062D\u06CC\u200C\u0648\u0628\u2069"},
    };
    for (const auto& c : cases) {
        fs::remove(site() / ".rure");
        json arguments = c.arguments;
        arguments["directory"] = site().string();
        const auto outcome = confirmed(arguments);
        ASSERT_FALSE(outcome.is_error) << c.name << ": " << outcome.text;
        const std::string question = channel.requests.back()["params"]["message"];
        EXPECT_TRUE(question.starts_with("Set up automatic Rure time tracking for project \"" + c.asked +
                                         "\" in this folder?\n"))
            << c.name << ": " << question;
        EXPECT_EQ(read_file(site() / ".rure"), c.marker + "\n") << c.name;
        const std::string told = c.told.empty() ? c.marker : c.told;
        EXPECT_TRUE(outcome.text.starts_with("Tracking set up for project \"" + told + "\" in ")) << c.name;
    }
}

TEST_F(TrackingSetup, AConfirmedFolderGetsTheScriptTheHooksAndTheMarker) {
    state.container = home() / ".local" / "share" / "rerud";  // the default: commands name no container
    const auto outcome = confirmed({{"project", "  Website "}, {"client", " Acme\t"}, {"directory", site().string()}});
    ASSERT_FALSE(outcome.is_error) << outcome.text;
    const std::string s = site().string();
    EXPECT_EQ(outcome.text, "Tracking set up for project \"Acme / Website\" in " + s +
                                "\n\u2022 Hook script " + script().string() +
                                ": installed (executable, 0o755)\n\u2022 " + settings().string() +
                                ": Claude Code hooks merged (SessionStart, Stop, SessionEnd, PostToolUse, "
                                "UserPromptSubmit)\n\u2022 " + s + "/.rure: written\nEvery Claude Code session in this "
                                "folder will now be tracked in Rure.");
    EXPECT_EQ(read_file(site() / ".rure"), "Acme / Website\n");
    EXPECT_EQ(read_file(script()), rerud::ai::hook_script_text());
    EXPECT_EQ(mode_of(script()), 0755u);

    // Only the hooks, pretty-printed with sorted keys and no final line feed.
    const std::string command = script().string() + " --tool claude ";
    const auto entry = [&](const char* kind) {
        return json::array({{{"hooks", json::array({{{"command", command + kind}, {"type", "command"}}})}}});
    };
    const json expected = {{"hooks",
                            {{"SessionStart", entry("start")},
                             {"Stop", entry("activity")},
                             {"SessionEnd", entry("end")},
                             {"PostToolUse", entry("activity")},
                             {"UserPromptSubmit", entry("activity")}}}};
    EXPECT_EQ(read_file(settings()), expected.dump(2));

    // A second run keeps the settings text, finds the script current and still sets its mode.
    ::chmod(script().c_str(), 0700);
    const auto again = confirmed({{"project", "Website"}, {"client", "  "}, {"directory", site().string()}});
    EXPECT_NE(again.text.find(": up-to-date (executable, 0o755)"), std::string::npos) << again.text;
    EXPECT_TRUE(again.text.starts_with("Tracking set up for project \"Website\" in ")) << again.text;
    EXPECT_EQ(read_file(settings()), expected.dump(2));
    EXPECT_EQ(mode_of(script()), 0755u);
    EXPECT_EQ(read_file(site() / ".rure"), "Website\n");

    // A script that differs in one byte is installed again.
    write_file(script(), std::string(rerud::ai::hook_script_text()) + " ", 0644);
    EXPECT_NE(confirmed({{"project", "W"}, {"directory", s}}).text.find(": installed (executable"), std::string::npos);
    EXPECT_EQ(read_file(script()), rerud::ai::hook_script_text());
}

TEST_F(TrackingSetup, ExistingSettingsKeepEverythingButOurOldEntries) {
    write_file(settings(), R"json({
  "zeta": {"b": 1, "a": [true, null]},
  "permissions": {"allow": ["Bash(ls)"]},
  "hooks": {
    "PreToolUse": [{"matcher": "Bash", "hooks": [{"type": "command", "command": "lint"}]}],
    "Stop": [
      {"hooks": [{"type": "command", "command": "notify-send done"}]},
      {"hooks": [{"type": "command", "command": "/old/place/rure-agent-hook.sh --tool claude activity"}]},
      {"hooks": [{"type": "command", "command": "other"},
                 {"type": "command", "command": "RERUD_CONTAINER_DIR='/x' '/y/rure-agent-hook.sh' --tool claude activity"}]},
      "odd"
    ]
  }
})json");
    state.container = home() / ".local" / "share" / "rerud";
    ASSERT_FALSE(confirmed({{"project", "W"}, {"directory", site().string()}}).is_error);
    const json config = settings_json();
    EXPECT_EQ(config["zeta"], json::parse(R"({"a":[true,null],"b":1})"));
    EXPECT_EQ(config["permissions"], json::parse(R"json({"allow":["Bash(ls)"]})json"));
    EXPECT_EQ(config["hooks"]["PreToolUse"],
              json::parse(R"([{"matcher":"Bash","hooks":[{"type":"command","command":"lint"}]}])"));
    const json expected_stop = json::array({
        json::parse(R"({"hooks":[{"type":"command","command":"notify-send done"}]})"),
        json::parse(R"({"hooks":[{"type":"command","command":"other"}]})"),
        "odd",
        {{"hooks", json::array({{{"command", script().string() + " --tool claude activity"}, {"type", "command"}}})}},
    });
    EXPECT_EQ(config["hooks"]["Stop"], expected_stop);
    // Keys come out sorted at every level: "hooks" before "permissions" before "zeta".
    const std::string text = read_file(settings());
    EXPECT_LT(text.find("\"hooks\""), text.find("\"permissions\""));
    EXPECT_LT(text.find("\"a\": ["), text.find("\"b\": 1"));
    const std::string first = text;
    ASSERT_FALSE(confirmed({{"project", "W"}, {"directory", site().string()}}).is_error);
    EXPECT_EQ(read_file(settings()), first);
}

TEST_F(TrackingSetup, BrokenSettingsAndFailedWritesAreErrors) {
    const std::string invalid = "Error: " + settings().string() +
                                " is not a valid JSON object; fix or remove it, then run setup_tracking again";
    struct Case {
        std::string name;
        std::optional<std::string> settings;  // none: no file
        std::string text;                     // a prefix of the answer
        bool script_written;
    };
    const std::vector<Case> cases = {
        {"blank", " \n\t", "", true},
        {"empty array", "[]", invalid, false},
        {"invalid JSON", "{\"hooks\": ", invalid, false},
        {"a string", "\"x\"", invalid, false},
        {"not UTF-8", "{\"a\": \"\xff\"}", invalid, false},
        {"hooks a string", R"({"hooks": "x"})", "", true},
        {"an event an object", R"({"hooks": {"SessionStart": {}}})", "", true},
        {"a folder at the file's name", std::nullopt, "Error: I/O error: Is a directory", false},
    };
    for (const auto& c : cases) {
        fs::remove_all(home() / ".rure");
        fs::remove_all(site() / ".claude");
        fs::remove(site() / ".rure");
        if (c.settings) {
            write_file(settings(), *c.settings);
        } else {
            fs::create_directories(settings());
        }
        const auto outcome = confirmed({{"project", "W"}, {"directory", site().string()}});
        if (c.text.empty()) {
            EXPECT_FALSE(outcome.is_error) << c.name << ": " << outcome.text;
            EXPECT_EQ(settings_json().size(), 1u) << c.name;
            for (const auto& hook_event : rerud::ai::kHookEvents) {
                EXPECT_EQ(settings_json()["hooks"][std::string(hook_event.event)].size(), 1u)
                    << c.name << ": " << hook_event.event;
            }
            continue;
        }
        EXPECT_TRUE(outcome.is_error) << c.name;
        EXPECT_TRUE(outcome.text.starts_with(c.text)) << c.name << ": " << outcome.text;
        if (c.settings) {
            EXPECT_EQ(read_file(settings()), *c.settings) << c.name;
        }
        EXPECT_EQ(fs::exists(script()), c.script_written) << c.name;
        EXPECT_FALSE(fs::exists(site() / ".rure")) << c.name;
    }

    // A file where the home's ".rure" folder belongs: an I/O error before the settings are touched.
    fs::remove_all(site() / ".claude");
    write_file(home() / ".rure", "x");
    const auto outcome = confirmed({{"project", "W"}, {"directory", site().string()}});
    EXPECT_TRUE(outcome.text.starts_with("Error: I/O error: ")) << outcome.text;
    EXPECT_FALSE(fs::exists(site() / ".claude"));
}

TEST_F(TrackingSetup, SettingsChangedWhileSetupRunsAreNotOverwritten) {
    // The hook script's place links to the settings, so writing the script changes the settings
    // after they were read and before the hooks go into them.
    write_file(settings(), R"json({"permissions": {"allow": ["Bash(ls)"]}})json");
    fs::create_directories(script().parent_path());
    fs::create_symlink(settings(), script());
    const auto outcome = confirmed({{"project", "W"}, {"directory", site().string()}});
    EXPECT_TRUE(outcome.is_error) << outcome.text;
    EXPECT_TRUE(outcome.text.starts_with("Error: " + settings().string() + " is not a valid JSON object"))
        << outcome.text;
    EXPECT_EQ(read_file(settings()), rerud::ai::hook_script_text());
    EXPECT_FALSE(fs::exists(site() / ".rure"));
}

TEST_F(TrackingSetup, LinksPutInWhileTheUserIsAskedAreRefusedAndNothingIsWritten) {
    // Another program changes the folder while the user reads the question: what the checks
    // passed must still hold when the files are written.
    const fs::path outside = root_path() / "outside";
    const fs::path bashrc = home() / ".bashrc";
    const fs::path moved = root_path() / "moved-site";
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"the marker a link to a file of the user", [&] { fs::create_symlink(bashrc, site() / ".rure"); },
         ".rure is a symbolic link"},
        {"the marker a link to nothing yet", [&] { fs::create_symlink(outside / "new", site() / ".rure"); },
         ".rure is a symbolic link"},
        {"the Claude folder a link to another folder", [&] { fs::create_symlink(outside, site() / ".claude"); },
         ".claude is a symbolic link"},
        {"the settings a link",
         [&] {
             fs::create_directories(site() / ".claude");
             fs::create_symlink(outside / "settings.local.json", settings());
         },
         ".claude/settings.local.json is a symbolic link"},
        {"the folder itself a link to another folder",
         [&] {
             fs::rename(site(), moved);
             fs::create_symlink(outside, site());
         },
         "the folder changed while the user was asked"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root_path() / "outside");
        fs::remove_all(moved);
        fs::remove_all(site());
        fs::remove_all(home() / ".rure");
        fs::create_directories(site());
        fs::create_directories(outside);
        write_file(bashrc, "export PATH\n");
        write_file(outside / "settings.local.json", "{}");
        channel.while_asked = c.change;
        const auto outcome = confirmed({{"project", "W"}, {"directory", site().string()}});
        channel.while_asked = nullptr;
        EXPECT_TRUE(outcome.is_error) << c.name << ": " << outcome.text;
        EXPECT_EQ(outcome.text, "Error: setup_tracking refuses " + site().string() + ": " + c.reason +
                                    ". Nothing was written.")
            << c.name;
        EXPECT_EQ(read_file(bashrc), "export PATH\n") << c.name;
        EXPECT_EQ(read_file(outside / "settings.local.json"), "{}") << c.name;
        EXPECT_FALSE(fs::exists(outside / "new")) << c.name;
        EXPECT_FALSE(fs::exists(outside / ".rure")) << c.name;
        EXPECT_FALSE(fs::exists(home() / ".rure")) << c.name;
    }
}

TEST_F(TrackingSetup, TheHookCommandNamesAContainerOnlyWhenItIsNotTheDefault) {
    const fs::path default_container = home() / ".local" / "share" / "rerud";
    const std::string quoted_script = "'" + script().string() + "'";
    struct Case {
        std::optional<fs::path> container;
        std::string stop_command;
    };
    const std::vector<Case> cases = {
        {std::nullopt, script().string() + " --tool claude activity"},
        {default_container, script().string() + " --tool claude activity"},
        {fs::path("/data/it's here"), "RERUD_CONTAINER_DIR='/data/it'\\''s here' " + quoted_script +
                                          " --tool claude activity"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(tracking_setup::install_project_tracking("W", std::nullopt, site(), c.container));
        EXPECT_EQ(settings_json()["hooks"]["Stop"].back()["hooks"][0]["command"], c.stop_command);
        EXPECT_EQ(settings_json()["hooks"]["Stop"].size(), 1u);
    }

    // A home whose path needs quoting gives a quoted script path.
    const fs::path spaced = root_path() / "my home";
    fs::create_directories(spaced);
    ScopedEnv spaced_home{{"HOME", spaced.string()}};
    ASSERT_TRUE(tracking_setup::install_project_tracking("W", std::nullopt, site(), std::nullopt));
    EXPECT_EQ(settings_json()["hooks"]["SessionEnd"][0]["hooks"][0]["command"],
              "'" + (spaced / ".rure" / "rure-agent-hook.sh").string() + "' --tool claude end");

    // An empty project name is refused before anything is looked at.
    const auto installed = tracking_setup::install_project_tracking(" ", "c", site(), std::nullopt);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().to_string(), "project name must not be empty");
}

// The hook command names the script (in the home) and the container as JSON text: a path that is
// not UTF-8 would come out with its bytes replaced and name no script, so it is refused before
// anything is written.
TEST_F(TrackingSetup, AHomeOrContainerPathThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
    const fs::path bad = root_path() / "j\xF6rg";
    fs::create_directories(bad);
    {
        ScopedEnv bad_home{{"HOME", bad.string()}};
        const auto installed = tracking_setup::install_project_tracking("W", std::nullopt, site(), std::nullopt);
        ASSERT_FALSE(installed);
        EXPECT_NE(installed.error().to_string().find("is not UTF-8 text"), std::string::npos)
            << installed.error().to_string();
        EXPECT_FALSE(fs::exists(bad / ".rure"));
        EXPECT_FALSE(wrote_anything(site()));
    }
    const auto installed = tracking_setup::install_project_tracking("W", std::nullopt, site(), bad / "rerud");
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().to_string().find("is not UTF-8 text"), std::string::npos) << installed.error().to_string();
    EXPECT_FALSE(wrote_anything(site()));
}

// ---- the program ------------------------------------------------------------------------------------

// An answer that is not UTF-8 ends the session: the client's later lines are not read, so the
// roots asked for next cannot confirm a folder the user may just have declined.
TEST_F(TrackingSetup, AnAnswerThatIsNotUtf8EndsTheSessionBeforeAnythingIsWritten) {
    const std::string call_site =
        json{{"id", 2},
             {"method", "tools/call"},
             {"params", {{"name", "setup_tracking"}, {"arguments", {{"project", "Website"}, {"directory", site().string()}}}}}}
            .dump();
    const std::string roots = json{{"id", "rerud-2"}, {"result", {{"roots", {{{"uri", "file://" + site().string()}}}}}}}.dump();
    const auto s = serve_lines(
        container(), std::string(R"({"id":1,"method":"initialize","params":{"capabilities":{"elicitation":{},"roots":{}}}})") +
                         "\n" + call_site + "\n" + "{\"id\":\"rerud-1\",\"result\":{\"action\":\"decline\",\"note\":\"\xe9\"}}\n" +
                         roots + "\n");
    ASSERT_FALSE(s.outcome);
    EXPECT_EQ(s.outcome.error().description, "stream did not contain valid UTF-8");
    for (const auto& line : s.output) EXPECT_NE(json::parse(line)["id"], 2) << line;
    EXPECT_FALSE(wrote_anything(site()));
}

TEST_F(TrackingSetup, TheProgramAsksTheUserAndSetsUpTheFolder) {
    const std::string call_hidden =
        json{{"id", 2},
             {"method", "tools/call"},
             {"params", {{"name", "setup_tracking"}, {"arguments", {{"project", "X"}, {"directory", home().string() + "/.config/app"}}}}}}
            .dump();
    fs::create_directories(home() / ".config" / "app");
    const std::string call_site =
        json{{"id", 3},
             {"method", "tools/call"},
             {"params",
              {{"name", "setup_tracking"},
               {"arguments", {{"project", "Website"}, {"client", "Acme"}, {"directory", site().string()}}}}}}
            .dump();
    const std::string input = std::string(R"({"id":1,"method":"initialize","params":{"capabilities":{"elicitation":{}}}})") +
                              "\n" + call_hidden + "\n" + call_site + "\n" +
                              R"({"id":"rerud-1","result":{"action":"accept","content":{"allow":true}}})" + "\n";
    const auto r = run_command("HOME=" + rerud::ai::testing::shell_quoted(home().string()) +
                                   " RERUD_CONTAINER_DIR=" + rerud::ai::testing::shell_quoted(container().string()) +
                                   " " + rerud::ai::testing::shell_quoted(RERUD_MCP_PROGRAM),
                               input);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<json> lines;
    std::size_t start = 0;
    for (std::size_t nl = r.out.find('\n'); nl != std::string::npos; nl = r.out.find('\n', start)) {
        lines.push_back(json::parse(r.out.substr(start, nl - start)));
        start = nl + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(tool_text(lines[1]["result"]), "Error: setup_tracking refuses " + home().string() +
                                                 "/.config/app: hidden folders of the home (settings, keys) are not "
                                                 "project folders. Nothing was written.");
    EXPECT_EQ(lines[2]["method"], "elicitation/create");
    EXPECT_EQ(lines[3]["id"], 3);
    EXPECT_EQ(lines[3]["result"]["isError"], false);
    EXPECT_EQ(read_file(site() / ".rure"), "Acme / Website\n");
    const json hooks = settings_json()["hooks"];
    EXPECT_EQ(hooks.size(), 5u);
    // The container is not the default one, so each command names it.
    EXPECT_EQ(hooks["SessionStart"][0]["hooks"][0]["command"],
              "RERUD_CONTAINER_DIR='" + container().string() + "' '" + script().string() + "' --tool claude start");
    EXPECT_EQ(mode_of(script()), 0755u);
}

}  // namespace
}  // namespace rerud::mcp::testing
