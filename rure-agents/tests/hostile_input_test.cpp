// Event files as other programs leave them: damaged bytes, odd values and files that change
// under the watcher. Each gives fewer events or none, never a crash, a hang or a wrong event.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <rure/agents/watcher.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::watcher {
namespace {

using namespace testing;

class HostileInputTest : public ::testing::Test {
protected:
    fs::path folder() const { return dir / "ai-sessions"; }
    Watcher make() const { return Watcher(folder(), folder() / std::string(kOffsetsFile)); }
    static std::vector<std::string> ids(const std::vector<AgentSessionEvent>& events) {
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.session_id);
        return out;
    }
    TempDir dir;
};

std::string line_with(std::string_view session, std::string_view cwd, std::string_view stamp) {
    return fmt::format(R"({{"tool":"claude","sessionId":"{}","cwd":"{}","kind":"activity","timestamp":"{}"}})", session,
                       cwd, stamp);
}

TEST_F(HostileInputTest, ADamagedLineCostsOnlyItselfAndOddButValidValuesAreKept) {
    const struct {
        const char* name;
        std::string bytes;                     // one line, without its line feed
        std::optional<std::string> session;    // the event it gives, if any
        std::optional<std::string> cwd;
    } cases[] = {
        {"raw NUL bytes", std::string("{\"tool\":\"claude\",\0\"sessionId\":\"n\"}", 34), {}, {}},
        {"invalid UTF-8 around the object", "\xff\xfe" + line_with("u", "/w", "2025-03-04T10:00:00Z"), {}, {}},
        {"invalid UTF-8 inside a value", line_with("bad\xff", "/w", "2025-03-04T10:00:00Z"), "bad\xEF\xBF\xBD", "/w"},
        {"an escaped NUL and a line feed in the values",
         line_with(R"(n\u0000x)", R"(/w\n/../../etc)", "2025-03-04T10:00:00Z"), std::string("n\0x", 3),
         "/w\n/../../etc"},
        {"deep nesting", std::string(100000, '['), {}, {}},
        {"deep nesting in an unknown key",
         R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}", {}, {}},
        {"a number for the session", R"({"tool":"claude","sessionId":1,"cwd":"/w","kind":"start","timestamp":"2025-03-04T10:00:00Z"})",
         {}, {}},
        {"an hour beyond the last day", line_with("y", "/w", "2025-03-04T24:00:00Z"), {}, {}},
        {"an offset of a day", line_with("y", "/w", "2025-03-04T10:00:00+24:00"), {}, {}},
        {"a timestamp as a number", R"({"tool":"claude","sessionId":"t","cwd":"/w","kind":"start","timestamp":1741082400})", {}, {}},
        {"a long working folder", line_with("long", std::string(4u << 20, 'a'), "2025-03-04T10:00:00Z"), "long",
         std::string(4u << 20, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own;
        const fs::path file = own / "ai-sessions/claude-x.jsonl";
        append_line(file, event_line("claude", "before", "/w", "activity", at(9, 0)) + c.bytes + "\n" +
                              event_line("claude", "after", "/w", "activity", at(11, 0)));
        Watcher w(own / "ai-sessions", own / "ai-sessions/.offsets.json");
        const auto events = w.poll();
        std::vector<std::string> expected = {"before"};
        if (c.session) expected.push_back(*c.session);
        expected.push_back("after");
        EXPECT_EQ(ids(events), expected);
        if (c.cwd && events.size() == 3) {
            EXPECT_TRUE(events[1].cwd == *c.cwd);
        }
        EXPECT_EQ(w.offsets().at("claude-x.jsonl").consumed, fs::file_size(file));  // consumed, never read again
        EXPECT_TRUE(w.poll().empty());
    }
}

TEST_F(HostileInputTest, FilesThatChangeUnderTheWatcher) {
    const fs::path file = folder() / "claude-a.jsonl";
    append_line(file, event_line("claude", "a1", "/w", "start", at(10, 0)) + event_line("claude", "a2", "/w", "activity", at(10, 1)));
    Watcher w = make();
    EXPECT_EQ(ids(w.poll()), (std::vector<std::string>{"a1", "a2"}));

    // Rotated: a shorter file renamed over it is read from its start.
    write_file(dir / "new.jsonl", event_line("claude", "r", "/w", "activity", at(10, 2)), 0600);
    fs::rename(dir / "new.jsonl", file);
    EXPECT_EQ(ids(w.poll()), (std::vector<std::string>{"r"}));

    // Emptied, then written again while the watcher looks: a partial line waits for its end.
    fs::resize_file(file, 0);
    EXPECT_TRUE(w.poll().empty());
    const std::string line = event_line("claude", "p", "/w", "activity", at(10, 3));
    append_line(file, line.substr(0, 10));
    EXPECT_TRUE(w.poll().empty());
    append_line(file, line.substr(10));
    EXPECT_EQ(ids(w.poll()), (std::vector<std::string>{"p"}));

    // A pipe, a link to itself and a link to nothing under event-file names: skipped, no wait.
    ASSERT_EQ(::mkfifo((folder() / "claude-fifo.jsonl").c_str(), 0600), 0);
    fs::create_symlink(folder() / "loop.jsonl", folder() / "loop.jsonl");
    fs::create_symlink(dir / "nowhere", folder() / "dangling.jsonl");
    append_line(file, event_line("claude", "q", "/w", "activity", at(10, 4)));
    EXPECT_EQ(ids(w.poll()), (std::vector<std::string>{"q"}));
    EXPECT_EQ(w.offsets().count("claude-fifo.jsonl"), 0u);

    // Deleted while watched: its offset goes.
    fs::remove(file);
    EXPECT_TRUE(w.poll().empty());
    EXPECT_EQ(w.offsets().count("claude-a.jsonl"), 0u);
}

TEST_F(HostileInputTest, OffsetsBeyondTheFilesAreReadFromTheStart) {
    append_line(folder() / "claude-a.jsonl", event_line("claude", "a", "/w", "activity", at(10, 0)));
    for (const char* offsets : {R"({"claude-a.jsonl":18446744073709551615})", R"({"claude-a.jsonl":9223372036854775808})",
                                R"({"claude-a.jsonl":9223372036854775807})"}) {
        write_file(folder() / std::string(kOffsetsFile), offsets, 0600);
        EXPECT_EQ(ids(make().poll()), (std::vector<std::string>{"a"})) << offsets;
    }
}

}  // namespace
}  // namespace rure::agents::watcher
