// URLs read by the WHATWG rules: what a typed URL and a redirect's Location become.
#include <gtest/gtest.h>

#include <rerud/support/net/url.hpp>

namespace rerud::support::net {
namespace {

TEST(Url, AbsoluteUrlsAndTheirCanonicalForm) {
    struct Case {
        const char* input;
        const char* href;  // nullptr: not a URL
    };
    const Case cases[] = {
        {"https://example.com", "https://example.com/"},
        {"  HTTPS://Example.COM:443/a/./b/../c?x=1#f  ", "https://example.com/a/c?x=1#f"},
        {"https://example.com:8443/x", "https://example.com:8443/x"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https:example.com/p", "https://example.com/p"},
        {"https://ex\tam\nple.com/", "https://example.com/"},
        {"https://user:pass@example.com/", "https://user:pass@example.com/"},
        {"https://@example.com/", "https://example.com/"},
        {"https://:secret@example.com/", "https://:secret@example.com/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://2130706433/", "https://127.0.0.1/"},
        {"https://0177.0.0.01/", "https://127.0.0.1/"},
        {"https://127.1/", "https://127.0.0.1/"},
        {"https://127.0.0.1./", "https://127.0.0.1/"},
        {"https://[0:0::1]/", "https://[::1]/"},
        {"https://[::ffff:10.0.0.1]/", "https://[::ffff:a00:1]/"},
        {"https://bücher.example/", "https://xn--bcher-kva.example/"},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://example.com/a b?c d#e f", "https://example.com/a%20b?c%20d#e%20f"},
        {"https://example.com/%2e%2E/x", "https://example.com/x"},
        {"mailto:someone@example.com", "mailto:someone@example.com"},
        {"http://example.com", "http://example.com/"},
        {"https://example.com:65536/", nullptr},
        {"https://example.com:12a/", nullptr},
        {"https://", nullptr},
        {"https://user@/", nullptr},
        {"https://exa mple.com/", nullptr},
        {"https://exa<mple.com/", nullptr},
        {"https://1.2.3.256/", nullptr},
        {"https://1.2.3.4.5/", nullptr},
        {"https://0x100000000/", nullptr},
        {"https://[::1/", nullptr},
        {"https://[1:2:3:4:5:6:7:8:9]/", nullptr},
        {"example.com/hook", nullptr},
        {"", nullptr},
        {"://x", nullptr},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input);
        if (c.href == nullptr) {
            EXPECT_FALSE(url) << c.input << " -> " << (url ? url->href() : "");
        } else {
            ASSERT_TRUE(url) << c.input;
            EXPECT_EQ(url->href(), c.href) << c.input;
        }
    }
}

TEST(Url, Parts) {
    const auto url = Url::parse("https://u:p@[2001:db8::1]:8443/a?q#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_TRUE(url->has_credentials());
    EXPECT_EQ(url->host_kind(), Url::HostKind::ipv6);
    EXPECT_EQ(url->host(), "2001:db8::1");
    EXPECT_EQ(url->host_for_url(), "[2001:db8::1]");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->request_target(), "https://[2001:db8::1]:8443/a?q");
    EXPECT_EQ(Url::parse("https://example.com/")->port_or_default(), 443);
    EXPECT_EQ(Url::parse("https://example.com:443/")->port(), std::nullopt);
    EXPECT_EQ(Url::parse("https://10.0.0.1/")->ip(), IpAddress::parse("10.0.0.1"));
    EXPECT_EQ(Url::parse("https://example.com/")->host_kind(), Url::HostKind::domain);
}

TEST(Url, RelativeToABase) {
    const auto base = Url::parse("https://example.com:8443/a/b/c?q#f");
    ASSERT_TRUE(base);
    struct Case {
        const char* input;
        const char* href;
    };
    const Case cases[] = {
        {"d", "https://example.com:8443/a/b/d"},
        {"../d", "https://example.com:8443/a/d"},
        {"/d", "https://example.com:8443/d"},
        {"//other.example/d", "https://other.example/d"},
        {"?z", "https://example.com:8443/a/b/c?z"},
        {"#g", "https://example.com:8443/a/b/c?q#g"},
        {"", "https://example.com:8443/a/b/c?q"},
        {"https://127.0.0.1", "https://127.0.0.1/"},
        {"http://x.example/", "http://x.example/"},
        {"https:d", "https://example.com:8443/a/b/d"},
        {"\\\\x.example\\y", "https://x.example/y"},
    };
    for (const auto& c : cases) {
        const auto url = Url::parse(c.input, &*base);
        ASSERT_TRUE(url) << c.input;
        EXPECT_EQ(url->href(), c.href) << c.input;
    }
}

}  // namespace
}  // namespace rerud::support::net
