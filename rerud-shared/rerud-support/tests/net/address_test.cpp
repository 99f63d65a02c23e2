// Which addresses are public destinations.
#include <gtest/gtest.h>

#include <rerud/support/net/address.hpp>

namespace rerud::support::net {
namespace {

TEST(PublicAddress, TableOfRanges) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"127.0.0.1", false},     {"10.1.2.3", false},       {"100.64.0.1", false},      {"172.31.255.255", false},
        {"192.168.1.1", false},   {"169.254.1.1", false},    {"0.1.2.3", false},         {"224.0.0.1", false},
        {"255.255.255.255", false}, {"192.0.0.1", false},    {"192.0.2.5", false},       {"192.88.99.1", false},
        {"198.18.0.1", false},    {"198.19.255.255", false}, {"198.51.100.7", false},    {"203.0.113.9", false},
        {"240.0.0.1", false},     {"10.255.255.255", false}, {"100.127.255.255", false}, {"127.255.255.254", false},
        {"169.254.255.255", false}, {"192.168.255.255", false},
        {"172.32.0.1", true},      {"100.128.0.1", true},      {"192.0.0.9", true},
        {"192.0.0.10", true},     {"8.8.8.8", true},         {"198.20.0.1", true},       {"172.15.255.255", true},
        // IPv6
        {"::1", false},           {"::", false},             {"fe80::1", false},         {"fc00::1", false},
        {"ff02::1", false},       {"::ffff:8.8.8.8", true},  {"::ffff:10.0.0.1", false}, {"::8.8.8.8", true},
        {"64:ff9b::a00:1", false}, {"64:ff9b::808:808", true}, {"64:ff9b::1:808:808", false}, {"::1:0:808:808", false},
        {"2001:db8::1", false},   {"2002::1", false},
        {"2001::1", false},       {"2001:1::4", false},      {"3fff::1", false},         {"2001:1::3", true},
        {"2001:1::1", true},      {"2001:3::1", true},       {"2001:4:112::1", true},    {"2001:4:113::1", false},
        {"2001:20::1", true},     {"2001:3f::1", true},      {"2001:40::1", false},      {"2001:200::1", true},
        {"3fff:1000::1", true},   {"2606:4700::1", true},    {"4000::1", false},         {"1fff::1", false},
    };
    for (const auto& c : cases) {
        const auto ip = IpAddress::parse(c.address);
        ASSERT_TRUE(ip) << c.address;
        EXPECT_EQ(is_public_ip(*ip), c.is_public) << c.address;
    }
}

TEST(PublicAddress, TextForms) {
    EXPECT_EQ(IpAddress::parse("10.0.0.1")->to_string(), "10.0.0.1");
    EXPECT_EQ(IpAddress::parse("2001:DB8:0:0:1:0:0:1")->to_string(), "2001:db8::1:0:0:1");
    EXPECT_EQ(IpAddress::parse("::ffff:10.0.0.1")->to_string(), "::ffff:a00:1");
    EXPECT_EQ(IpAddress::parse("0:0:0:0:0:0:0:0")->to_string(), "::");
    EXPECT_EQ(IpAddress::parse("1:0:0:0:0:0:0:0")->to_string(), "1::");
    EXPECT_EQ(IpAddress::parse("1:2:3:4:5:6:7:0")->to_string(), "1:2:3:4:5:6:7:0");
    EXPECT_EQ(IpAddress::v4(0x7F000001), *IpAddress::parse("127.0.0.1"));
    for (const char* bad : {"", "1.2.3", "256.1.1.1", "01.2.3.4", "[::1]", "fe80::1%eth0", "host"}) {
        EXPECT_FALSE(IpAddress::parse(bad)) << bad;
    }
}

}  // namespace
}  // namespace rerud::support::net
