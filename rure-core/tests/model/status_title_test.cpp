#include <gtest/gtest.h>

#include "model_test_util.hpp"
#include "rure/core/calc/status_title.hpp"

namespace rure::core::calc::status_title {
namespace {

using testing::at;
using testing::plus;

const UtcDateTime kNow = at(2024, 5, 1, 12);

std::string english(std::string_view key) {
    if (key == "menubar.project.unknown") return "Unknown project";
    if (key == "status.tooltip.idle") return "Rure \u00B7 Today %@ tracked";
    if (key == "status.tooltip.multi") return "Rure \u00B7 %lld timers \u00B7 %@";
    return std::string(key);
}

StatusTimer timer(std::optional<std::string> description, std::optional<std::string> project = std::nullopt,
                  std::optional<std::string> color = std::nullopt,
                  std::optional<UtcDateTime> start = plus(kNow, -(3600 + 5 * 60 + 59))) {
    return StatusTimer{std::move(description), std::move(project), std::move(color), start};
}

TEST(StatusTitle, Idle) {
    const auto s = build({}, 205, kNow, TrayLabelMode::taskAndTime, english);
    EXPECT_EQ(s.tooltip, "Rure \u00B7 Today 3:25 tracked");
    EXPECT_EQ(s.label, "");
    EXPECT_EQ(s.title, "");
    EXPECT_EQ(s.window_title, "Rure");
    EXPECT_TRUE(s.dot_colors.empty());
    EXPECT_EQ(s.hidden_timers, 0u);
    EXPECT_EQ(s.icon_state, TrayIconState::idle);
    EXPECT_EQ(build({}, -5, kNow, TrayLabelMode::off, english).tooltip, "Rure \u00B7 Today 0:00 tracked");
}

TEST(StatusTitle, OneTimerByMode) {
    const std::vector<StatusTimer> timers = {timer("  Write report  ", "Site", "#3b82f6")};
    struct Case {
        TrayLabelMode mode;
        const char* label;
    };
    for (const Case c : {Case{TrayLabelMode::taskAndTime, "Write report - 01:05"}, Case{TrayLabelMode::timeOnly, "01:05"},
                         Case{TrayLabelMode::off, ""}}) {
        const auto s = build(timers, 0, kNow, c.mode, english);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.title, "Write report - 01:05");
        EXPECT_EQ(s.window_title, "Rure \u00B7 Write report \u00B7 01:05");
        EXPECT_EQ(s.tooltip, "Rure \u00B7 Write report - 01:05");
        EXPECT_EQ(s.dot_colors, (std::vector<std::string>{"#3B82F6"}));
        EXPECT_EQ(s.icon_state, TrayIconState::running);
    }
}

TEST(StatusTitle, LabelsAndElapsed) {
    EXPECT_EQ(timer_label(timer(" \t", "Site"), english), "Site");
    EXPECT_EQ(timer_label(timer(" ", ""), english), "");
    EXPECT_EQ(timer_label(timer(std::nullopt), english), "Unknown project");
    EXPECT_EQ(elapsed_text(std::nullopt, kNow), "00:00");
    EXPECT_EQ(elapsed_text(plus(kNow, 10), kNow), "00:00");
    EXPECT_EQ(elapsed_text(plus(kNow, -123 * 3600), kNow), "123:00");
    EXPECT_EQ(elapsed_text(plus(kNow, -3599, -500'000'000), kNow), "00:59");  // cut, not rounded
    EXPECT_EQ(day_total_text(725), "12:05");

    const auto long_desc = build({timer("abcdefghijklmnopqrstuvw yzABCD")}, 0, kNow, TrayLabelMode::taskAndTime, english);
    EXPECT_EQ(long_desc.label, "abcdefghijklmnopqrstuvw\u2026 - 01:05");
    const auto spaced = build({timer("abcdefghijklmnopqrstuv  yzABCD")}, 0, kNow, TrayLabelMode::taskAndTime, english);
    EXPECT_EQ(spaced.label, "abcdefghijklmnopqrstuv\u2026 - 01:05");
}

// Descriptions written by agents carry line breaks; the tray label, its tooltip and the window
// title are one line each.
TEST(StatusTitle, ALabelIsOneLine) {
    struct Case {
        std::optional<std::string> description;
        std::optional<std::string> project;
        std::string label;
    };
    const Case cases[] = {
        {"Fix login\nand logout", std::nullopt, "Fix login and logout"},
        {"Fix login\r\n\r\n  - and logout\n", std::nullopt, "Fix login - and logout"},
        {"Tab\tand bell\x07here", std::nullopt, "Tab and bell here"},
        {"Next\u0085line\u2028and\u2029para", std::nullopt, "Next line and para"},
        {"Two  spaces stay", std::nullopt, "Two  spaces stay"},
        {std::nullopt, "Site\nredesign", "Site redesign"},
    };
    for (const Case& c : cases) {
        const StatusTimer t = timer(c.description, c.project);
        EXPECT_EQ(timer_label(t, english), c.label) << c.description.value_or(c.project.value_or(""));
        const auto s = build({t}, 0, kNow, TrayLabelMode::taskAndTime, english);
        EXPECT_EQ(s.title, c.label + " - 01:05");
        EXPECT_EQ(s.window_title, "Rure \u00B7 " + c.label + " \u00B7 01:05");
        EXPECT_EQ(s.tooltip.find('\n'), std::string::npos) << s.tooltip;
    }
}

TEST(StatusTitle, TooltipBudgetForLongLabels) {
    const std::string description(200, 'x');
    const auto s = build({timer(description)}, 0, kNow, TrayLabelMode::taskAndTime, english);
    // "Rure" + " · " + " - " + "01:05" take 15 units; the label gets 112 of the 127.
    EXPECT_EQ(s.tooltip, "Rure \u00B7 " + std::string(111, 'x') + "\u2026 - 01:05");
    EXPECT_EQ(s.window_title, "Rure \u00B7 " + description + " \u00B7 01:05");
}

// A task written right to left, or one holding an override it never closes, stands isolated from
// the product name and the time in the tray's label, tooltip and the window title, so the desktop
// cannot draw "01:05" as "50:10" or put the time before the task; the isolate's two marks come out
// of the tooltip's budget. A task of neither keeps its texts byte for byte.
TEST(StatusTitle, ATaskOfEitherDirectionKeepsTheTimeBesideItInPlace) {
    const std::string fsi = "\u2068", pdi = "\u2069";
    struct Case {
        const char* description;
        const char* shown;
    };
    for (const Case c : {Case{"\u05D3\u05D5\u05D7", "\u2068\u05D3\u05D5\u05D7\u2069"},
                         Case{"Site \u202E", "\u2068Site \u202E\u2069"},
                         Case{"\u0645\u0648\u0642\u0639 web", "\u2068\u0645\u0648\u0642\u0639 web\u2069"},
                         Case{"Write report", "Write report"}}) {
        SCOPED_TRACE(c.description);
        const auto s = build({timer(c.description)}, 0, kNow, TrayLabelMode::taskAndTime, english);
        EXPECT_EQ(s.label, std::string(c.shown) + " - 01:05");
        EXPECT_EQ(s.tooltip, "Rure \u00B7 " + std::string(c.shown) + " - 01:05");
        EXPECT_EQ(s.window_title, "Rure \u00B7 " + std::string(c.shown) + " \u00B7 01:05");
    }
    const std::string hebrew(200, 'x');
    const auto long_rtl = build({timer("\u05D0" + hebrew)}, 0, kNow, TrayLabelMode::taskAndTime, english);
    // 15 units of fixed text and the isolate's 2 leave the task 110 of the 127.
    EXPECT_EQ(long_rtl.tooltip, "Rure \u00B7 " + fsi + "\u05D0" + std::string(108, 'x') + "\u2026" + pdi + " - 01:05");
    EXPECT_EQ(long_rtl.label, fsi + "\u05D0" + std::string(22, 'x') + "\u2026" + pdi + " - 01:05");
}

// A translation longer than the tray allows is cut to 127 units in the tooltip, with no timer
// and with several; the window title of several timers keeps the whole text.
TEST(StatusTitle, LongTranslatedTooltipsAreCut) {
    const auto wordy = [](std::string_view key) -> std::string {
        if (key == "status.tooltip.idle") return std::string(200, 'i') + " %@";
        if (key == "status.tooltip.multi") return "%lld " + std::string(200, 'm') + " %@";
        return english(key);
    };
    const auto idle = build({}, 5, kNow, TrayLabelMode::taskAndTime, wordy);
    EXPECT_EQ(idle.tooltip, std::string(126, 'i') + "\u2026");

    const std::vector<StatusTimer> two = {timer("a"), timer("b")};
    const auto multi = build(two, 0, kNow, TrayLabelMode::taskAndTime, wordy);
    EXPECT_EQ(multi.tooltip, "2 " + std::string(124, 'm') + "\u2026");
    EXPECT_EQ(multi.window_title, "2 " + std::string(200, 'm') + " 01:05");
}

TEST(StatusTitle, SeveralTimers) {
    std::vector<StatusTimer> timers;
    const char* colors[] = {"#abc", "803B82F6", "blue", "12345", "#000000", "#111111"};
    for (int i = 0; i < 6; ++i) {
        timers.push_back(timer("t", std::nullopt, std::string(colors[i]), plus(kNow, -(i + 1) * 600)));
    }
    timers[2].color.reset();
    const auto s = build(timers, 0, kNow, TrayLabelMode::taskAndTime, english);
    EXPECT_EQ(s.icon_state, TrayIconState::multi);
    EXPECT_EQ(s.dot_colors, (std::vector<std::string>{"#AABBCC", "#3B82F680", "#E9B949", "#E9B949"}));
    EXPECT_EQ(s.hidden_timers, 2u);
    EXPECT_EQ(s.label, "01:00");
    EXPECT_EQ(s.title, "01:00");
    EXPECT_EQ(s.tooltip, "Rure \u00B7 6 timers \u00B7 01:00");
    EXPECT_EQ(s.window_title, s.tooltip);
    EXPECT_EQ(build(timers, 0, kNow, TrayLabelMode::off, english).label, "");
    EXPECT_EQ(build(timers, 0, kNow, TrayLabelMode::timeOnly, english).label, "01:00");

    std::vector<StatusTimer> no_starts = {timer("a", {}, {}, std::nullopt), timer("b", {}, {}, std::nullopt)};
    EXPECT_EQ(build(no_starts, 0, kNow, TrayLabelMode::taskAndTime, english).tooltip, "Rure \u00B7 2 timers \u00B7 ");
}

TEST(StatusTitle, Truncation) {
    EXPECT_EQ(truncate("abcdef", 4), "abc\u2026");
    EXPECT_EQ(truncate("ab cdef", 4), "ab\u2026");
    EXPECT_EQ(truncate("abc", 0), "\u2026");
    EXPECT_EQ(truncate("abc", 3), "abc");
    EXPECT_EQ(truncate("äöüß", 3), "äö\u2026");
    EXPECT_EQ(truncate_utf16("abc", 0), "");
    EXPECT_EQ(truncate_utf16("", 0), "");
    EXPECT_EQ(truncate_utf16("abc", 3), "abc");
    EXPECT_EQ(truncate_utf16("a😀b", 3), "a\u2026");    // the emoji needs 2 units, only 2 are left
    EXPECT_EQ(truncate_utf16("a😀b", 4), "a😀b");
    EXPECT_EQ(truncate_utf16("ab😀c", 4), "ab\u2026");
}

// A cut never falls inside what a reader sees as one character: a letter keeps its marks, and a
// flag or an emoji sequence (skin tone, joined emoji) is kept whole or left out.
TEST(StatusTitle, TruncationKeepsGraphemeClustersWhole) {
    struct Case {
        const char* text;
        std::size_t n;
        const char* chars;  // truncate(text, n)
        const char* units;  // truncate_utf16(text, n)
    };
    const Case cases[] = {
        // "Café" with the accent as a combining mark (U+0301): 5 characters, 5 units.
        {"Cafe\u0301 au lait", 5, "Caf\u2026", "Caf\u2026"},
        {"Cafe\u0301 au lait", 6, "Cafe\u0301\u2026", "Cafe\u0301\u2026"},
        // A thumbs-up with a skin tone: 2 characters, 4 units.
        {"\U0001F44D\U0001F3FD done", 2, "\u2026", "\u2026"},
        {"\U0001F44D\U0001F3FD done", 3, "\U0001F44D\U0001F3FD\u2026", "\u2026"},
        {"\U0001F44D\U0001F3FD done", 5, "\U0001F44D\U0001F3FD d\u2026", "\U0001F44D\U0001F3FD\u2026"},
        // Two flags, each two regional indicators: 4 characters, 8 units.
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2, "\u2026", "\u2026"},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 3, "\U0001F1E9\U0001F1EA\u2026", "\u2026"},
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 7, "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7",
         "\U0001F1E9\U0001F1EA\u2026"},
        // Woman technologist, joined with U+200D: 3 characters, 5 units.
        {"ab \U0001F469\u200D\U0001F4BB code", 5, "ab\u2026", "ab\u2026"},
        {"ab \U0001F469\u200D\U0001F4BB code", 7, "ab \U0001F469\u200D\U0001F4BB\u2026", "ab\u2026"},
        {"ab \U0001F469\u200D\U0001F4BB code", 9, "ab \U0001F469\u200D\U0001F4BB c\u2026", "ab \U0001F469\u200D\U0001F4BB\u2026"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(truncate(c.text, c.n), c.chars) << c.text << " to " << c.n << " characters";
        EXPECT_EQ(truncate_utf16(c.text, c.n), c.units) << c.text << " to " << c.n << " units";
    }
}

TEST(StatusTitle, HexColours) {
    struct Case {
        const char* text;
        std::optional<Rgba> expected;
    };
    const std::vector<Case> cases = {
        {"#abc", Rgba{0xAA, 0xBB, 0xCC, 0xFF}},  {"  #3b82f6 ", Rgba{0x3B, 0x82, 0xF6, 0xFF}},
        {"803B82F6", Rgba{0x3B, 0x82, 0xF6, 0x80}}, {"blue", std::nullopt},
        {"12345", std::nullopt},                 {"", std::nullopt},
        {"#", std::nullopt},                     {"#12 34 56", std::nullopt},
        {"(fff)", Rgba{0xFF, 0xFF, 0xFF, 0xFF}},  {"#ｆｆｆ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.expected) << c.text;
    EXPECT_EQ(color_text(Rgba{0x3B, 0x82, 0xF6, 0x80}), "#3B82F680");
    EXPECT_EQ(color_text(Rgba{0x3B, 0x82, 0xF6, 0xFE}), "#3B82F6FE");
    EXPECT_EQ(color_text(kDefaultDotColor), "#E9B949");
}

}  // namespace
}  // namespace rure::core::calc::status_title
