// Event file names and shell quoting: the two rules that keep outside text from becoming a
// path or a command.
#include <gtest/gtest.h>

#include <rerud/ai/agent_tool.hpp>
#include <rerud/ai/shell.hpp>

namespace rerud::ai {
namespace {

TEST(AgentToolTest, NamesAreTheLowerCaseWordsInOrder) {
    EXPECT_EQ(agent_tool_name(AgentTool::claude), "claude");
    EXPECT_EQ(agent_tool_name(AgentTool::codex), "codex");
    EXPECT_EQ(agent_tool_name(AgentTool::antigravity), "antigravity");
    EXPECT_EQ(agent_tool_from_name("codex"), AgentTool::codex);
    for (const char* other : {"Claude", "gemini", "copilot", ""}) EXPECT_FALSE(agent_tool_from_name(other)) << other;
}

TEST(EventFileNameTest, EverythingButSafeCharactersBecomesAnUnderscoreAndPartsStopAt128) {
    const struct {
        std::string tool, session, file;
    } cases[] = {
        {"claude", "abc", "claude-abc.jsonl"},
        {"claude", "../x", "claude-.._x.jsonl"},
        {"claude", "a/b c", "claude-a_b_c.jsonl"},
        {"claude", "s\xC3\xBC\xF0\x9F\x98\x80", "claude-s__.jsonl"},
        {"co dex", "x\\y", "co_dex-x_y.jsonl"},
        {"claude", std::string(300, 'a'), "claude-" + std::string(128, 'a') + ".jsonl"},
        {"claude", std::string(200, '/'), "claude-" + std::string(128, '_') + ".jsonl"},
    };
    for (const auto& c : cases) EXPECT_EQ(event_file_name(c.tool, c.session), c.file) << c.session;
}

TEST(ShellQuoteTest, SafeTextsStayAndOthersAreSingleQuoted) {
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"/home/ann/.claude/rure-agent-hook.sh", "/home/ann/.claude/rure-agent-hook.sh"},
        {"a%+,-./:=@_Z9", "a%+,-./:=@_Z9"},
        {"/home/ann/My Tools/x.sh", "'/home/ann/My Tools/x.sh'"},
        {"it's", "'it'\\''s'"},
        {"$(touch x)", "'$(touch x)'"},
        {"", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
    EXPECT_EQ(shell_single_quote("plain"), "'plain'");
}

}  // namespace
}  // namespace rerud::ai
