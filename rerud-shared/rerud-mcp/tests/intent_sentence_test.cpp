#include <gtest/gtest.h>

#include <rerud/ai/cli.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/suite_intent.hpp>

#include "suite_fixture.hpp"
#include "zone_oracle.hpp"

namespace rerud::mcp::suite_intent {
namespace {

using rerud::graph::SuiteApp;

class SentenceTest : public testing::SuiteFixture {
protected:
    // A fake "claude" that records its arguments and input and answers with answer.json.
    rerud::ai::ClaudeCliBackend fake_claude(const std::string& exit_code = "0") {
        const std::filesystem::path program = dir / "tools" / "claude";
        testing::write_file(program,
                            "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (dir / "argv").string() + "'\ncat > '" +
                                (dir / "stdin").string() + "'\ncat '" + (dir / "answer.json").string() +
                                "'\nexit " + exit_code + "\n",
                            0755);
        return rerud::ai::ClaudeCliBackend(program.string(), "haiku",
                                           std::make_shared<const rerud::ai::cli::ProcessRunner>(
                                               rerud::ai::cli::ProcessRunner::claude()));
    }
};

TEST_F(SentenceTest, ASentenceIsResolvedInTheUsersZone) {
    register_action(SuiteApp::rure, "rure.addTimeEntry",
                    R"({"properties":{"start":{"type":"string","format":"date-time"},)"
                    R"("end":{"type":"string","format":"date-time"}},"required":["start","end"]})",
                    R"({"safe":true})", "Add time entry");
    testing::write_file(dir / "answer.json",
                        R"({"candidates":[{"actionId":"rure.addTimeEntry","params":{"start":"gestern 14:00"},)"
                        R"("assumed":[],"durationMinutes":90}]})");
    const auto zone = testing::zoneinfo_zone("America/New_York");
    // 2026-03-12 14:00 in New York.
    const std::int64_t now = suite_time::days_from_civil(2026, 3, 12) * 86400 + 18 * 3600;
    std::string sentence;
    while (rerud::graph::text::code_point_count(sentence) < 600) sentence += "x";

    auto resolved = resolve_sentence(container, sentence, SuiteApp::rure, "en", now, zone, fake_claude());
    ASSERT_TRUE(resolved) << resolved.error().text;
    ASSERT_EQ(resolved->size(), 1u);
    const auto& intent = (*resolved)[0];
    EXPECT_EQ(intent.id, "rure.addTimeEntry:0");
    const auto oracle = testing::zoneinfo_readings("America/New_York", {"2026-03-11T14:00:00"});
    ASSERT_EQ(oracle.size(), 1u);
    const auto start = suite_time::parse_rfc3339(intent.params["start"].get<std::string>());
    ASSERT_TRUE(start);
    EXPECT_EQ(fmt::format("{} {}", start->utc, start->offset), oracle[0]);
    EXPECT_EQ(intent.params["start"], "2026-03-11T14:00:00-04:00");
    EXPECT_EQ(intent.params["end"], "2026-03-11T15:30:00-04:00");

    const std::string argv = testing::read_file(dir / "argv");
    EXPECT_NE(argv.find("(time zone America/New_York, now 14:00)"), std::string::npos);
    const std::string input = testing::read_file(dir / "stdin");
    EXPECT_NE(input.find("<sentence>\"" + std::string(kMaxSentenceChars, 'x') + "\"</sentence>"), std::string::npos);
}

TEST_F(SentenceTest, AFailingToolIsReportedAndLogged) {
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"safe":true})", "Stop timer");
    testing::write_file(dir / "answer.json", "");
    rerud::base::log::Capture capture;
    auto resolved = resolve_sentence(container, "two hours yesterday", SuiteApp::rure, "en", 0,
                                     suite_time::SuiteZone::central_european(), fake_claude("3"));
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().kind, SentenceError::Kind::Tool);
    bool logged = false;
    for (const auto& line : capture.lines()) {
        logged = logged || line.find("palette sentence not resolved: " + resolved.error().text) != std::string::npos;
    }
    EXPECT_TRUE(logged);

    // An answer without candidates resolves to nothing.
    testing::write_file(dir / "answer.json", R"({"candidates":[]})");
    auto nothing = resolve_sentence(container, "hello", SuiteApp::rure, "en", 0,
                                    suite_time::SuiteZone::central_european(), fake_claude());
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST_F(SentenceTest, NothingToOfferOrNothingSaidStartsNoTool) {
    testing::write_file(dir / "answer.json", R"({"candidates":[]})");
    const auto zone = suite_time::SuiteZone::central_european();
    // No action registered yet.
    auto none = resolve_sentence(container, "two hours yesterday", SuiteApp::rure, "en", 0, zone, fake_claude());
    ASSERT_TRUE(none) << none.error().text;
    EXPECT_TRUE(none->empty());
    register_action(SuiteApp::rure, "rure.stopTimer", "{}", R"({"safe":true})", "Stop timer");
    // Blank within the first 500 characters: what follows them never reaches the tool.
    for (const std::string& sentence : {std::string(" \t\u00a0\u3000\n"), std::string(kMaxSentenceChars, ' ') + "stop"}) {
        auto blank = resolve_sentence(container, sentence, SuiteApp::rure, "en", 0, zone, fake_claude());
        ASSERT_TRUE(blank) << blank.error().text;
        EXPECT_TRUE(blank->empty());
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "argv"));
    auto said = resolve_sentence(container, "stop", SuiteApp::rure, "en", 0, zone, fake_claude());
    ASSERT_TRUE(said) << said.error().text;
    EXPECT_TRUE(std::filesystem::exists(dir / "argv"));
}

}  // namespace
}  // namespace rerud::mcp::suite_intent
