// `rerud-mcp agent-hook-payload` and the hook script's two writers: the payload read as the
// script's Python reader reads it, and the same event written by the script's own Python and by
// the installed runtime, byte for byte, with python3 started at most once an event.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <rerud/ai/hook_script.hpp>
#include <rerud/mcp/agent_hook_payload.hpp>

#include "mcp_test_support.hpp"

namespace rerud::mcp::testing {
namespace {

using rerud::ai::testing::shell_quoted;
using rerud::ai::testing::write_file;

TEST(HookPayload, ReadsTheFieldsAsTheScriptsPythonReaderDoes) {
    struct Case {
        const char* name;
        std::string payload;
        std::optional<HookPayloadFields> fields;  // nothing: left to the Python reader
    };
    const std::vector<Case> cases = {
        {"claude", R"({"session_id":"abc","cwd":"/w","transcript_path":"/t.jsonl"})", HookPayloadFields{"abc", "/w", "/t.jsonl"}},
        {"antigravity's array", R"({"conversationId":"ag1","workspacePaths":["/p","/q"]})", HookPayloadFields{"ag1", "/p", ""}},
        {"empty array, then the next key", R"({"sessionId":"s","workspacePaths":[],"cwd":"/c"})", HookPayloadFields{"s", "/c", ""}},
        {"false values fall through", R"({"session_id":"","thread-id":null,"conversation_id":0,"sessionId":"s","cwd":false})",
         HookPayloadFields{"s", "", ""}},
        {"empty objects and arrays are false", R"({"session_id":{},"sessionId":[[]],"cwd":"/c"})",
         HookPayloadFields{"", "/c", ""}},
        {"the last of repeated keys", R"({"session_id":"a","session_id":"b"})", HookPayloadFields{"b", "", ""}},
        {"NULs go, trailing line feeds go", R"({"session_id":"a\u0000b\n\n","cwd":"/w\nx\n"})", HookPayloadFields{"ab", "/w\nx", ""}},
        {"no session", R"({"cwd":"/w"})", HookPayloadFields{"", "/w", ""}},
        {"a NUL byte after the object", std::string(R"({"session_id":"s","cwd":"/w"})") + '\0', HookPayloadFields{"", "", ""}},
        {"a NUL byte in a string", std::string(R"({"session_id":"s)") + '\0' + R"("})", HookPayloadFields{"", "", ""}},
        {"not an object", R"(["session_id"])", std::nullopt},
        {"not JSON", "not json", std::nullopt},
        {"empty", "", std::nullopt},
        {"a number for the session", R"({"session_id":42})", std::nullopt},
        {"true for the folder", R"({"session_id":"s","cwd":true})", std::nullopt},
        {"a number for the transcript", R"({"session_id":"s","cwd":"/w","transcript_path":7})", std::nullopt},
        {"a lone surrogate escape", R"({"session_id":"\ud800x"})", std::nullopt},
        {"bytes that are not UTF-8", "{\"session_id\":\"\xff\"}", std::nullopt},
        {"a byte order mark", "\xEF\xBB\xBF{\"session_id\":\"s\"}", std::nullopt},
        {"nested past the reader's bound", R"({"session_id":"s","x":)" + std::string(200, '[') + std::string(200, ']') + "}",
         std::nullopt},
        {"a folder as long as one argument may be", R"({"session_id":"s","cwd":")" + std::string(128 * 1024 - 1, 'a') + "\"}",
         HookPayloadFields{"s", std::string(128 * 1024 - 1, 'a'), ""}},
        {"a folder one byte longer", R"({"session_id":"s","cwd":")" + std::string(128 * 1024, 'a') + "\"}", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto fields = read_hook_payload(c.payload);
        ASSERT_EQ(fields.has_value(), c.fields.has_value()) << c.name;
        if (!fields) continue;
        EXPECT_EQ(fields->session, c.fields->session) << c.name;
        EXPECT_EQ(fields->cwd, c.fields->cwd) << c.name;
        EXPECT_EQ(fields->transcript, c.fields->transcript) << c.name;
    }
}

TEST(HookPayload, TheProgramPrintsShellAssignmentsOrLeavesThePayloadToPython) {
    const std::string program = shell_quoted(RERUD_MCP_PROGRAM);
    const auto read = run_command(program + " agent-hook-payload", R"J({"session_id":"it's $(x)","cwd":"/w"})J");
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "session='it'\\''s $(x)'\ncwd='/w'\ntranscript=''\n");
    // The shell reads the values back unchanged.
    const auto evaluated = run_command("eval \"$(" + program + " agent-hook-payload)\"; printf '%s|%s' \"$session\" \"$cwd\"",
                                       R"J({"session_id":"it's $(x)","cwd":"/w"})J");
    EXPECT_EQ(evaluated.out, "it's $(x)|/w");

    const auto python = run_command(program + " agent-hook-payload", R"({"session_id":42})");
    EXPECT_EQ(python.status, 3);
    EXPECT_EQ(python.out, "");
    const auto usage = run_command(program + " agent-hook-payload extra", "{}");
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.out, "");
    // Refused arguments leave standard input unread, for the script's Python to read.
    const auto unread = run_command(program + " agent-hook-payload --hand-back extra; cat", "{}");
    EXPECT_EQ(unread.out, "{}");

    // Given --hand-back, a read payload prints its fields as without it, and one left to Python
    // comes back as the shell's $(cat) would hold it: no trailing line feeds.
    const auto fields = run_command(program + " agent-hook-payload --hand-back", R"({"session_id":"s","cwd":"/w"})");
    EXPECT_EQ(fields.status, 0) << fields.err;
    EXPECT_EQ(fields.out, "session='s'\ncwd='/w'\ntranscript=''\n");
    struct Case {
        const char* name;
        std::string payload;
    };
    const std::vector<Case> handed_back = {
        {"a number for the session", "{\"session_id\":42,\"cwd\":\"it's $(x)\"}\n"},
        {"bytes that are not UTF-8", "{\"session_id\":\"\xff\"}\r\n\n"},
        {"line feeds and carriage returns", "\n\r\n{\"session_id\":\"s\",\"cwd\":\"/w\\n\"\n\r\n\n"},
        {"empty", ""},
    };
    for (const auto& c : handed_back) {
        const auto back = run_command(program + " agent-hook-payload --hand-back", c.payload);
        EXPECT_EQ(back.status, 3) << c.name;
        const auto cat = run_command("payload=$(cat); printf '%s' \"$payload\"", c.payload);
        const auto held = run_command("eval \"$(" + program + " agent-hook-payload --hand-back)\"; printf '%s' \"$payload\"", c.payload);
        EXPECT_EQ(held.out, cat.out) << c.name;
    }
}

// The hook script in a private home with the default container, run under dash with a python3
// that counts its starts before it runs the real one.
class HookWriters : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("command -v dash >/dev/null 2>&1 && test -x /usr/bin/python3") != 0) {
            GTEST_SKIP() << "dash or /usr/bin/python3 is not installed";
        }
        write_file(root / "rure-agent-hook.sh", std::string(rerud::ai::hook_script_text()), 0755);
        write_file(root / "bin/python3",
                   "#!/bin/sh\necho start >>" + shell_quoted((root / "python-starts").string()) +
                       "\nexec /usr/bin/python3 \"$@\"\n",
                   0755);
    }

    fs::path container() const { return root / "data/rerud"; }
    fs::path events() const { return container() / "ai-sessions"; }

    void install_runtime(bool installed) {
        fs::remove_all(container() / "runtime");
        if (!installed) return;
        fs::create_directories(container() / "runtime");
        fs::create_symlink(RERUD_MCP_PROGRAM, container() / "runtime/rerud-mcp");
    }

    struct Run {
        rerud::ai::testing::CommandResult result;
        std::string lines;  // every event file's text, timestamps blanked
        int python_starts = 0;
    };

    Run hook(const std::string& args, const std::string& payload, const fs::path& cwd, const std::string& env = "") {
        if (fs::is_directory(events())) fs::remove_all(events());
        fs::remove(root / "python-starts");
        Run run;
        run.result = run_command("cd " + shell_quoted(cwd.string()) + " && env -i PATH=" +
                                     shell_quoted((root / "bin").string()) + ":/usr/bin:/bin HOME=" +
                                     shell_quoted((root / "home").string()) + " XDG_DATA_HOME=" +
                                     shell_quoted((root / "data").string()) + " " + env + " dash " +
                                     shell_quoted((root / "rure-agent-hook.sh").string()) + " " + args,
                                 payload);
        if (fs::is_directory(events())) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(events())) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) run.lines += file.filename().string() + ": " + read_file(file);
        }
        for (std::size_t at = 0; (at = run.lines.find("\"timestamp\": \"", at)) != std::string::npos;) {
            at += 14;
            run.lines.replace(at, 20, "T");
        }
        const std::string starts = read_file(root / "python-starts");
        run.python_starts = static_cast<int>(std::count(starts.begin(), starts.end(), '\n'));
        return run;
    }

    TempDir root{"rerud-mcp-hook-writers"};
};

TEST_F(HookWriters, TheRuntimeWritesTheLineThePythonWriterWrites) {
    const fs::path w = root / "w";
    fs::create_directories(w / "src/lib");
    struct Case {
        const char* name;
        std::string args;
        std::string payload;
        std::string marker;  // the text of w/.rure; empty: no marker
        fs::path cwd;
        int runtime_python_starts;  // python3 starts of the event with the runtime installed
    };
    const std::string lib = (w / "src/lib").string();
    const std::vector<Case> cases = {
        {"a plain activity", "--tool claude activity", R"({"session_id":"abc","cwd":")" + lib + R"("})", "Acme GmbH\nmore\n",
         root.path(), 0},
        {"claude's start prints its note with one python3", "--tool claude start",
         R"({"session_id":"abc","cwd":")" + lib + R"(","transcript_path":"/t/x.jsonl"})", "Web <b>Shop</b>\n", root.path(), 1},
        {"escapes, non-ASCII and a long id", "--tool codex end",
         R"({"session_id":"s\u00e9/\"q\"\\)" + std::string(150, 'x') + R"(","cwd":"/w/\ud83d\ude00\u0007"})", "", root.path(), 0},
        {"a marker that is not UTF-8 and ends in CR LF", "--tool claude activity",
         R"({"session_id":"s","cwd":")" + lib + R"("})", "Caf\xe9 \xff\x01\r\n", root.path(), 0},
        {"trailing slashes and doubled ones", "--tool claude activity",
         R"({"session_id":"s","cwd":")" + (w / "src").string() + R"(//lib//"})", "Acme\n", root.path(), 0},
        {"a relative folder", "--tool claude activity", R"({"session_id":"s","cwd":"src/lib"})", "Acme\n", w, 0},
        {"a marker with blanks around and a backslash", "--tool claude start", R"({"session_id":"s","cwd":")" + lib + R"("})",
         " \tAcme\\Co \n", root.path(), 1},
        {"the caller's folder", "--tool antigravity start", R"({"conversationId":"ag","workspacePaths":[]})", "Acme\n",
         w / "src/lib", 0},
        {"NULs and trailing line feeds", "--tool claude activity", R"({"session_id":"a\u0000b\n","cwd":"/w\n"})", "", root.path(), 0},
        {"a number id goes the Python way", "--tool claude activity", R"({"session_id":42,"cwd":"/w"})", "", root.path(), 1},
        {"a lone surrogate goes the Python way", "--tool claude activity", R"({"session_id":"\ud800x","cwd":"/w"})", "",
         root.path(), 1},
        {"bytes that are not UTF-8 go the Python way", "--tool claude start", "{\"session_id\":\"s\xff\",\"cwd\":\"" + lib + "\"}\n",
         "Acme\n", root.path(), 1},
        {"a session id with blanks", "--tool claude activity", R"({"session_id":"a b  c","cwd":"/w"})", "", root.path(), 0},
        {"a payload the shell quotes", "--tool claude activity", R"({"session_id":"it's","cwd":"/w/$(x) `y` 'z'"})", "",
         root.path(), 0},
    };
    for (const auto& c : cases) {
        fs::remove(w / ".rure");
        if (!c.marker.empty()) write_file(w / ".rure", c.marker);
        install_runtime(false);
        const Run python = hook(c.args, c.payload, c.cwd);
        install_runtime(true);
        const Run runtime = hook(c.args, c.payload, c.cwd);
        ASSERT_EQ(python.result.status, 0) << c.name << python.result.err;
        ASSERT_EQ(runtime.result.status, 0) << c.name << runtime.result.err;
        EXPECT_NE(python.lines, "") << c.name;
        EXPECT_EQ(runtime.lines, python.lines) << c.name;
        EXPECT_EQ(runtime.result.out, python.result.out) << c.name;
        EXPECT_EQ(python.python_starts, 1) << c.name;
        EXPECT_EQ(runtime.python_starts, c.runtime_python_starts) << c.name;
    }
}

// The marker the session's folder holds as a regular file of its own names the project; any
// other entry of that name is passed over for the parent's marker, by both readers. A marker
// that is a symbolic link could lead anywhere (a cloned repository can hold one to
// /proc/self/environ or to a file of the home), and its first line would reach the model in
// Claude Code's note.
TEST_F(HookWriters, OnlyARegularMarkerFileOfTheFolderItselfNamesTheProject) {
    const fs::path w = root / "w";
    const fs::path own = w / "src/.rure";
    fs::create_directories(w / "src");
    write_file(w / ".rure", "Parent\n");
    write_file(root / "elsewhere", "Elsewhere\n");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string project;  // the event's project; empty: none
    };
    const std::vector<Case> cases = {
        {"a file of its own", [&] { write_file(own, "Own\n"); }, "Own"},
        {"an empty file of its own", [&] { write_file(own, ""); }, ""},
        {"no marker", [] {}, "Parent"},
        {"a folder", [&] { fs::create_directories(own); }, "Parent"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(own.c_str(), 0644), 0); }, "Parent"},
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", own); }, "Parent"},
        {"a link to itself", [&] { fs::create_symlink(".rure", own); }, "Parent"},
        {"a dangling link", [&] { fs::create_symlink(root / "nowhere", own); }, "Parent"},
        {"a link to the environment", [&] { fs::create_symlink("/proc/self/environ", own); }, "Parent"},
        {"a link to a file outside", [&] { fs::create_symlink(root / "elsewhere", own); }, "Parent"},
        {"a link to the parent's marker", [&] { fs::create_symlink("../.rure", own); }, "Parent"},
    };
    const std::string payload = R"({"session_id":"s","cwd":")" + (w / "src").string() + R"("})";
    for (const auto& c : cases) {
        fs::remove_all(own);
        c.make();
        for (const bool installed : {false, true}) {
            install_runtime(installed);
            const Run run = hook("--tool claude start", payload, root.path(), "SECRET_TOKEN=s3cr3t");
            const std::string which = std::string(c.name) + (installed ? ", with the runtime" : "");
            ASSERT_EQ(run.result.status, 0) << which << run.result.err;
            const std::string member = "\"project\": \"" + c.project + "\", ";
            if (c.project.empty()) {
                EXPECT_EQ(run.lines.find("\"project\""), std::string::npos) << which << run.lines;
            } else {
                EXPECT_NE(run.lines.find(member), std::string::npos) << which << run.lines;
            }
            EXPECT_EQ(run.result.out.find("s3cr3t"), std::string::npos) << which;
        }
    }
}

// A runtime installed before --hand-back refuses it without reading the payload: the script's
// Python reads it from standard input and writes the line.
TEST_F(HookWriters, ARuntimeThatRefusesTheHandBackLeavesThePayloadToPython) {
    const std::string payload = R"({"session_id":"s","cwd":"/w"})";
    install_runtime(false);
    const Run python = hook("--tool claude activity", payload, root.path());
    fs::create_directories(container() / "runtime");
    write_file(container() / "runtime/rerud-mcp",
               "#!/bin/sh\nif [ \"$1\" = agent-hook-payload ] && [ $# -gt 1 ]; then exit 2; fi\nexec " +
                   shell_quoted(RERUD_MCP_PROGRAM) + " \"$@\"\n",
               0755);
    const Run older = hook("--tool claude activity", payload, root.path());
    ASSERT_EQ(older.result.status, 0) << older.result.err;
    EXPECT_NE(older.lines, "");
    EXPECT_EQ(older.lines, python.lines);
    EXPECT_EQ(older.python_starts, 1);
}

// The runtime takes the values as arguments, and Linux refuses a single argument of 128 KiB or
// more: a payload with such a value goes the Python way, which writes its line all the same.
TEST_F(HookWriters, AValueTooLongForOneArgumentIsWrittenByPython) {
    const std::string long_text = "/" + std::string(128 * 1024, 'a');
    struct Case {
        const char* name;
        std::string payload;
    };
    const std::vector<Case> cases = {
        {"the session", R"({"session_id":")" + long_text + R"(","cwd":"/w"})"},
        {"the folder", R"({"session_id":"s","cwd":")" + long_text + R"("})"},
        {"the transcript", R"({"session_id":"s","cwd":"/w","transcript_path":")" + long_text + R"("})"},
    };
    for (const auto& c : cases) {
        install_runtime(false);
        const Run python = hook("--tool claude activity", c.payload, root.path());
        install_runtime(true);
        const Run runtime = hook("--tool claude activity", c.payload, root.path());
        ASSERT_EQ(python.result.status, 0) << c.name << python.result.err;
        ASSERT_EQ(runtime.result.status, 0) << c.name << runtime.result.err;
        EXPECT_GT(python.lines.size(), long_text.size()) << c.name;
        // Compared whole, without printing the long lines.
        EXPECT_TRUE(runtime.lines == python.lines) << c.name << ": " << runtime.lines.size() << " bytes, not "
                                                   << python.lines.size();
        EXPECT_EQ(runtime.python_starts, 1) << c.name;
    }
}

// A hand-over the runtime never ran (the shell could not start it: status 126 or 127) leaves the
// line to the script's Python, which writes it, and prints Claude Code's note, as it does without
// a runtime: a runtime removed or no longer executable after it read the payload (as while the
// app replaces it), and a marker line too long for one argument.
TEST_F(HookWriters, AHandOverTheRuntimeNeverRanIsWrittenByPython) {
    const fs::path w = root / "w";
    fs::create_directories(w);
    const std::string payload = R"({"session_id":"s","cwd":")" + w.string() + R"("})";
    // A runtime that reads the payload, then goes away or loses its execute bit before the hand-over.
    auto vanishing_runtime = [&](const std::string& then) {
        fs::remove_all(container() / "runtime");
        write_file(container() / "runtime/rerud-mcp",
                   "#!/bin/sh\nif [ \"$1\" = agent-hook-payload ]; then " + then + "; fi\nexec " +
                       shell_quoted(RERUD_MCP_PROGRAM) + " \"$@\"\n",
                   0755);
    };
    struct Case {
        const char* name;
        std::string marker;
        std::function<void()> install;
    };
    const std::vector<Case> cases = {
        {"the runtime removed", "Acme\n", [&] { vanishing_runtime("rm -f \"$0\""); }},
        {"the runtime no longer executable", "Acme\n", [&] { vanishing_runtime("chmod 644 \"$0\""); }},
        {"a marker line of 128 KiB", std::string(128 * 1024, 'm') + "\n", [&] { install_runtime(true); }},
    };
    for (const auto& c : cases) {
        write_file(w / ".rure", c.marker);
        install_runtime(false);
        const Run python = hook("--tool claude start", payload, root.path());
        c.install();
        const Run runtime = hook("--tool claude start", payload, root.path());
        ASSERT_EQ(runtime.result.status, 0) << c.name << runtime.result.err;
        EXPECT_GT(python.lines.size(), c.marker.size()) << c.name;
        // Compared whole, without printing the long lines.
        EXPECT_TRUE(runtime.lines == python.lines) << c.name << ": " << runtime.lines.size() << " bytes, not "
                                                   << python.lines.size();
        EXPECT_NE(python.result.out, "") << c.name;
        EXPECT_EQ(runtime.result.out, python.result.out) << c.name;
    }
}

// Python's reader finds no session in a payload with a NUL byte; the runtime, which reads the
// same bytes, finds none either.
TEST_F(HookWriters, APayloadWithANulByteIsWrittenByNeither) {
    const std::string payload = std::string(R"({"session_id":"s","cwd":"/w"})") + '\0' + "\n";
    for (const bool installed : {false, true}) {
        install_runtime(installed);
        const Run run = hook("--tool claude start", payload, root.path());
        EXPECT_EQ(run.result.status, 0) << installed << run.result.err;
        EXPECT_EQ(run.lines, "") << installed;
        EXPECT_EQ(run.result.out, "") << installed;
        EXPECT_EQ(run.python_starts, installed ? 0 : 1);
    }
}

TEST_F(HookWriters, TheRuntimeIsUsedOnlyForTheDefaultContainerAndItsFailureIsStatusOne) {
    const std::string payload = R"({"session_id":"s","cwd":"/w"})";
    install_runtime(true);
    // A container named in the environment is written by the script itself.
    const Run named =
        hook("--tool claude activity", payload, root.path(), "RERUD_CONTAINER_DIR=" + shell_quoted((root / "named").string()));
    ASSERT_EQ(named.result.status, 0) << named.result.err;
    EXPECT_TRUE(fs::exists(root / "named/ai-sessions/claude-s.jsonl"));
    EXPECT_FALSE(fs::exists(events()));
    EXPECT_EQ(named.python_starts, 1);

    // The self-test writes into its own temporary folder, never through the runtime.
    const Run selftest = hook("--selftest", "", root.path());
    EXPECT_EQ(selftest.result.status, 0) << selftest.result.out;
    EXPECT_EQ(selftest.result.out, "selftest ok\n");
    EXPECT_FALSE(fs::exists(events()));

    // The runtime's failure to write is the script's status 1, never its own status.
    write_file(events(), "a file where the event folder belongs");
    const Run failed = hook("--tool claude activity", payload, root.path());
    EXPECT_EQ(failed.result.status, 1);
    EXPECT_EQ(failed.result.err, "rerud-mcp agent-hook-emit: File exists\n");
}

}  // namespace
}  // namespace rerud::mcp::testing
