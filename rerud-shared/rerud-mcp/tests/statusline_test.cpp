// `rerud-mcp statusline`: the session's live status segment, the chained previous status line and
// the program run as the coding agent runs it, over real files in a temporary home.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

#include <rerud/graph/property_records.hpp>
#include <rerud/mcp/statusline.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::testing {
namespace {

namespace sl = rerud::mcp::statusline;
using rerud::ai::testing::read_past_fifo;
using rerud::ai::testing::shell_quoted;
using rerud::graph::GraphTime;

GraphTime at(const char* rfc3339) {
    const auto t = rerud::graph::parse_rfc3339(rfc3339);
    EXPECT_TRUE(t) << rfc3339;
    return t.value_or(GraphTime{});
}

std::string live_json(const std::string& project, long long minutes, const std::string& updated) {
    return R"({"project":)" + nlohmann::json(project).dump() + R"(,"activeMinutes":)" + std::to_string(minutes) +
           R"(,"updatedAt":")" + updated + R"(","startedAt":"ignored"})";
}

std::string now_rfc3339() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

TEST(StatuslineInput, TheFirstNonEmptyStringKeyIsTheSession) {
    struct Case {
        std::string input;
        std::optional<std::string> id;
    };
    const std::vector<Case> cases = {
        {R"({"session_id":"abc","sessionId":"xyz"})", "abc"},
        {R"({"session_id":"","sessionId":"xyz"})", "xyz"},
        {R"({"thread-id":"t1"})", "t1"},
        {R"({"session_id":7,"conversation_id":"c9"})", "c9"},
        {R"({"session_id":7})", std::nullopt},
        {R"({"session_id":null,"sessionId":["a"]})", std::nullopt},
        {"  \n{\"sessionId\":\"s\"}\n ", "s"},
        {R"({"session_id":"abc"} x)", std::nullopt},
        {R"({"session_id":"abc"})" + std::string("\0x", 2), std::nullopt},
        {"\xEF\xBB\xBF" R"({"session_id":"abc"})", std::nullopt},
        {R"(["abc"])", std::nullopt},
        {"session_id=abc", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sl::session_id_from_input(c.input), c.id) << c.input;
}

TEST(StatuslineLiveStatus, ReadsTheThreeMembersStrictly) {
    const auto good = sl::LiveStatus::from_json(live_json("Acme", 65, "2025-03-01T10:00:00+01:00"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->project, "Acme");
    EXPECT_EQ(good->active_minutes, 65);
    EXPECT_EQ(good->updated_at, at("2025-03-01T09:00:00Z"));

    const std::vector<std::string> unreadable = {
        R"({"project":"A","activeMinutes":12.5,"updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":"A","activeMinutes":60.0,"updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":"A","activeMinutes":"60","updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":"A","activeMinutes":9223372036854775808,"updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":null,"activeMinutes":1,"updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"activeMinutes":1,"updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":"A","updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":"A","activeMinutes":1})",
        R"({"project":"A","activeMinutes":1,"updatedAt":"yesterday"})",
        R"({"project":"A","activeMinutes":1,"updatedAt":"2263-01-01T00:00:00Z"})",  // beyond the clock's span
        R"({"project":"A","activeMinutes":1,"updatedAt":"0001-01-01T00:00:00Z"})",
        R"({"project":"A","project":"B","activeMinutes":1,"updatedAt":"2025-03-01T09:00:00Z"})",
        R"({"project":"A","activeMinutes":1,"updatedAt":"2025-03-01T09:00:00Z")",  // caught mid-write
        R"([{"project":"A","activeMinutes":1,"updatedAt":"2025-03-01T09:00:00Z"}])",
        R"({"project":"A","activeMinutes":1,"updatedAt":"2025-03-01T09:00:00Z"})" + std::string("\0}", 2),
    };
    for (const std::string& text : unreadable) EXPECT_FALSE(sl::LiveStatus::from_json(text)) << text;

    // A member repeated inside another member is not a repeated member of the status.
    EXPECT_TRUE(sl::LiveStatus::from_json(
        R"({"x":{"a":1,"a":2},"project":"","activeMinutes":-9223372036854775808,"updatedAt":"2025-03-01T09:00:00Z"})"));
}

TEST(StatuslineLiveStatus, FormatsTimeProjectAndFreshness) {
    const GraphTime now = at("2025-03-01T12:00:00Z");
    struct Case {
        std::string project;
        long long minutes;
        std::chrono::nanoseconds age;
        std::optional<std::string> segment;
    };
    using std::chrono::seconds;
    const std::vector<Case> cases = {
        {"", 0, seconds(0), "⏱ 0m"},
        {"", 59, seconds(0), "⏱ 59m"},
        {"", 60, seconds(0), "⏱ 1:00h"},
        {"", 605, seconds(0), "⏱ 10:05h"},
        {"", 1650, seconds(0), "⏱ 27:30h"},
        {"", -5, seconds(0), "⏱ -5m"},
        {"Acme / Website", 65, seconds(0), "⏱ 1:05h · Acme / Website"},
        {"  spaced  ", 1, seconds(0), "⏱ 1m ·   spaced  "},
        {"P", 1, seconds(900), "⏱ 1m · P"},
        {"P", 1, seconds(900) + std::chrono::milliseconds(999), "⏱ 1m · P"},
        {"P", 1, seconds(901), std::nullopt},
        {"P", 1, seconds(-60), "⏱ 1m · P"},
    };
    for (const auto& c : cases) {
        sl::LiveStatus status{c.project, c.minutes, now - c.age};
        EXPECT_EQ(sl::format_live_segment(status, now), c.segment) << c.project << " " << c.minutes;
    }

    // Times centuries apart lie further apart than a 64-bit count of nanoseconds reaches: a status
    // from long ago is still stale and one far ahead still fresh.
    const GraphTime long_ago = at("1700-01-01T00:00:00Z");
    const GraphTime far_ahead = at("2262-01-01T00:00:00Z");
    EXPECT_EQ(sl::format_live_segment(sl::LiveStatus{"P", 1, long_ago}, now), std::nullopt);
    EXPECT_EQ(sl::format_live_segment(sl::LiveStatus{"P", 1, long_ago}, far_ahead), std::nullopt);
    EXPECT_EQ(sl::format_live_segment(sl::LiveStatus{"P", 1, far_ahead}, long_ago), "⏱ 1m · P");
}

// The agent prints the line into its terminal: a project name that came with the data must not
// reach it as escape sequences (colours, a title, the clipboard) or break the line.
TEST(StatuslineLiveStatus, TheProjectReachesTheTerminalWithoutControlCharacters) {
    const GraphTime now = at("2025-03-01T12:00:00Z");
    struct Case {
        std::string project;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"\x1b[31mAcme\x1b[0m", " [31mAcme [0m"},
        {"\x1b]52;c;cm0gLXJm\x07Web", " ]52;c;cm0gLXJm Web"},
        {"Line\nbreak\r", "Line break "},
        {"Tab\there", "Tab here"},
        {"C1\xC2\x9B" "2J", "C1 2J"},
        {"Del\x7f", "Del "},
        {std::string("Nul\0x", 5), "Nul x"},
        {"Caf\xC3\xA9 \xE2\x80\x93 ok", "Caf\xC3\xA9 \xE2\x80\x93 ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sl::format_live_segment(sl::LiveStatus{c.project, 5, now}, now), "⏱ 5m · " + c.shown)
            << nlohmann::json(c.project).dump();
    }
}

TEST(StatuslineLiveStatus, OnlyPlainSessionIdsReachTheFolder) {
    TempDir dir("rerud-mcp-status");
    const fs::path live = dir.path() / "ai-sessions" / "_live";
    const std::string fresh = live_json("P", 3, now_rfc3339());
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    // Files an unsafe id would reach if it were joined to the folder as it is.
    write_file(live.parent_path() / "x.json", fresh);
    write_file(live / "a" / "b.json", fresh);
    write_file(live / "..json", fresh);
    write_file(live / "a b.json", fresh);
    write_file(live / "é.json", fresh);
    write_file(live / "a.b-c_D1.json", fresh);
    write_file(live / "stale.json", live_json("P", 3, "2020-01-01T00:00:00Z"));
    write_file(live / "broken.json", "{\"project\":");
    // A file of more than a mebibyte is not read, however well its record parses.
    write_file(live / "padded.json", fresh + std::string(std::size_t{1} << 20, ' '));
    fs::create_directories(live / "dir.json");

    for (const char* id : {"../x", "a/b", ".", "..", "a b", "é", "", "missing", "stale", "broken", "padded", "dir"}) {
        EXPECT_EQ(sl::read_live_segment(id, live, now), std::nullopt) << id;
    }
    EXPECT_EQ(sl::read_live_segment("a.b-c_D1", live, now), "⏱ 3m · P");
}

TEST(StatuslinePrevious, TakesTheCommandOfTheChainFile) {
    struct Case {
        std::string file;
        std::optional<std::string> command;
    };
    const std::vector<Case> cases = {
        {R"({"original":{"type":"command","command":"git-prompt --short"}})", "git-prompt --short"},
        {" \n{\"original\":{\"command\":\"echo hi\"}}\n\t", "echo hi"},
        // The JSON reader takes a NUL for the end of the text, and passes over a byte order mark.
        {R"({"original":{"command":"echo hi"}})" + std::string(1, '\0'), std::nullopt},
        {R"({"original":{"command":"echo hi"}})" + std::string("\0{", 2), std::nullopt},
        {"\xEF\xBB\xBF" R"({"original":{"command":"echo hi"}})", std::nullopt},
        {R"({"original":{"command":" echo hi "},"other":1})", " echo hi "},
        {R"({"original":{"type":"static","command":"echo hi"}})", std::nullopt},
        {R"({"original":{"type":null,"command":"echo hi"}})", std::nullopt},
        {R"({"original":{"type":"command","command":"   "}})", std::nullopt},
        {R"({"original":{"type":"command","command":"\t\n"}})", std::nullopt},
        {R"({"original":{"type":"command","command":42}})", std::nullopt},
        {R"({"original":{"type":"command"}})", std::nullopt},
        {R"({"original":"echo hi"})", std::nullopt},
        {R"({"command":"echo hi"})", std::nullopt},
        {R"([{"original":{"command":"echo hi"}}])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sl::previous_status_command(c.file), c.command) << c.file;
}

TEST(StatuslinePrevious, JoinsThePreviousOutputBeforeTheSegment) {
    struct Case {
        std::string previous;
        std::optional<std::string> segment;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"main*\n", "⏱ 5m", "main*  ⏱ 5m"},
        {"main*\r\n\n", "⏱ 5m", "main*  ⏱ 5m"},
        {"a\nb\n", "⏱ 5m", "a\nb  ⏱ 5m"},
        {"\n\r\n", "⏱ 5m", "⏱ 5m"},
        {"", "⏱ 5m", "⏱ 5m"},
        {"main*\n", std::nullopt, "main*\n"},
        {"", std::nullopt, ""},
        {"\xff\xfe\n", "⏱ 5m", "\xff\xfe  ⏱ 5m"},
    };
    for (const auto& c : cases) EXPECT_EQ(sl::join_status_line(c.previous, c.segment), c.line) << c.previous;
}

TEST(StatuslinePrevious, RunsTheCommandWithTheInput) {
    struct Case {
        const char* command;
        std::string input;
        std::optional<std::string> output;
    };
    const std::string big(1 << 20, 'x');  // more than a pipe holds
    const std::vector<Case> cases = {
        {"cat", R"({"session_id":"s"})", R"({"session_id":"s"})"},
        {"printf 'main*\\n'; echo oops >&2; exit 1", "", "main*\n"},
        {"echo early; exit 0", big, "early\n"},  // never reads: the write fails quietly
        {"wc -c | tr -d ' '", big, "1048576\n"},
        {"[[ -n $BASH_VERSION ]] && echo bash", "", "bash\n"},
        {"exit 3", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sl::run_previous_status_command(c.command, c.input), c.output) << c.command;
    }
}

TEST(StatuslinePrevious, FallsBackToShAndGivesNothingWithoutAShell) {
    TempDir dir("rerud-mcp-status");
    fs::create_directories(dir.path() / "only-sh");
    fs::create_symlink("/bin/sh", dir.path() / "only-sh" / "sh");
    {
        ScopedEnv env{{"PATH", (dir.path() / "only-sh").string()}};
        EXPECT_EQ(sl::run_previous_status_command("echo ${BASH_VERSION:-sh}", ""), "sh\n");
    }
    {
        ScopedEnv env{{"PATH", (dir.path() / "empty").string()}};
        EXPECT_EQ(sl::run_previous_status_command("echo hi", ""), std::nullopt);
    }
}

TEST(StatuslinePrevious, ACommandPastItsLimitIsKilled) {
    TempDir dir("rerud-mcp-status");
    const fs::path pid_file = dir.path() / "pid";
    const auto output = sl::run_previous_status_command(
        "echo $$ > " + shell_quoted(pid_file.string()) + "; echo partial; exec sleep 30", "",
        std::chrono::milliseconds(1000));
    EXPECT_EQ(output, std::nullopt);
    const std::string pid = read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(rerud::ai::testing::process_exists(std::stoi(pid))) << "killed and reaped";
}

// The program as the coding agent runs it: a fresh process per refresh, the status JSON on its input.
class StatuslineProgram : public ::testing::Test {
protected:
    StatuslineProgram() : home_("rerud-mcp-status-home") {}

    fs::path container() const { return home_.path() / ".local" / "share" / "rerud"; }
    fs::path live() const { return container() / "ai-sessions" / "_live"; }
    fs::path chain(const std::string& command) const {
        const fs::path file = home_.path() / ".claude" / "rure-statusline.json";
        write_file(file, nlohmann::json{{"original", {{"type", "command"}, {"command", command}}}}.dump());
        return file;
    }
    rerud::ai::testing::CommandResult statusline(const std::string& args, const std::string& input) const {
        return run_command("env -u RERUD_CONTAINER_DIR -u XDG_DATA_HOME HOME=" + shell_quoted(home_.path().string()) +
                               " " + shell_quoted(RERUD_MCP_PROGRAM) + " statusline " + args,
                           input);
    }

    TempDir home_;
};

TEST_F(StatuslineProgram, PrintsTheSegmentAfterThePreviousStatusLine) {
    write_file(live() / "abc.json", live_json("Acme / Website", 65, now_rfc3339()));
    const std::string file = shell_quoted(chain("read -r line; printf 'main* %s\\n' \"${#line}\"; echo hidden >&2").string());
    const std::string input = R"({"session_id":"abc","model":{"id":"x"}})";
    const std::string seg = "⏱ 1:05h · Acme / Website";
    const std::string prev = "main* " + std::to_string(input.size());
    struct Case {
        std::string args;
        std::string input;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", input, seg},
        {"--chain " + file, input, prev + "  " + seg},
        {"--chain " + file, R"({"session_id":"other"})", "main* 22\n"},
        {"--chain " + file, "[1]", "main* 3\n"},
        {"--chain " + file, "not json", "main* 8\n"},
        {"--chain", input, seg},
        {"--chain " + file + " extra", input, seg},
        {"--link " + file, input, seg},
        {"--chain " + shell_quoted((home_.path() / "missing.json").string()), input, seg},
        {"--chain " + file, "{\"session_id\":\"abc\"}\xff", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto r = statusline(c.args, c.input);
        EXPECT_EQ(r.status, 0) << c.args << " " << c.input;
        EXPECT_EQ(r.out, c.out) << c.args << " " << c.input;
        EXPECT_EQ(r.err, "") << c.args;
    }
}

// The agent waits for the line on every prompt: a FIFO at the session's live file or at the chain
// file is passed over at once, not read once some process writes to it.
TEST_F(StatuslineProgram, AFifoAtTheLiveFileOrTheChainFileIsPassedOver) {
    const std::string input = R"({"session_id":"abc"})";
    fs::create_directories(live());
    const auto at_live = read_past_fifo(live() / "abc.json", live_json("Acme", 65, now_rfc3339()),
                                        [&] { return statusline("", input); });
    EXPECT_EQ(at_live.status, 0);
    EXPECT_EQ(at_live.out, "");

    fs::remove(live() / "abc.json");
    write_file(live() / "abc.json", live_json("Acme", 65, now_rfc3339()));
    const fs::path file = chain("true");
    fs::remove(file);
    const std::string chained = nlohmann::json{{"original", {{"type", "command"}, {"command", "echo main"}}}}.dump();
    const auto at_chain =
        read_past_fifo(file, chained, [&] { return statusline("--chain " + shell_quoted(file.string()), input); });
    EXPECT_EQ(at_chain.status, 0);
    EXPECT_EQ(at_chain.out, "⏱ 1:05h · Acme");
}

// Some agents hand over their end of the input pipe in non-blocking mode: the status JSON that has
// not arrived when the program first reads is waited for.
TEST_F(StatuslineProgram, ANonBlockingInputPipeIsWaitedFor) {
    write_file(live() / "abc.json", live_json("Acme", 65, now_rfc3339()));
    const auto r = run_with_late_nonblocking_input({"env", "-u", "RERUD_CONTAINER_DIR", "-u", "XDG_DATA_HOME",
                                                    "HOME=" + home_.path().string(), RERUD_MCP_PROGRAM, "statusline"},
                                                   R"({"session_id":"abc"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "⏱ 1:05h · Acme");
}

// What the agent, or a hand-made status line setup, may put on the program's input: whatever it
// is, the program ends with status 0 and prints the line its input allows, or nothing.
TEST_F(StatuslineProgram, HardInputEndsWithTheLineItAllows) {
    write_file(live() / "abc.json", live_json("Acme", 65, now_rfc3339()));
    // Files an id would reach if it were joined to the folder as it comes.
    write_file(live() / "abc\x1b[2J.json", live_json("Escaped", 1, now_rfc3339()));
    write_file(live() / "abc\n.json", live_json("Broken", 1, now_rfc3339()));
    const std::string file = shell_quoted(chain("wc -c | tr -d ' '").string());
    const std::string seg = "\u23F1 1:05h \u00B7 Acme";
    const std::string deep(1'000'000, '[');
    const std::string nested = R"({"x":)" + deep + std::string(deep.size(), ']') + R"(,"session_id":"abc"})";
    const std::string big = R"({"x":")" + std::string(4 << 20, 'a') + R"(","session_id":"abc"})";
    struct Case {
        const char* name;
        std::string redirect;
        std::string input;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"input closed", "<&-", "", ""},
        {"input a folder", "</", "", ""},
        {"unclosed nesting", "", deep, std::to_string(deep.size()) + "\n"},
        {"nested member", "", nested, std::to_string(nested.size()) + "  " + seg},
        {"megabytes", "", big, std::to_string(big.size()) + "  " + seg},
        {"parent step", "", R"({"session_id":"../_live/abc"})", "29\n"},
        {"escape", "", R"({"session_id":"abc\u001b[2J"})", "29\n"},
        {"line break", "", R"({"session_id":"abc\n"})", "22\n"},
        {"number", "", R"({"session_id":12,"sessionId":"abc"})", "35  " + seg},
    };
    for (const auto& c : cases) {
        const auto r = statusline("--chain " + file + " " + c.redirect, c.input);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
    }
}

// The agent may stop reading before the line comes: writing into its closed pipe ends the program
// with status 0 like any other run, not by a signal.
TEST_F(StatuslineProgram, AClosedOutputPipeStillEndsWithStatusZero) {
    write_file(live() / "abc.json", live_json("Acme", 65, now_rfc3339()));
    const fs::path input = home_.path() / "input.json";
    write_file(input, R"({"session_id":"abc"})");
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::close(out[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The test runner may ignore SIGPIPE itself; the program gets the ordinary disposition.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const std::string container_env = "RERUD_CONTAINER_DIR=" + container().string();
    std::vector<std::string> argv = {"env", container_env, RERUD_MCP_PROGRAM, "statusline"};
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, "env", &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

TEST_F(StatuslineProgram, ReadsWithoutCreatingAnything) {
    const auto r = statusline("", R"({"session_id":"abc"})");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(home_.path() / ".local")) << "no container or folder is created";
}

TEST_F(StatuslineProgram, AChainedCommandThatSleepsIsKilledAfterTenSeconds) {
    write_file(live() / "abc.json", live_json("", 5, now_rfc3339()));
    const auto started = std::chrono::steady_clock::now();
    const auto r = statusline("--chain " + shell_quoted(chain("sleep 30").string()), R"({"session_id":"abc"})");
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "⏱ 5m");
    EXPECT_LT(took, std::chrono::seconds(25)) << "the command was not left to run its 30 seconds";
}

}  // namespace
}  // namespace rerud::mcp::testing
