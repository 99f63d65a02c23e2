#include <rure/core/deeplink.hpp>

#include <gtest/gtest.h>

namespace {

using namespace rure::core::deeplink;

TEST(DeepLinkParse, Grammar) {
    const auto link = parse("rure://client/x?id=1&id=2&flag");
    ASSERT_TRUE(link.has_value());
    EXPECT_EQ(link->scheme, "rure");
    EXPECT_EQ(link->host, "client");
    EXPECT_EQ(link->path, "/x");
    ASSERT_EQ(link->query.size(), 3u);
    EXPECT_EQ(link->query[0], (QueryPair{"id", "1"}));
    EXPECT_EQ(link->query[1], (QueryPair{"id", "2"}));
    EXPECT_EQ(link->query[2], (QueryPair{"flag", std::nullopt}));
    const QueryMap map = query_map(*link);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("id"), "2");

    const auto frag = parse("rure://client/x?id=1#top");
    ASSERT_TRUE(frag.has_value());
    ASSERT_EQ(frag->query.size(), 1u);
    EXPECT_EQ(frag->query[0], (QueryPair{"id", "1"}));

    const auto bare = parse("  My-App.v2+x://host  ");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->scheme, "My-App.v2+x");
    EXPECT_EQ(bare->host, "host");
    EXPECT_EQ(bare->path, "");
    EXPECT_TRUE(bare->query.empty());

    const auto trailing = parse("rure://a?x=1&");
    ASSERT_TRUE(trailing.has_value());
    ASSERT_EQ(trailing->query.size(), 2u);
    EXPECT_EQ(trailing->query[1], (QueryPair{"", std::nullopt}));

    const auto eqs = parse("rure://a?k=v=w&=z");
    ASSERT_TRUE(eqs.has_value());
    EXPECT_EQ(eqs->query[0], (QueryPair{"k", "v=w"}));
    EXPECT_EQ(eqs->query[1], (QueryPair{"", "z"}));

    const auto decoded = parse("rure://ho%73t/a%2Fb?q=a+b");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->host, "host");
    EXPECT_EQ(decoded->path, "/a/b");
    EXPECT_EQ(decoded->query[0], (QueryPair{"q", "a+b"}));

    // Decoded once: an escaped "%" leaves an escape behind, never the character it would spell.
    const auto twice = parse("rure://client/%2561bc?%2569d=%2520&id=%252Fx");
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->path, "/%61bc");
    EXPECT_EQ(twice->query[0], (QueryPair{"%69d", "%20"}));
    EXPECT_EQ(query_map(*twice).at("id"), "%2Fx");

    // Keys are decoded as values are, with or without "=".
    const auto keys = parse("rure://timeentry?%69d=e1&fl%61g");
    ASSERT_TRUE(keys.has_value());
    EXPECT_EQ(keys->query[0], (QueryPair{"id", "e1"}));
    EXPECT_EQ(keys->query[1], (QueryPair{"flag", std::nullopt}));

    // The fragment ends the link wherever it starts, also before the path's end or the query.
    const auto path_frag = parse("rure://client/abc#top");
    ASSERT_TRUE(path_frag.has_value());
    EXPECT_EQ(path_frag->path, "/abc");
    const auto early_frag = parse("rure://client/abc#x?id=1");
    ASSERT_TRUE(early_frag.has_value());
    EXPECT_EQ(early_frag->path, "/abc");
    EXPECT_TRUE(early_frag->query.empty());
}

TEST(DeepLinkParse, NotWellFormed) {
    const char* cases[] = {
        "rure://timer/start?note=a b",  // inner white space
        "rure://timer/start?note=a\u00A0b",
        "my_app://x",                   // underscore in scheme
        "://x",                         // empty scheme
        "rure:/x",
        "rure",
        "rure://x?y=%4",                // short escape
        "rure://x?y=%G1",
        "rure://x?y=%C3%28",            // not UTF-8
        "rure://x?%G1=y",               // a key's escape, with and without "="
        "rure://x?y%4",
        "rure://x%",
        // Decoded control characters in host, path or a value.
        "rure://ti%00mer/stop?session=a",
        "rure://timer/st%0Aop?session=a",
        "rure://timer/stop?session=a%0D%0Ab",
        "rure://timer/stop?session=a%1Fb",
        "rure://timer/stop?session=a%7F",
        "rure://timer/start?session=a&project=p&note=x%09y",
    };
    for (const char* c : cases) EXPECT_FALSE(parse(c).has_value()) << c;
}

TEST(DeepLinkParse, PercentDecoding) {
    EXPECT_EQ(percent_decode("%41%4a"), "AJ");
    EXPECT_EQ(percent_decode("%2f%2F%09"), "//\t");  // the ends of both letter ranges and of the digits
    EXPECT_EQ(percent_decode("a+b"), "a+b");
    EXPECT_EQ(percent_decode("%C3%A4"), "ä");
    EXPECT_FALSE(percent_decode("%4").has_value());
    EXPECT_FALSE(percent_decode("%").has_value());
    EXPECT_FALSE(percent_decode("%G1").has_value());
    EXPECT_FALSE(percent_decode(std::string_view("%41", 2)).has_value());  // the text ends inside the escape
    EXPECT_FALSE(percent_decode("%C3%28").has_value());
    EXPECT_EQ(percent_decode("%00"), std::string(1, '\0'));  // raw decoding keeps it; links refuse it
}

TEST(TextParam, BoundsAndTrimming) {
    const QueryMap map = {{"a", "  x  "}, {"e", "   "}, {"u", "ääää"}};
    EXPECT_EQ(text_param(map, "a", 1), "x");
    EXPECT_FALSE(text_param(map, "e", 10).has_value());
    EXPECT_FALSE(text_param(map, "missing", 10).has_value());
    EXPECT_EQ(text_param(map, "u", 4), "ääää");  // counted in characters, not bytes
    EXPECT_FALSE(text_param(map, "u", 3).has_value());
}

TEST(EntryLinkId, TheLastIdTrimmedOfAtMost160Characters) {
    const std::string id160(160, 'e');
    struct Case {
        std::string link;
        std::optional<std::string> id;
    };
    const Case cases[] = {
        {"rure://timeentry?id=abc", "abc"},
        {"rure://timeentry?id=%20abc%20", "abc"},
        {"rure://timeentry?id=a%C3%B6&id=z", "z"},
        {"rure://timeentry?id=&id=abc", "abc"},
        {"rure://timeentry?id=abc&id=%20", std::nullopt},
        {"rure://timeentry?id", std::nullopt},  // a key without "=" has no value
        {"rure://timeentry?other=abc", std::nullopt},
        {"rure://timeentry?id=" + id160, id160},
        {"rure://timeentry?id=" + id160 + "e", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto link = parse(c.link);
        ASSERT_TRUE(link) << c.link;
        EXPECT_EQ(entry_link_id(*link), c.id) << c.link;
    }
}

TEST(TimerLinkTest, StartAndStop) {
    EXPECT_EQ(parse_timer_link("rure://timer/start?session=abc&project=Acme%20Web&note=Fix%2Flogin"),
              TimerLink(TimerStart{"abc", "Acme Web", "Fix/login"}));
    EXPECT_EQ(parse_timer_link("RURE://timer/stop/?session=%20abc%20"), TimerLink(TimerStop{"abc"}));
    EXPECT_EQ(parse_timer_link("rure://timer//start//?session=s&project=p"), TimerLink(TimerStart{"s", "p", {}}));
    EXPECT_EQ(parse_timer_link("rure://timer/start?session=s&project=p&note="), TimerLink(TimerStart{"s", "p", {}}));
    EXPECT_EQ(parse_timer_link("rure://timer/start?session=s&project=p&note=%20x%20"),
              TimerLink(TimerStart{"s", "p", " x "}));  // the note is not trimmed

    const std::string long_note(600, 'n');
    EXPECT_EQ(parse_timer_link("rure://timer/start?session=s&project=p&note=" + long_note),
              TimerLink(TimerStart{"s", "p", std::string(500, 'n')}));
    std::string umlaut_note;
    for (int i = 0; i < 501; ++i) umlaut_note += "%C3%A4";
    const auto cut = parse_timer_link("rure://timer/start?session=s&project=p&note=" + umlaut_note);
    ASSERT_TRUE(std::holds_alternative<TimerStart>(cut));
    EXPECT_EQ(std::get<TimerStart>(cut).note->size(), 1000u);  // 500 characters, two bytes each

    EXPECT_EQ(parse_timer_link("rure://timer/stop?session=" + std::string(160, 's')),
              TimerLink(TimerStop{std::string(160, 's')}));
}

TEST(TimerLinkTest, Invalid) {
    const std::string too_long_session(161, 's');
    const std::string too_long_project(201, 'p');
    const std::string cases[] = {
        "rure://Timer/stop?session=abc",
        "rure://timer/pause?session=abc",
        "rure://timer?session=abc",  // no action at all
        "rure://timer/?session=abc",
        "rure://timer//?session=abc&project=p",
        "rure://timer/Start?session=abc&project=p",
        "rure://timer/stop?session=" + too_long_session,
        "rure://timer/stop?session=",
        "rure://timer/stop?session",
        "rure://timer/stop",
        "rure://timer/start?session=abc",
        "rure://timer/start?session=abc&project=" + too_long_project,
        "other://timer/stop?session=abc",
        "rure://timer/stop?session=a b",
        "rure://timer/stop?session=a%0Ab",
        "not a link",
    };
    for (const std::string& c : cases) EXPECT_EQ(parse_timer_link(c), TimerLink(TimerInvalid{})) << c;
}

}  // namespace
