// `rerud-mcp agent-hook-emit`: the event line checked byte for byte against Python's json.dumps,
// and the real program appending to event files in a temporary home.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <chrono>
#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include <rerud/mcp/agent_hook_emit.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::testing {
namespace {

using nlohmann::json;
using rerud::ai::testing::shell_quoted;

// The hook script's own writer: the same members in the same order through json.dumps, one
// line per event of the list read from standard input.
constexpr const char* kPythonEventLines = R"PY(
import json, sys
for v in json.loads(sys.stdin.read()):
    event = {"tool": v["tool"], "sessionId": v["session"], "cwd": v["cwd"]}
    if v["project"]:
        event["project"] = v["project"]
    if v["transcript"]:
        event["transcriptPath"] = v["transcript"]
    event["kind"] = v["kind"]
    event["timestamp"] = v["timestamp"]
    sys.stdout.write(json.dumps(event) + "\n")
)PY";

TEST(HookEventLine, EqualsPythonJsonDumps) {
    const std::string ts = "2026-03-04T05:06:07Z";
    const std::vector<HookEmitArgs> events = {
        {"claude", "start", "s1", "/tmp/p", "", ""},
        {"codex", "activity", "s2", "/tmp/p", "", "/home/u/.codex/t.jsonl"},
        {"gemini", "end", "s3", "/w", "Acme / Website", "/t"},
        {"claude", "start", "a/b c", "say \"hi\" \\ \t x\u00fc\U0001F600", "Caf\u00e9", ""},
        {"", "", "", "", "", ""},
        {"x\x01\x0b\x1f\x7f", "\b\f\n\r", "\u20ac\u00a0", "\xe2\x80\xae", "\xef\xbf\xbf", "\U0010FFFF"},
    };
    json values = json::array();
    std::string ours;
    for (const auto& e : events) {
        values.push_back({{"tool", e.tool}, {"kind", e.kind}, {"session", e.session}, {"cwd", e.cwd},
                          {"project", e.project}, {"transcript", e.transcript}, {"timestamp", ts}});
        ours += hook_event_line(e, ts);
    }
    const auto python = run_command("python3 -c " + shell_quoted(kPythonEventLines), values.dump());
    ASSERT_EQ(python.status, 0) << python.err;
    EXPECT_EQ(ours, python.out);
}

TEST(HookEventLine, EscapesAndMemberOrder) {
    EXPECT_EQ(hook_json_string("a\"b\\c\td/\u00fc\U0001F600\x0b"), R"("a\"b\\c\td/\u00fc\ud83d\ude00\u000b")");
    EXPECT_EQ(hook_event_line({"claude", "end", "s", "/c", "", "/t"}, "T"),
              "{\"tool\": \"claude\", \"sessionId\": \"s\", \"cwd\": \"/c\", \"transcriptPath\": \"/t\", "
              "\"kind\": \"end\", \"timestamp\": \"T\"}\n");
}

TEST(HookEventLine, TimestampIsWholeSecondsInUtc) {
    using namespace std::chrono;
    const sys_time<milliseconds> when = sys_days{year{2026} / 3 / 4} + hours{23} + minutes{59} + seconds{59} + milliseconds{999};
    EXPECT_EQ(hook_timestamp(when), "2026-03-04T23:59:59Z");
    EXPECT_EQ(hook_timestamp(sys_days{year{1999} / 12 / 31}), "1999-12-31T00:00:00Z");
    // The hook runs in the user's shell with its local zone; the stamp stays UTC, the day included.
    {
        ScopedEnv zone{{"TZ", "XST-9"}};
        ::tzset();
        EXPECT_EQ(hook_timestamp(when), "2026-03-04T23:59:59Z");
    }
    ::tzset();
}

TEST(HookEmitArgs, CountsAndTextConversion) {
    const std::vector<std::string> base = {"claude", "start", "s", "/c"};
    for (std::size_t n : {0U, 3U, 7U}) {
        std::vector<std::string> args(n, "x");
        EXPECT_FALSE(parse_hook_emit_args(args).has_value()) << n;
    }
    const auto four = parse_hook_emit_args(base);
    ASSERT_TRUE(four);
    EXPECT_EQ(four->cwd, "/c");
    EXPECT_EQ(four->project, "");
    EXPECT_EQ(four->transcript, "");
    auto six = base;
    six.insert(six.end(), {"P", "/t"});
    const auto parsed = parse_hook_emit_args(six);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->project, "P");
    EXPECT_EQ(parsed->transcript, "/t");
    // A malformed byte becomes U+FFFD, written as its escape.
    const auto bad = parse_hook_emit_args({"claude", "start", "s\xff", "/c\xc3"});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->session, "s\xef\xbf\xbd");
    EXPECT_EQ(hook_json_string(bad->cwd), R"("/c\ufffd")");
}

// The real program with HOME and the container in a temporary folder, umask 022.
class AgentHookEmit : public ::testing::Test {
protected:
    rerud::ai::testing::CommandResult emit(const std::string& args, const std::string& env = "") {
        const std::string container_env =
            env.empty() ? "RERUD_CONTAINER_DIR=" + shell_quoted(container().string()) : env;
        // A run left waiting ends after a while and fails its test instead of holding it.
        return run_command("umask 022; env -u XDG_DATA_HOME -u RERUD_CONTAINER_DIR HOME=" + shell_quoted((root.path() / "home").string()) + " " +
                           container_env + " timeout 20 " + shell_quoted(RERUD_MCP_PROGRAM) + " agent-hook-emit " + args);
    }
    fs::path container() const { return root.path() / "rerud"; }
    fs::path events() const { return container() / "ai-sessions"; }
    TempDir root{"rerud-mcp-hook"};
};

json parse_line(const std::string& line) {
    const auto parsed = json::parse(line, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << line;
    return parsed;
}

TEST_F(AgentHookEmit, WrongArgumentCountIsUsageAndTouchesNothing) {
    for (const std::string args : {"", "claude start s1", "claude start s1 /c P /t extra"}) {
        const auto r = emit(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err, "usage: rerud-mcp agent-hook-emit <tool> <kind> <session> <cwd> [<project> [<transcript>]]\n");
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(container())) << args;
    }
}

TEST_F(AgentHookEmit, AppendsOneLinePerRunToTheSessionFile) {
    struct Case {
        std::string args;
        std::string file;
        std::vector<std::string> keys;
        std::string session;
    };
    const std::string long_id(200, 'x');
    const std::vector<Case> cases = {
        {"claude start 'a/b c' /w", "claude-a_b_c.jsonl", {"tool", "sessionId", "cwd", "kind", "timestamp"}, "a/b c"},
        {"codex activity s2 /w '' /t.jsonl", "codex-s2.jsonl",
         {"tool", "sessionId", "cwd", "transcriptPath", "kind", "timestamp"}, "s2"},
        {"gemini end s3 /w Acme", "gemini-s3.jsonl", {"tool", "sessionId", "cwd", "project", "kind", "timestamp"}, "s3"},
        {"claude end " + long_id + " /w", "claude-" + long_id.substr(0, 128) + ".jsonl",
         {"tool", "sessionId", "cwd", "kind", "timestamp"}, long_id},
        {"'../x' start '../../etc' /w", ".._x-.._.._etc.jsonl", {"tool", "sessionId", "cwd", "kind", "timestamp"},
         "../../etc"},
    };
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    for (const auto& c : cases) {
        const auto r = emit(c.args);
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        const std::string text = read_file(events() / c.file);
        ASSERT_FALSE(text.empty()) << c.file;
        const json line = parse_line(text);
        std::vector<std::string> keys;
        for (const auto& [key, value] : line.items()) keys.push_back(key);
        // json sorts its keys; the order on the line is checked by position.
        std::vector<std::size_t> positions;
        for (const auto& key : c.keys) positions.push_back(text.find("\"" + key + "\": "));
        EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
        EXPECT_EQ(keys.size(), c.keys.size()) << text;
        EXPECT_EQ(line.value("sessionId", ""), c.session);
        EXPECT_TRUE(std::regex_match(line.value("timestamp", ""), stamp)) << text;
    }
    EXPECT_EQ(mode_of(events()), 0700U);
    EXPECT_EQ(mode_of(events() / "codex-s2.jsonl"), 0600U);

    // A second run appends after the first.
    ASSERT_EQ(emit("claude end 'a/b c' /w").status, 0);
    const std::string both = read_file(events() / "claude-a_b_c.jsonl");
    const auto split = both.find('\n');
    ASSERT_NE(split, std::string::npos);
    EXPECT_EQ(parse_line(both.substr(0, split)).value("kind", ""), "start");
    EXPECT_EQ(parse_line(both.substr(split + 1)).value("kind", ""), "end");
    EXPECT_EQ(both.back(), '\n');
}

TEST_F(AgentHookEmit, FindsTheContainerAndCreatesMissingFolders) {
    const fs::path nested = root.path() / "a" / "b" / "rerud";
    struct Case {
        std::string env;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {"RERUD_CONTAINER_DIR=" + shell_quoted(nested.string()), nested / "ai-sessions"},
        {"RERUD_CONTAINER_DIR=", root.path() / "home" / ".local" / "share" / "rerud" / "ai-sessions"},
        {"XDG_DATA_HOME=" + shell_quoted((root.path() / "data").string()), root.path() / "data" / "rerud" / "ai-sessions"},
    };
    for (const auto& c : cases) {
        const auto r = emit("claude start s /w", c.env);
        ASSERT_EQ(r.status, 0) << c.env << r.err;
        EXPECT_EQ(mode_of(c.folder), 0700U) << c.folder;
        EXPECT_EQ(parse_line(read_file(c.folder / "claude-s.jsonl")).value("tool", ""), "claude") << c.folder;
    }
}

TEST_F(AgentHookEmit, FileFailuresAreStatusOneWithTheSystemsOwnText) {
    int reader = -1;
    const auto make_fifo = [&] {
        const fs::path fifo = events() / "claude-s.jsonl";
        fs::create_directories(events());
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        return fifo;
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* err;
    };
    const std::vector<Case> cases = {
        {"the container is a file", [&] { write_file(container(), "not a folder"); },
         "rerud-mcp agent-hook-emit: File exists\n"},
        {"a folder has the event file's name", [&] { fs::create_directories(events() / "claude-s.jsonl"); },
         "rerud-mcp agent-hook-emit: Is a directory\n"},
        // A FIFO is not waited on until some process reads it, and one that is read takes no line.
        {"a FIFO nobody reads has the event file's name", [&] { make_fifo(); },
         "rerud-mcp agent-hook-emit: No such device or address\n"},
        {"a FIFO some process reads has the event file's name",
         [&] { reader = ::open(make_fifo().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); },
         "rerud-mcp agent-hook-emit: Invalid argument\n"},
    };
    for (const auto& c : cases) {
        fs::remove_all(container());
        c.arrange();
        const auto r = emit("claude start s /w");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << c.name << ": a line went into the FIFO";
            ::close(reader);
            reader = -1;
        }
    }
}

}  // namespace
}  // namespace rerud::mcp::testing
