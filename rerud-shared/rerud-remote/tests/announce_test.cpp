#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <rerud/remote/hex.hpp>
#include <rerud/remote/listener/announce.hpp>

#include "support/avahi.hpp"

namespace rerud::remote {
namespace {

using companion::RemoteApp;
using testing_support::PrivateAvahi;

TEST(ParseHex16, ReadsThirtyTwoDigitsInEitherCaseAndNothingElse) {
    const std::array<std::uint8_t, 16> expected{0x00, 0xab, 0x10, 0xff, 0x01, 0x23, 0x45, 0x67,
                                                0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98};
    EXPECT_EQ(parse_hex16("00ab10ff0123456789abcdeffedcba98"), expected);
    EXPECT_EQ(parse_hex16("00AB10FF0123456789ABCDEFFEDCBA98"), expected);
    EXPECT_EQ(hex_lower(expected), "00ab10ff0123456789abcdeffedcba98");
    // The byte reader's leading plus: "+a" is 10.
    auto plus = parse_hex16("+a000000000000000000000000000000");
    ASSERT_TRUE(plus);
    EXPECT_EQ((*plus)[0], 10);
    struct Case {
        const char* text;
        const char* why;
    } const refused[] = {
        {"00ab10ff0123456789abcdeffedcba9", "31 digits"},
        {"00ab10ff0123456789abcdeffedcba980", "33 digits"},
        {"", "empty"},
        {"00ab10ff0123456789abcdeffedcbag8", "a letter beyond f"},
        {"00ab10ff-123456789abcdeffedcba98", "a minus sign"},
        {"a+00000000000000000000000000000", "a plus as the second character"},
        {"++000000000000000000000000000000", "a plus without a digit"},
        {"00ab10ff0123456789abcdeffedcb\xc3\xa4", "a piece across a two-byte character"},
        {" 0ab10ff0123456789abcdeffedcba98", "a space"},
    };
    for (const auto& c : refused) EXPECT_FALSE(parse_hex16(c.text)) << c.why;
}

bool is_lower_hex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The resolved line of the instance, or empty; waits a little for the daemon's answer.
std::string line_of(const PrivateAvahi& avahi, const std::string& instance, bool want_present) {
    for (int attempt = 0; attempt < 40; ++attempt) {
        std::string found;
        for (const auto& line : avahi.resolved("_rerud-remote._tcp")) {
            if (line.find(";" + instance + ";") != std::string::npos) found = line;
        }
        if (found.empty() != want_present) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return want_present ? std::string() : std::string("still listed");
}

TEST(Announce, RegistersOneInstanceWithPortAndPropertiesAndWithdrawsItWhenDropped) {
    PrivateAvahi avahi;
    if (!avahi.why_not().empty()) GTEST_SKIP() << avahi.why_not();
    // No daemon on the bus yet: the daemon's error.
    auto refused = listener::announce(RemoteApp::Rure, 47213);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Daemon not running");
    if (!avahi.start_daemon()) GTEST_SKIP() << avahi.why_not();

    auto first = listener::announce(RemoteApp::Rure, 47213);
    ASSERT_TRUE(first) << first.error();
    const std::string instance = (*first)->instance_name();
    ASSERT_EQ(instance.size(), std::string("rerud-rure-").size() + 8);
    EXPECT_TRUE(instance.starts_with("rerud-rure-"));
    EXPECT_TRUE(is_lower_hex(instance.substr(11))) << instance;
    EXPECT_EQ((*first)->full_name(), instance + "._rerud-remote._tcp.local.");

    const std::string line = line_of(avahi, instance, true);
    ASSERT_FALSE(line.empty()) << "the instance was not listed";
    // =;interface;IPv4;name;type;domain;host;address;port;txt
    EXPECT_NE(line.find(";IPv4;" + instance + ";_rerud-remote._tcp;local;"), std::string::npos) << line;
    EXPECT_NE(line.find(std::string(";") + PrivateAvahi::kAddress + ";47213;\"v=1\" \"app=rure\""), std::string::npos)
        << line;

    first->reset();
    EXPECT_EQ(line_of(avahi, instance, false), "") << "the instance stayed after the announcement was dropped";

    auto second = listener::announce(RemoteApp::Rure, 47213);
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE((*second)->instance_name(), instance);
    EXPECT_FALSE(line_of(avahi, (*second)->instance_name(), true).empty());
}

}  // namespace
}  // namespace rerud::remote
