#include <gtest/gtest.h>

#include <rure/agents/event.hpp>

#include "agents_test_support.hpp"

namespace rure::agents {
namespace {

using testing::at;

constexpr std::string_view kBase =
    R"({"tool": "claude", "sessionId": "s1", "cwd": "/tmp/p", "kind": "start", "timestamp": "2025-03-04T10:15:00Z"})";

TEST(AgentSessionEventTest, TheFiveRequiredKeysMakeAnEvent) {
    const auto e = AgentSessionEvent::from_line(kBase);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tool, AgentTool::claude);
    EXPECT_EQ(e->session_id, "s1");
    EXPECT_EQ(e->cwd, "/tmp/p");
    EXPECT_EQ(e->project, std::nullopt);
    EXPECT_EQ(e->transcript_path, std::nullopt);
    EXPECT_EQ(e->kind, AgentEventKind::start);
    EXPECT_EQ(e->timestamp, at(10, 15));
}

TEST(AgentSessionEventTest, LinesAreAcceptedOrRejectedAsAWhole) {
    const struct {
        std::string line;
        bool accepted;
    } cases[] = {
        {R"({"model":{"x":[1]},"timestamp":"2025-03-04T10:15:00Z","kind":"start","cwd":"/tmp/p","project":null,"sessionId":"s1","tool":"claude","model":2})",
         true},
        {std::string(kBase) + "\r", true},
        {R"(["codex","s","/w","Acme",null,"end","2025-03-04T10:15:00Z"])", true},
        {R"({"tool":"claude","sessionId":"s1","cwd":"/tmp/p","kind":"start","kind":"end","timestamp":"2025-03-04T10:15:00Z"})",
         false},
        {R"({"tool":"gemini","sessionId":"s1","cwd":"/p","kind":"start","timestamp":"2025-03-04T10:15:00Z"})", false},
        {R"({"tool":"Claude","sessionId":"s1","cwd":"/p","kind":"start","timestamp":"2025-03-04T10:15:00Z"})", false},
        {R"({"tool":"copilot","sessionId":"s1","cwd":"/p","kind":"start","timestamp":"2025-03-04T10:15:00Z"})", false},
        {R"({"tool":"claude","sessionId":"s1","cwd":"/p","kind":"stop","timestamp":"2025-03-04T10:15:00Z"})", false},
        {R"({"tool":"claude","sessionId":7,"cwd":"/p","kind":"start","timestamp":"2025-03-04T10:15:00Z"})", false},
        {R"({"tool":"claude","sessionId":"s1","cwd":"/p","project":1,"kind":"start","timestamp":"2025-03-04T10:15:00Z"})",
         false},
        {R"({"tool":"claude","sessionId":"s1","kind":"start","timestamp":"2025-03-04T10:15:00Z"})", false},
        {R"({"tool":"claude","sessionId":"s1","cwd":"/p","kind":"start","timestamp":"2025-03-04 10:15"})", false},
        {R"({"tool":"claude","sessionId":"s1","cwd":"/p","kind":"start","timestamp":"2025-03-04T10:15:00"})", false},
        {R"(["codex","s","/w","Acme",null,"end"])", false},
        {std::string(kBase) + " x", false},
        // The JSON reader stops at a NUL byte; what follows it is still part of the line.
        {std::string(kBase) + '\0', false},
        {std::string(kBase) + std::string("\0{\"x\":1}", 8), false},
        {R"(["codex","s","/w","Acme",null,"end","2025-03-04T10:15:00Z"])" + std::string("\0]", 2), false},
        {"\xEF\xBB\xBF" + std::string(kBase), false},
        {"   ", false},
        {"", false},
        {std::string(200, '[') + std::string(200, ']'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentSessionEvent::from_line(c.line).has_value(), c.accepted) << c.line;
}

TEST(AgentSessionEventTest, EveryFieldRefusesValuesOfAnotherKind) {
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"tool", R"("claude")"},       {"sessionId", R"("s1")"}, {"cwd", R"("/p")"},
        {"project", R"("Shop")"},      {"transcriptPath", R"("/t.jsonl")"},
        {"kind", R"("start")"},        {"timestamp", R"("2025-03-04T10:15:00Z")"},
    };
    const auto line_with = [&](const std::string& key, const std::string& value) {
        std::string line = "{";
        for (const auto& [k, v] : fields) {
            if (line.size() > 1) line += ",";
            line += "\"" + k + "\":" + (k == key ? value : v);
        }
        return line + "}";
    };
    ASSERT_TRUE(AgentSessionEvent::from_line(line_with("", "")));
    for (const auto& [key, good] : fields) {
        for (const char* wrong : {"1", "-1.5", "true", "[]", R"(["claude"])", "{}", R"({"x":"y"})", R"("")"}) {
            // An empty text is a text: accepted where any text is.
            const bool any_text = std::string_view(wrong) == R"("")" && key != "tool" && key != "kind" && key != "timestamp";
            EXPECT_EQ(AgentSessionEvent::from_line(line_with(key, wrong)).has_value(), any_text) << key << " " << wrong;
        }
        const bool optional = key == "project" || key == "transcriptPath";
        EXPECT_EQ(AgentSessionEvent::from_line(line_with(key, "null")).has_value(), optional) << key;
    }
}

TEST(AgentSessionEventTest, OffsetsAreAppliedAndTheSpaceSeparatorAccepted) {
    const auto e = AgentSessionEvent::from_line(
        R"({"tool":"codex","sessionId":"s","cwd":"/w","kind":"end","timestamp":"2025-03-04 10:15:00.5+01:00","transcriptPath":"/t.jsonl"})");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->timestamp, at(9, 15, 0, 500'000'000));
    EXPECT_EQ(e->transcript_path, std::optional<std::string>("/t.jsonl"));
    EXPECT_EQ(event_kind_name(e->kind), "end");
}

}  // namespace
}  // namespace rure::agents
