#include <rure/reports/fonts.hpp>

#include <chrono>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <rerud/base/log.hpp>
#include <sys/stat.h>

#include "test_support.hpp"

namespace {

using namespace rure::reports;
using fonts::FallbackScript;
using test_support::TempDir;

// Stub fontconfig tools on a private search path: each records its arguments (one per line,
// then a blank line) in <tool>.argv and prints <tool>.<last argument>.out when that exists.
class StubTools : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"fc-list", "fc-match"}) {
            const auto script = dir_ / tool;
            test_support::write_file(script,
                                "#!/bin/sh\n"
                                "log=\"$(dirname \"$0\")/$(basename \"$0\").argv\"\n"
                                "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
                                "echo >> \"$log\"\n"
                                "for last in \"$@\"; do :; done\n"
                                "out=\"$(dirname \"$0\")/$(basename \"$0\").$(printf '%s' \"$last\" | tr -c 'a-z0-9' _).out\"\n"
                                "[ -f \"$out\" ] && cat \"$out\"\n"
                                "exit 0\n");
            ::chmod(script.c_str(), 0755);
        }
    }
    // What `tool` prints when its last argument is `last`.
    void answer(const std::string& tool, const std::string& last, const std::string& output) {
        std::string key;
        for (char c : last) key += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c : '_';
        test_support::write_file(dir_ / (tool + "." + key + ".out"), output);
    }
    std::string argv_of(const std::string& tool) const {
        const auto path = dir_ / (tool + ".argv");
        return std::filesystem::exists(path) ? test_support::read_file(path) : std::string();
    }
    std::string font_file(const std::string& name, const std::string& bytes) const {
        test_support::write_file(dir_ / name, bytes);
        return (dir_ / name).string();
    }
    std::vector<text::FallbackFont> find(std::vector<FallbackScript> scripts) {
        fonts::ProcessRunner runner(fonts::ProcessLimits{}, dir_.path().string());
        return fonts::system_fallback_fonts(scripts, runner);
    }

    TempDir dir_;
};

TEST_F(StubTools, NoScriptsRunNoTool) {
    EXPECT_TRUE(find({}).empty());
    EXPECT_EQ(argv_of("fc-list"), "");
    EXPECT_EQ(argv_of("fc-match"), "");
}

TEST_F(StubTools, AsksFcListForTheCharsetAndFcMatchForTheRanking) {
    const std::string a = font_file("a.ttc", "AAAA"), b = font_file("b.otf", "BB");
    answer("fc-list", ":charset=3042 65e5", a + "|2\n" + b + "|0\n");
    answer("fc-match", "sans-serif:lang=ja", "/elsewhere/x.ttf|0\n" + b + "|0\n");
    rerud::base::log::set_level("debug");
    rerud::base::log::Capture capture;
    const auto found = find({FallbackScript::Japanese});
    rerud::base::log::set_level("info");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].index, 0u);
    EXPECT_EQ(std::string(found[0].data->begin(), found[0].data->end()), "BB");
    EXPECT_EQ(argv_of("fc-list"), "--format=%{file}|%{index}\\n\n:charset=3042 65e5\n\n");
    EXPECT_EQ(argv_of("fc-match"), "-s\n--format=%{file}|%{index}\\n\nsans-serif:lang=ja\n\n");
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "debug rure_app::services::reports: PDF fallback font " + b + " #0");
}

TEST_F(StubTools, PicksTheOnlyOrSmallestCoveringFontAndParsesTheIndex) {
    const std::string a = font_file("a.ttf", "A"), b = font_file("b.ttf", "B");
    answer("fc-list", ":charset=5d0", b + "|1\n" + a + "| 7 \n");  // Hebrew: no fc-match answer
    answer("fc-list", ":charset=627", a + "|x\n");                  // Arabic: one line, bad index
    answer("fc-list", ":charset=e01", "no separator\n");            // Thai: unusable line
    // Devanagari: no installed font covers it, fc-list prints nothing.
    const auto found = find({FallbackScript::Thai, FallbackScript::Hebrew, FallbackScript::Arabic, FallbackScript::Devanagari});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].index, 0u);  // Arabic comes before Hebrew
    EXPECT_EQ(found[1].index, 7u);  // the smaller line, "a.ttf| 7 "
    EXPECT_EQ(std::string(found[1].data->begin(), found[1].data->end()), "A");
}

// The fonts come in one fixed order of scripts, whatever order the scripts are asked in: a
// Japanese font precedes a Chinese one in the chains, so it sets the Han characters both have.
TEST_F(StubTools, FontsComeInTheFixedOrderOfScripts) {
    const FallbackScript order[] = {
        FallbackScript::Japanese, FallbackScript::SimplifiedChinese, FallbackScript::TraditionalChinese,
        FallbackScript::Korean,   FallbackScript::Emoji,             FallbackScript::Arabic,
        FallbackScript::Hebrew,   FallbackScript::Thai,              FallbackScript::Devanagari,
    };
    std::map<std::string, std::string> covering;  // charset to the fc-list lines
    for (std::size_t i = 0; i < std::size(order); ++i) {
        const fonts::ScriptQuery query = fonts::script_query(order[i]);
        const std::string line = font_file("f" + std::to_string(i) + ".ttf", std::to_string(i)) + "|0\n";
        covering[":charset=" + std::string(query.charset)] += line;
        answer("fc-match", std::string(query.pattern), line);
    }
    for (const auto& [charset, lines] : covering) answer("fc-list", charset, lines);
    const auto found = find(std::vector<FallbackScript>(std::rbegin(order), std::rend(order)));
    std::vector<std::string> contents;
    for (const text::FallbackFont& font : found) contents.emplace_back(font.data->begin(), font.data->end());
    EXPECT_EQ(contents, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST_F(StubTools, TheSameFileAndFaceIsReadOnceAndUnreadableFilesAreSkipped) {
    const std::string cjk = font_file("cjk.ttc", "CJK");
    answer("fc-list", ":charset=4e00 4e2d", cjk + "|3\n");
    answer("fc-list", ":charset=ac00", dir_.path().string() + "/missing.ttf|0\n");
    rerud::base::log::set_level("debug");
    rerud::base::log::Capture capture;
    const auto found = find({FallbackScript::SimplifiedChinese, FallbackScript::TraditionalChinese, FallbackScript::Korean});
    rerud::base::log::set_level("info");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].index, 3u);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "debug rure_app::services::reports: PDF fallback font " + dir_.path().string() +
                            "/missing.ttf not readable: No such file or directory");
}

TEST(CommandLines, RunsWithoutAShellAndKeepsNonEmptyLines) {
    const std::string args[] = {"-c", "printf 'a\\r\\n\\nb %s\\n\\377\\n' \"$1\"", "--", "x;y $(z)"};
    const auto lines = fonts::command_lines("sh", args);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (std::vector<std::string>{"a", "b x;y $(z)", "\uFFFD"}));
}

TEST(CommandLines, FailuresMissingProgramsAndHungToolsGiveNothing) {
    const std::string fail[] = {"-c", "echo out; exit 3"};
    EXPECT_FALSE(fonts::command_lines("sh", fail).has_value());
    EXPECT_FALSE(fonts::command_lines("rure-no-such-tool", {}).has_value());
    EXPECT_FALSE(fonts::command_lines("fc-list", {}, {}, std::string("/nonexistent")).has_value());

    // A tool that hangs (with a child holding its output open) is killed when the limit passes.
    const std::string hang[] = {"-c", "echo early; sleep 30 & sleep 30"};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(fonts::command_lines("sh", hang, fonts::ProcessLimits{std::chrono::milliseconds(300)}).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(CommandLines, OutputBeyondTheCapIsDroppedWithTheCutLine) {
    const std::string args[] = {"-c", "for i in 1 2 3 4 5 6 7 8 9; do echo line$i; done"};
    const auto lines = fonts::command_lines("sh", args, fonts::ProcessLimits{std::chrono::seconds(10), 20});
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, (std::vector<std::string>{"line1", "line2", "line3"}));  // 18 bytes, "li" cut
}

TEST(SystemFonts, FontconfigFindsAnInstalledCjkFont) {
    if (!test_support::have_program("fc-list") || !test_support::have_program("fc-match")) GTEST_SKIP() << "fontconfig tools are not installed";
    fonts::ProcessRunner runner;
    const FallbackScript scripts[] = {FallbackScript::Japanese};
    const auto found = fonts::system_fallback_fonts(scripts, runner);
    if (found.empty()) GTEST_SKIP() << "no installed font covers Japanese (install fonts-noto-cjk)";
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GT(found[0].data->size(), 1000u);
}

}  // namespace
