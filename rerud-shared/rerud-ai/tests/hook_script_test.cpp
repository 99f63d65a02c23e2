// The embedded hook script run as the AI tools run it: under dash and bash in POSIX mode, with
// python3, on a private container folder; its event lines read back with Python's json.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <rerud/ai/agent_tool.hpp>
#include <rerud/ai/hook_script.hpp>

#include "ai_test_support.hpp"

namespace rerud::ai {
namespace {

using namespace testing;

const char* const kShells[] = {"dash", "bash --posix"};

class HookScriptTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
        const std::string shell = GetParam();
        if (std::system(("command -v " + shell.substr(0, shell.find(' ')) + " >/dev/null 2>&1").c_str()) != 0) {
            GTEST_SKIP() << shell << " is not installed";
        }
        write_file(script(), std::string(hook_script_text()), 0755);
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "home");
    }

    fs::path script() const { return dir / "rure-agent-hook.sh"; }
    fs::path events() const { return dir / "container/ai-sessions"; }

    // Runs the script with a clean environment in `cwd` (the test folder by default). A run left
    // waiting ends after a while and fails its test instead of holding it.
    CommandResult hook(const std::string& args, const std::string& input, const fs::path& cwd = {},
                       const std::string& extra_env = "") {
        const fs::path where = cwd.empty() ? dir.path() : cwd;
        const std::string line = "cd " + shell_quoted(where.string()) + " && env -i PATH=/usr/bin:/bin HOME=" +
                                 shell_quoted((dir / "home").string()) +
                                 " TMPDIR=" + shell_quoted((dir / "tmp").string()) + " RERUD_CONTAINER_DIR=" +
                                 shell_quoted((dir / "container").string()) + " " + extra_env + " timeout 20 " + GetParam() +
                                 " " + shell_quoted(script().string()) + " " + args;
        return run_command(line, input);
    }

    // "key=json value" per member of the line, in the line's order, as Python's json reads it.
    static std::string python_members(const std::string& line) {
        const std::string code =
            "import json,sys\nfor k, v in json.loads(sys.stdin.read(), object_pairs_hook=list):\n"
            "    print(k + '=' + json.dumps(v))";
        return run_command("/usr/bin/python3 -c " + shell_quoted(code), line).out;
    }

    std::vector<std::string> event_files() const {
        std::vector<std::string> names;
        if (!fs::exists(events())) return names;
        for (const auto& e : fs::directory_iterator(events())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
};

TEST_P(HookScriptTest, SelftestPassesAndLeavesNothingBehind) {
    const auto r = hook("--selftest", "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "selftest ok\n");
    EXPECT_TRUE(fs::is_empty(dir / "tmp"));
    EXPECT_FALSE(fs::exists(dir / "container"));
}

TEST_P(HookScriptTest, AClaudeStartAppendsOneLineAndPrintsTheNoProjectNote) {
    const auto r = hook("--tool claude start", R"({"session_id":"abc","cwd":"/w"})");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              R"({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": "No .rure file names a )"
              R"(Rure project for this folder; Rure may still track this session through its own folder mapping."}})");
    ASSERT_EQ(event_files(), (std::vector<std::string>{"claude-abc.jsonl"}));
    const std::string text = read_file(events() / "claude-abc.jsonl");
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    const std::string members = python_members(text);
    EXPECT_EQ(members.substr(0, members.find("timestamp=")),
              "tool=\"claude\"\nsessionId=\"abc\"\ncwd=\"/w\"\nkind=\"start\"\n");
    EXPECT_TRUE(members.find("timestamp=\"20") != std::string::npos && members.find("Z\"\n") != std::string::npos)
        << members;
    EXPECT_EQ(mode_of(events()), 0700u);
    EXPECT_EQ(mode_of(dir / "container"), 0700u);
    EXPECT_EQ(mode_of(events() / "claude-abc.jsonl"), 0600u);

    // A second event of the session appends.
    ASSERT_EQ(hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w"})").status, 0);
    const std::string both = read_file(events() / "claude-abc.jsonl");
    EXPECT_EQ(std::count(both.begin(), both.end(), '\n'), 2);
}

// The default container is the one the app reads: below XDG_DATA_HOME when that is an absolute
// folder, else below the home folder; without either the event is dropped.
TEST_P(HookScriptTest, WithoutANamedContainerTheEventGoesToTheUsersDataFolder) {
    const std::string data = (dir / "data").string();
    const struct {
        const char* name;
        std::string env;
        fs::path file;  // empty: nothing is written anywhere
    } cases[] = {
        {"no XDG_DATA_HOME", "", dir / "home/.local/share/rerud/ai-sessions/claude-abc.jsonl"},
        {"an absolute XDG_DATA_HOME", "XDG_DATA_HOME=" + shell_quoted(data), dir / "data/rerud/ai-sessions/claude-abc.jsonl"},
        {"a relative XDG_DATA_HOME", "XDG_DATA_HOME=data", dir / "home/.local/share/rerud/ai-sessions/claude-abc.jsonl"},
        {"a home with blanks and a quote", "HOME=" + shell_quoted((dir / "my home's").string()),
         dir / "my home's/.local/share/rerud/ai-sessions/claude-abc.jsonl"},
        {"no home folder", "HOME=", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "home");
        fs::remove_all(dir / "my home's");
        fs::remove_all(dir / "data");
        fs::create_directories(dir / "home");
        const auto r = hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w"})", {},
                            "RERUD_CONTAINER_DIR= " + c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.file.empty()) {
            EXPECT_TRUE(fs::is_empty(dir / "home"));
            EXPECT_FALSE(fs::exists(dir / "data"));
        } else {
            EXPECT_NE(python_members(read_file(c.file)).find("sessionId=\"abc\"\n"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(dir / "container"));
    }
}

// Each field takes the first of its keys with a value, in the order of the list, and an array
// stands for its first element.
TEST_P(HookScriptTest, PayloadKeysAreTriedInTheirOrder) {
    const struct {
        const char* payload;
        const char* file;
        const char* cwd;
        const char* transcript;  // the transcriptPath member, or "" when there is none
    } cases[] = {
        {R"({"sessionId":"late","conversation_id":"mid","session_id":"first","cwd":"/c"})", "claude-first.jsonl", "/c", ""},
        {R"({"sessionId":"late","conversationId":"ag","cwd":"/c"})", "claude-ag.jsonl", "/c", ""},
        {R"({"session_id":"","thread-id":null,"conversation_id":0,"conversationId":false,"sessionId":"s0","cwd":"/c"})",
         "claude-s0.jsonl", "/c", ""},
        {R"({"session_id":"s1","workspacePaths":["/ws"],"workingDirectory":"/wd","cwd":"/c"})", "claude-s1.jsonl", "/c", ""},
        {R"({"session_id":"s2","workspacePaths":["/ws"],"workingDirectory":"/wd"})", "claude-s2.jsonl", "/wd", ""},
        {R"({"session_id":"s3","workspacePaths":["/p","/q"]})", "claude-s3.jsonl", "/p", ""},
        {R"({"session_id":"s4","cwd":"/c","transcriptPath":"/t2"})", "claude-s4.jsonl", "/c", "/t2"},
        {R"({"session_id":"s5","cwd":"/c","transcriptPath":"/t2","transcript_path":"/t1"})", "claude-s5.jsonl", "/c", "/t1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        fs::remove_all(events());
        const auto r = hook("--tool claude activity", c.payload);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(event_files(), (std::vector<std::string>{c.file}));
        const std::string members = python_members(read_file(events() / c.file));
        EXPECT_NE(members.find("cwd=\"" + std::string(c.cwd) + "\"\n"), std::string::npos) << members;
        if (*c.transcript) {
            EXPECT_NE(members.find("transcriptPath=\"" + std::string(c.transcript) + "\"\n"), std::string::npos) << members;
        } else {
            EXPECT_EQ(members.find("transcriptPath="), std::string::npos) << members;
        }
    }
}

// The stamp is UTC in the user's own zone too: a zone nine hours ahead would otherwise move every
// event of the session by nine hours.
TEST_P(HookScriptTest, TheTimestampIsTheUtcTimeWhateverTheLocalZone) {
    const auto utc_now = [] {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        ::gmtime_r(&now, &tm);
        char buf[32];
        return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm));
    };
    const std::string before = utc_now();
    const auto r = hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w"})", {}, "TZ=XST-9");
    const std::string after = utc_now();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string members = python_members(read_file(events() / "claude-abc.jsonl"));
    const auto at = members.find("timestamp=\"");
    ASSERT_NE(at, std::string::npos) << members;
    const std::string stamp = members.substr(at + 11, before.size());
    EXPECT_LE(before, stamp);
    EXPECT_LE(stamp, after);
}

TEST_P(HookScriptTest, TheNearestMarkerNamesTheProjectAndTheNoteGetsACleanedName) {
    write_file(dir / "w/.rure", "Acme GmbH\nsecond line\n");
    fs::create_directories(dir / "w/src/lib");
    const std::string payload = R"({"session_id":"s1","cwd":")" + (dir / "w/src/lib").string() + R"("})";
    const auto r = hook("--tool claude start", payload);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(R"(on the project named \"Acme GmbH\" (from the .rure file of this folder).)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(python_members(read_file(events() / "claude-s1.jsonl")).find("project=\"Acme GmbH\"\n"),
              std::string::npos);

    // Angle brackets become blanks, runs of blanks collapse, and the note stops at 80 characters;
    // the event keeps the whole first line.
    const std::string long_name = "Web <b>Shop</b>  " + std::string(200, 'x');
    write_file(dir / "w/.rure", long_name + "\n");
    const auto r2 = hook("--tool claude start", R"({"session_id":"s2","cwd":")" + (dir / "w").string() + R"("})");
    const std::string cleaned = ("Web b Shop /b " + std::string(200, 'x')).substr(0, 80);
    EXPECT_NE(r2.out.find("named \\\"" + cleaned + "\\\" (from"), std::string::npos) << r2.out;
    EXPECT_NE(python_members(read_file(events() / "claude-s2.jsonl")).find("project=\"" + long_name + "\"\n"),
              std::string::npos);

    // The punctuation of ordinary project names stays as it is.
    const std::string punctuated = "R&D (EU) #2: a/b, c.d+e-f_g";
    write_file(dir / "w/.rure", punctuated + "\n");
    const auto r3 = hook("--tool claude start", R"({"session_id":"s3","cwd":")" + (dir / "w").string() + R"("})");
    EXPECT_NE(r3.out.find("named \\\"" + punctuated + "\\\" (from"), std::string::npos) << r3.out;

    // A blank the cut leaves at the end goes too.
    write_file(dir / "w/.rure", std::string(79, 'a') + " b\n");
    const auto r4 = hook("--tool claude start", R"({"session_id":"s4","cwd":")" + (dir / "w").string() + R"("})");
    EXPECT_NE(r4.out.find("named \\\"" + std::string(79, 'a') + "\\\" (from"), std::string::npos) << r4.out;
}

TEST_P(HookScriptTest, WithoutAWorkingFolderInThePayloadTheCallersFolderIsUsed) {
    fs::create_directories(dir / "callers");
    const auto r = hook("--tool codex end", R"({"session_id":"cx"})", dir / "callers");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // only Claude Code's start prints a note
    EXPECT_NE(python_members(read_file(events() / "codex-cx.jsonl")).find("cwd=\"" + (dir / "callers").string()),
              std::string::npos);

    const auto ag = hook("--tool antigravity start", R"({"conversationId":"ag1","workspacePaths":[]})", dir / "callers");
    ASSERT_EQ(ag.status, 0) << ag.err;
    EXPECT_NE(python_members(read_file(events() / "antigravity-ag1.jsonl")).find("cwd=\"" + (dir / "callers").string()),
              std::string::npos);
}

TEST_P(HookScriptTest, HookValuesNeverRunAsCodeAndNeverLeaveTheEventFolder) {
    const std::string session = R"(../x'"$(touch pwned)`touch pwned2`\\)";
    const std::string payload = R"({"session_id":"../x'\"$(touch pwned)`touch pwned2`\\\\","cwd":"/w"})";
    const auto r = hook("--tool claude end", payload);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
    const auto files = event_files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0], event_file_name("claude", session));
    EXPECT_EQ(files[0].find('/'), std::string::npos);
    EXPECT_NE(python_members(read_file(events() / files[0])).find("sessionId=" + std::string(R"("../x'\"$(touch pwned)`touch pwned2`\\\\")")),
              std::string::npos);

    ASSERT_EQ(hook("--tool claude start", R"({"session_id":"../y","cwd":"/w"})").status, 0);
    EXPECT_TRUE(fs::exists(events() / "claude-.._y.jsonl"));

    // The tool's name is made safe the same way.
    fs::remove_all(dir / "container");
    ASSERT_EQ(hook("--tool ../up start", R"({"session_id":"s","cwd":"/w"})").status, 0);
    EXPECT_EQ(event_files(), (std::vector<std::string>{event_file_name("../up", "s")}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "container"), fs::directory_iterator()), 1);
}

TEST_P(HookScriptTest, UsageErrorsAndMissingPrerequisites) {
    const struct {
        const char* args;
        const char* input;
        int status;
        const char* err;
    } cases[] = {
        {"--tool claude", "{}", 1, "usage: --tool <name> <start|activity|end>\n"},
        {"--tool claude stop", "{}", 1, "usage: rure-agent-hook.sh --tool <name> <start|activity|end>\n"},
        {"start", "{}", 1, "usage: --tool <name> <start|activity|end>\n"},
        {"--tool claude start", "", 0, ""},
        {"--tool claude start", "not json", 0, ""},
        {"--tool claude start", R"(["session_id","s"])", 0, ""},
        {"--tool claude start", R"({"cwd":"/w"})", 0, ""},
    };
    for (const auto& c : cases) {
        const auto r = hook(c.args, c.input);
        EXPECT_EQ(r.status, c.status) << c.args << " / " << c.input;
        EXPECT_EQ(r.err, c.err) << c.args;
        EXPECT_EQ(r.out, "") << c.args;
    }
    EXPECT_TRUE(event_files().empty());

    // Without python3 the event is dropped silently.
    const auto no_python = run_command("env -i PATH=/nonexistent HOME=/tmp " + std::string(GetParam()).replace(0, 0, "/bin/") +
                                           " " + shell_quoted(script().string()) + " --tool claude start",
                                       R"({"session_id":"abc"})");
    EXPECT_EQ(no_python.status, 0) << no_python.err;
}

TEST_P(HookScriptTest, AnEventThatCannotBeWrittenFailsWithStatusOne) {
    write_file(dir / "blocker", "a file where the container should be");
    const auto r = hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w"})", {},
                        "RERUD_CONTAINER_DIR=" + shell_quoted((dir / "blocker").string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rure-agent-hook.sh: Not a directory\n");

    // A FIFO under the event file's name is not waited on until some process reads it, and one
    // that is read takes no line.
    const fs::path fifo = events() / "claude-abc.jsonl";
    fs::create_directories(events());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "read" : "not read");
        const int reader = read ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        const auto fed = hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w"})");
        EXPECT_EQ(fed.status, 1);
        EXPECT_EQ(fed.err, read ? "rure-agent-hook.sh: Invalid argument\n" : "rure-agent-hook.sh: No such device or address\n");
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "a line went into the FIFO";
            ::close(reader);
        }
    }
}

// Status 2 would make Claude Code's Stop hook block the agent: a python3 that fails with its own
// status, or dies of a signal, still ends the script with 1.
TEST_P(HookScriptTest, AFailingInterpreterEndsTheScriptWithStatusOne) {
    for (const char* body : {"exit 2", "kill -KILL $$"}) {
        SCOPED_TRACE(body);
        write_file(dir / "broken-python/python3", std::string("#!/bin/sh\n") + body + "\n", 0755);
        const auto r = hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w"})", {},
                            "PATH=" + shell_quoted((dir / "broken-python").string()) + ":/usr/bin:/bin");
        EXPECT_EQ(r.status, 1) << r.err;
    }
}

TEST_P(HookScriptTest, ALineTheDiskTakesOnlyInPartFailsWithTheSystemsText) {
    // The file may grow to 4096 bytes: the line's first part fits, its rest is refused as a
    // full disk would refuse it.
    const fs::path file = events() / "claude-abc.jsonl";
    write_file(file, std::string(3000, 'a') + "\n", 0600);
    const std::string limited =
        "/usr/bin/python3 -c " +
        shell_quoted("import os, resource, signal, sys\n"
                     "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                     "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))\n"
                     "os.execvp(sys.argv[1], sys.argv[1:])");
    const auto r = hook("--tool claude activity", R"({"session_id":"abc","cwd":"/w/)" + std::string(2000, 'x') + "\"}",
                        {}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "rure-agent-hook.sh: File too large\n");
    EXPECT_EQ(fs::file_size(file), 4096u);
}

INSTANTIATE_TEST_SUITE_P(Shells, HookScriptTest, ::testing::ValuesIn(kShells));

TEST(HookScriptLintTest, ShellcheckFindsNothingInPosixMode) {
    if (std::system("command -v shellcheck >/dev/null 2>&1") != 0) GTEST_SKIP() << "shellcheck is not installed";
    TempDir dir;
    write_file(dir / "rure-agent-hook.sh", std::string(hook_script_text()), 0755);
    const auto r = run_command("shellcheck -s sh " + shell_quoted((dir / "rure-agent-hook.sh").string()));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(HookScriptLintTest, TheTextIsAPosixShellScript) {
    EXPECT_EQ(hook_script_text().substr(0, 10), "#!/bin/sh\n");
    EXPECT_NE(hook_script_text().find("umask 077"), std::string_view::npos);
    EXPECT_EQ(hook_script_text().back(), '\n');
}

}  // namespace
}  // namespace rerud::ai
