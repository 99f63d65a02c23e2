#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include <rerud/graph/text.hpp>
#include <rerud/mcp/statusline.hpp>
#include <rure/agents/live_status.hpp>

#include "agents_test_support.hpp"

namespace rure::agents::coordinator {
namespace {

using namespace testing;

AISessionLiveStatus live(std::string session = "s1") {
    AISessionLiveStatus s;
    s.active_minutes = 4;
    s.entry_id = "e1";
    s.project = "Shop";
    s.session_id = std::move(session);
    s.started_at = at(10, 0);
    s.updated_at = at(10, 20);
    return s;
}

TEST(LiveStatusTest, TheJsonFormKeepsKeyOrderAndLeavesAbsentFieldsOut) {
    AISessionLiveStatus s = live();
    EXPECT_EQ(s.to_json(),
              R"({"activeMinutes":4,"entryId":"e1","project":"Shop","sessionId":"s1","startedAt":"2025-03-04T10:00:00Z","updatedAt":"2025-03-04T10:20:00Z"})");
    s.last_activity_at = at(10, 19, 59, 120'000'000);
    s.tool = AgentTool::claude;
    EXPECT_EQ(s.to_json(),
              R"({"activeMinutes":4,"entryId":"e1","lastActivityAt":"2025-03-04T10:19:59.120Z","project":"Shop",)"
              R"("sessionId":"s1","startedAt":"2025-03-04T10:00:00Z","tool":"claude","updatedAt":"2025-03-04T10:20:00Z"})");
    s.shared_release_at = at(10, 5, 0, 120'000);
    s.active_minutes = -2;
    EXPECT_NE(s.to_json().find(R"("sharedReleaseAt":"2025-03-04T10:05:00.000120Z")"), std::string::npos);
    EXPECT_EQ(AISessionLiveStatus::from_json(s.to_json()), s);
}

TEST(LiveStatusTest, ReadingIsStrictAboutKeysAndTypes) {
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {R"({"updatedAt":"2025-03-04T11:20:00+01:00","startedAt":"2025-03-04 10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0,"x":[1],"sharedReleaseAt":null,"tool":null})",
         true},
        {R"([3,"e",null,"p","s",null,"2025-03-04T10:00:00Z","codex","2025-03-04T10:00:00Z"])", true},
        {R"({"updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","entryId":"e","activeMinutes":0})",
         false},
        {R"({"tool":"codex","tool":"codex","updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0})",
         false},
        {R"({"tool":"gemini","updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0})",
         false},
        {R"({"updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":1.0})",
         false},
        {R"({"updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":9223372036854775808})",
         false},
        {"\xEF\xBB\xBF" R"({"updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0})",
         false},
        {R"({"updatedAt":"2025-03-04T10:00:00Z","startedAt":null,"sessionId":"s","project":"","entryId":"e","activeMinutes":0})",
         false},
        {R"({"updatedAt":null,"startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0})",
         false},
        {R"({"updatedAt":"yesterday","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0})",
         false},
        {R"({"updatedAt":"2025-03-04T10:00:00Z","startedAt":"2025-03-04T10:00:00Z","sessionId":"s","project":"","entryId":"e","activeMinutes":0})" +
             std::string("\0x", 2),
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(AISessionLiveStatus::from_json(c.text).has_value(), c.accepted) << c.text;
    EXPECT_EQ(AISessionLiveStatus::from_json(cases[0].text)->updated_at, at(10, 20));
}

TEST(LiveStatusTest, FilesArePrivateAndNamedByTheSessionId) {
    TempDir dir;
    const fs::path folder = dir / "ai-sessions/_live";
    ASSERT_TRUE(write_status_file(folder, live("s 1")));
    EXPECT_EQ(mode_of(dir / "ai-sessions"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder / "s 1.json"), 0600u);
    EXPECT_EQ(read_file(folder / "s 1.json"), live("s 1").to_json());

    for (const char* unsafe : {"../x", ".", "..", ""}) {
        auto refused = write_status_file(folder, live(unsafe));
        ASSERT_FALSE(refused) << unsafe;
        EXPECT_EQ(refused.error().to_string(), std::string("unsafe session id for a file name: ") + unsafe);
    }
    EXPECT_FALSE(fs::exists(dir / "ai-sessions/x.json"));

    remove_status_file(folder, "s 1");
    remove_status_file(folder, "missing");
    remove_status_file(std::nullopt, "s 1");
    remove_status_file(folder, "../_live/x");
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(LiveStatusTest, ALongSessionIdGetsABoundedNameThatIsReadBackAndRemoved) {
    const std::string fits(212, 'a');
    const std::string shared_start = std::string(128, 'b');
    const struct {
        std::string id;
        bool plain;  // what the status line reads
    } cases[] = {
        {std::string(213, 'a'), true},
        {std::string(4000, 'x'), true},
        {shared_start + "-1" + std::string(200, 'c'), true},
        {shared_start + "-2" + std::string(200, 'c'), true},
        {"s" + [] {
             std::string accents;
             for (int i = 0; i < 150; ++i) accents += "\xC3\xA9";
             return accents;
         }(),
         false},
        {std::string(127, 'd') + "\xC3\xA9" + std::string(200, 'd'), false},
    };
    TempDir dir;
    const fs::path folder = dir / "ai-sessions/_live";
    ASSERT_TRUE(write_status_file(folder, live(fits)));
    EXPECT_TRUE(fs::exists(folder / (fits + ".json")));

    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::from_time_t(at(10, 21).unix_seconds()));
    for (const auto& c : cases) {
        ASSERT_TRUE(write_status_file(folder, live(c.id))) << c.id.size();
        if (c.plain) {
            EXPECT_EQ(rerud::mcp::statusline::read_live_segment(c.id, folder, now), "\u23F1 4m \u00B7 Shop");
        }
    }
    std::vector<std::string> names;
    for (const auto& file : fs::directory_iterator(folder)) {
        names.push_back(file.path().filename().string());
        // "." name "." 32 hex digits ".tmp" is the atomic write's temporary name: it must fit too.
        EXPECT_LE(names.back().size() + 38, 255u) << names.back();
        EXPECT_TRUE(rerud::graph::text::is_valid_utf8(names.back())) << names.back();
    }
    EXPECT_EQ(names.size(), std::size(cases) + 1);

    const auto records = read_status_folder(folder);
    ASSERT_EQ(records.size(), std::size(cases) + 1);
    for (const auto& c : cases) {
        EXPECT_EQ(std::count_if(records.begin(), records.end(), [&](const auto& r) { return r == live(c.id); }), 1)
            << c.id.size();
        remove_status_file(folder, c.id);
    }
    remove_status_file(folder, fits);
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(LiveStatusTest, AFolderIsReadBackSortedBySessionIdSkippingWhatDoesNotParse) {
    TempDir dir;
    auto a = live("a");
    auto e = live("e");
    e.tool = AgentTool::antigravity;
    write_file(dir / "1.json", e.to_json(), 0600);
    write_file(dir / "2.json", a.to_json(), 0600);
    write_file(dir / "b.json", R"({"activeMinutes":0,"entryId":"e","sessionId":"b","startedAt":"2025-03-04T10:00:00Z","updatedAt":"2025-03-04T10:00:00Z"})", 0600);
    write_file(dir / "c.json", R"({"activeMinutes":0,"entryId":"e","project":"","sessionId":"c","startedAt":"2025-03-04T10:00:00Z","tool":"vim","updatedAt":"2025-03-04T10:00:00Z"})", 0600);
    write_file(dir / "d.txt", live("d").to_json(), 0600);
    write_file(dir / ".json", live("dot").to_json(), 0600);
    write_file(dir / "f.JSON", live("upper").to_json(), 0600);
    // A file of more than a mebibyte is not read, however well its record parses.
    write_file(dir / "h.json", live("padded").to_json() + std::string(std::size_t{1} << 20, ' '), 0600);
    // A FIFO under a status file's name is passed over, not waited on until someone writes to it.
    const auto records =
        read_past_fifo(dir / "g.json", live("fifo").to_json(), [&] { return read_status_folder(dir.path()); });
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], a);
    EXPECT_EQ(records[1], e);
    EXPECT_TRUE(read_status_folder(dir / "missing").empty());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

}  // namespace
}  // namespace rure::agents::coordinator
