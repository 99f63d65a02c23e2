#include <rure/core/ids.hpp>
#include <rure/core/text.hpp>
#include <rure/core/webhook_event.hpp>

#include <unicode/uchar.h>

#include <ios>

#include <gtest/gtest.h>

namespace {

using namespace rure::core;

TEST(Text, TrimUnicodeWhiteSpace) {
    EXPECT_EQ(text::trim("  a b \n"), "a b");
    EXPECT_EQ(text::trim("\u00A0\u2003x\u3000\u0085"), "x");
    EXPECT_EQ(text::trim("\u200Bx"), "\u200Bx");  // zero-width space is not white space
    EXPECT_EQ(text::trim(" \t\r\n"), "");
    EXPECT_EQ(text::trim(""), "");
    EXPECT_EQ(text::trim(" \xff "), "\xff");  // invalid bytes are kept
    EXPECT_TRUE(text::contains_white_space("a\u2028b"));
    EXPECT_FALSE(text::contains_white_space("a\u200Bb"));
}

// The white space the trims remove is written out as a list; it must be the Unicode White_Space
// property of the ICU the rest of the text handling uses, for every code point.
TEST(Text, OneLineTurnsLineBreaksAndControlsIntoASpace) {
    struct Case {
        std::string text;
        std::string line;
    };
    const Case cases[] = {
        {"a\nb", "a b"},
        {"a \r\n\r\n b", "a b"},  // a break with the blanks around it is one space
        {"a\tb\x1B[0mc\x7F", "a b [0mc "},
        {"a\u0085b\u2028c\u2029d\u0090e", "a b c d e"},
        {"a  b\u00A0\u00A0c", "a  b\u00A0\u00A0c"},  // blanks without a break stay as written
        {"bad\xFF\nbyte", "bad\xFF byte"},           // an invalid byte is kept
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(text::one_line(c.text), c.line) << c.text;
}

TEST(Text, WhiteSpaceIsTheUnicodeProperty) {
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(text::is_white_space(static_cast<char32_t>(c)), u_isUWhiteSpace(c) != 0) << std::hex << c;
    }
    EXPECT_FALSE(text::is_white_space(0x110000));
}

TEST(Text, FullLowerCase) {
    EXPECT_EQ(text::to_lower("ACME"), "acme");
    EXPECT_EQ(text::to_lower("ÄRA"), "ära");
    EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδος");        // final sigma
    EXPECT_EQ(text::to_lower("ΣΑΣ ΟΔΟΣ."), "σας οδος.");
    EXPECT_EQ(text::to_lower("İ"), "i\u0307");       // full mapping grows the text
    EXPECT_EQ(text::to_lower("STRASSE"), "strasse");
    EXPECT_EQ(text::to_upper("straße"), "STRASSE");
    EXPECT_EQ(text::to_lower("a\xff" "B"), "a\xff" "b");  // invalid bytes carried over
}

TEST(Text, Utf8Helpers) {
    EXPECT_TRUE(text::is_valid_utf8("ä€😀"));
    EXPECT_FALSE(text::is_valid_utf8("\xC3\x28"));
    EXPECT_FALSE(text::is_valid_utf8("\xED\xA0\x80"));  // encoded surrogate
    EXPECT_FALSE(text::is_valid_utf8("\xC0\xAF"));      // overlong
    EXPECT_EQ(text::to_valid_utf8("ä€😀"), "ä€😀");
    EXPECT_EQ(text::to_valid_utf8("M\xFCller"), "M\uFFFDller");              // Latin-1 byte
    EXPECT_EQ(text::to_valid_utf8("a\xED\xA0\x80"), "a\uFFFD\uFFFD\uFFFD");  // each byte of a surrogate
    EXPECT_EQ(text::to_valid_utf8("end\xE2\x82"), "end\uFFFD\uFFFD");         // cut-off sequence
    EXPECT_EQ(text::char_count("ä€😀a"), 4u);
    EXPECT_EQ(text::prefix_chars("ä€😀a", 2), "ä€");
    EXPECT_EQ(text::prefix_chars("ab", 5), "ab");
    EXPECT_TRUE(text::is_space_separator(U'\u00A0'));
    EXPECT_FALSE(text::is_space_separator(U'\n'));
}

TEST(Text, GraphemeClustersEndWhereAReaderSeesACharacterEnd) {
    using Ends = std::vector<std::size_t>;
    EXPECT_EQ(text::grapheme_ends(""), Ends{});
    EXPECT_EQ(text::grapheme_ends("ab"), (Ends{1, 2}));
    EXPECT_EQ(text::grapheme_ends("e\u0301x"), (Ends{3, 4}));                                 // letter and its mark
    EXPECT_EQ(text::grapheme_ends("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), (Ends{8, 16}));  // two flags
    EXPECT_EQ(text::grapheme_ends("\U0001F469\u200D\U0001F4BB!"), (Ends{11, 12}));             // joined emoji
    EXPECT_EQ(text::grapheme_ends("\u1100\u1161\u11A8"), (Ends{9}));                            // jamo syllable
    EXPECT_EQ(text::grapheme_ends("\r\na"), (Ends{2, 3}));
}

TEST(Text, CanonicalDecompositionAndMarks) {
    EXPECT_EQ(text::nfd("Café"), "Cafe\u0301");
    EXPECT_EQ(text::nfd("Müller"), "Mu\u0308ller");
    EXPECT_EQ(text::nfd("Ærø"), "Ærø");  // no canonical decomposition
    EXPECT_EQ(text::nfd("plain"), "plain");
    EXPECT_EQ(text::nfd("a\xff"), "a\uFFFD");
    EXPECT_TRUE(text::is_mark(U'\u0301'));
    EXPECT_TRUE(text::is_mark(U'\u093E'));  // Devanagari vowel sign (Mc)
    EXPECT_TRUE(text::is_mark(U'\u20DD'));  // enclosing circle (Me)
    EXPECT_FALSE(text::is_mark(U'e'));
    EXPECT_FALSE(text::is_mark(U'\u200D'));
    std::string out;
    for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}}) text::append_utf8(out, c);
    EXPECT_EQ(out, "aé€😀\uFFFD");
}

TEST(Text, ANameOfRightToLeftLettersOrDirectionMarksIsIsolated) {
    struct Case {
        const char* name;
        const char* isolated;
    };
    for (const Case c : {Case{"Acme", "Acme"}, Case{"", ""}, Case{"caf\u00E9 \u00B7 1:30", "caf\u00E9 \u00B7 1:30"},
                         Case{"\xFF\xFE", "\xFF\xFE"},
                         Case{"\u05D0\u05EA\u05E8", "\u2068\u05D0\u05EA\u05E8\u2069"},
                         Case{"\u0634\u0631\u0643\u0629", "\u2068\u0634\u0631\u0643\u0629\u2069"},
                         Case{"ACME\u202E", "\u2068ACME\u202E\u2069"}, Case{"a\u200Fb", "\u2068a\u200Fb\u2069"},
                         Case{"\u2067x", "\u2068\u2067x\u2069"}, Case{"\xF0\x9E\xA4\x80", "\u2068\xF0\x9E\xA4\x80\u2069"}}) {
        EXPECT_EQ(text::isolated_name(c.name), c.isolated) << c.name;
    }
}

TEST(InternalId, AsciiCaseOnlyExactLength) {
    EXPECT_TRUE(is_internal_id("RURE-INTERNAL"));
    EXPECT_TRUE(is_internal_id("rure-internal"));
    EXPECT_TRUE(is_internal_id("Rure-Internal"));
    EXPECT_FALSE(is_internal_id(" RURE-INTERNAL"));
    EXPECT_FALSE(is_internal_id("RURE-INTERNAL "));
    EXPECT_FALSE(is_internal_id("RURE-INTERNAL-GENERAL"));
    EXPECT_FALSE(is_internal_id(""));
}

TEST(WebhookEventTest, NamesCodesAndParsing) {
    const char* names[] = {"time_entry_created", "time_entry_updated", "time_entry_deleted",
                           "time_entry_started", "time_entry_stopped", "project_created",
                           "project_updated",    "client_created",     "client_updated"};
    for (std::uint8_t code = 0; code < 9; ++code) {
        const auto e = WebhookEvent::from_code(code);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->name(), names[code]);
        EXPECT_EQ(WebhookEvent::parse(names[code]), e);
        EXPECT_EQ(WebhookEvent::all()[code], e->value());
    }
    EXPECT_FALSE(WebhookEvent::from_code(9).has_value());
    EXPECT_EQ(WebhookEvent::parse(" client_updated\n")->code(), 8);
    EXPECT_EQ(WebhookEvent::parse("\u00A0client_updated\u2029")->code(), 8);
    EXPECT_FALSE(WebhookEvent::parse("CLIENT_UPDATED").has_value());
    EXPECT_FALSE(WebhookEvent::parse("client updated").has_value());
    EXPECT_FALSE(WebhookEvent::parse("").has_value());
}

TEST(WebhookEventTest, EventsTextSubscriptions) {
    const auto created = WebhookEvent(WebhookEvent::time_entry_created);
    const auto project = WebhookEvent(WebhookEvent::project_created);
    EXPECT_TRUE(events_subscribe_to("time_entry_created, project_created", created));
    EXPECT_TRUE(events_subscribe_to("time_entry_created, project_created", project));
    EXPECT_FALSE(events_subscribe_to("time_entry_created_x", created));
    EXPECT_FALSE(events_subscribe_to("Time_Entry_Created", created));
    EXPECT_FALSE(events_subscribe_to(std::nullopt, created));
    EXPECT_FALSE(events_subscribe_to("", created));
    EXPECT_TRUE(events_subscribe_to("\u00A0time_entry_created\t,", created));
    EXPECT_FALSE(events_subscribe_to("time_entry_created\n", created));  // line breaks are kept
}

}  // namespace
