#include <gtest/gtest.h>

#include <atomic>

#include "rerud/desktop/appindicator_activation.hpp"
#include "support/bus_peers.hpp"

namespace rerud::desktop::appindicator_activation {
namespace {

using testing::PrivateBus;

GDBusMessage* method_call(const char* path, const char* interface, const char* member, GVariant* body) {
    GDBusMessage* m = g_dbus_message_new_method_call(":1.7", path, interface, member);
    if (body) g_dbus_message_set_body(m, body);
    return m;
}

TEST(AppIndicatorActivation, IndicatorPathOfAnId) {
    EXPECT_EQ(indicator_path("rure-tray"), "/org/ayatana/NotificationItem/rure_tray");
    EXPECT_EQ(indicator_path("my tray 2"), "/org/ayatana/NotificationItem/my_tray_2");
    EXPECT_EQ(indicator_path("tr\xc3\xa4y"), "/org/ayatana/NotificationItem/tr_y");  // one "_" for "ä"
    EXPECT_EQ(indicator_path("tr\xc3\xa4"), "/org/ayatana/NotificationItem/tr_");     // also at the end
    EXPECT_EQ(indicator_path("\xe2\x9c\x93\xf0\x9f\x98\x80"), "/org/ayatana/NotificationItem/__");
    EXPECT_EQ(indicator_path("a\xc3"), "/org/ayatana/NotificationItem/a_");  // a cut sequence counts alone
}

TEST(AppIndicatorActivation, OnlyTheIndicatorsActivateMatches) {
    const std::string path = indicator_path("rure-tray");
    struct Case {
        const char* name;
        GDBusMessage* message;
        bool incoming;
        std::optional<std::pair<std::int32_t, std::int32_t>> expected;
    };
    const char* sni = "org.kde.StatusNotifierItem";
    const std::vector<Case> cases = {
        {"activate", method_call(path.c_str(), sni, "Activate", g_variant_new("(ii)", 10, 20)), true, std::make_pair(10, 20)},
        {"extra arguments", method_call(path.c_str(), sni, "Activate", g_variant_new("(iis)", 1, 2, "x")), true, std::make_pair(1, 2)},
        {"outgoing", method_call(path.c_str(), sni, "Activate", g_variant_new("(ii)", 1, 2)), false, std::nullopt},
        {"other indicator", method_call("/org/ayatana/NotificationItem/other", sni, "Activate", g_variant_new("(ii)", 1, 2)), true, std::nullopt},
        {"secondary", method_call(path.c_str(), sni, "SecondaryActivate", g_variant_new("(ii)", 1, 2)), true, std::nullopt},
        {"scroll", method_call(path.c_str(), sni, "Scroll", g_variant_new("(is)", 1, "vertical")), true, std::nullopt},
        {"other interface", method_call(path.c_str(), "org.kde.StatusNotifierItemX", "Activate", g_variant_new("(ii)", 1, 2)), true, std::nullopt},
        {"strings", method_call(path.c_str(), sni, "Activate", g_variant_new("(ss)", "1", "2")), true, std::nullopt},
        {"no body", method_call(path.c_str(), sni, "Activate", nullptr), true, std::nullopt},
        {"signal", g_dbus_message_new_signal(path.c_str(), sni, "Activate"), true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(match_activate(c.message, c.incoming, path), c.expected) << c.name;
        g_object_unref(c.message);
    }
}

TEST(AppIndicatorActivation, TheFilterAnswersActivateAndPassesTheRestOn) {
    std::string why;
    auto bus = PrivateBus::start(PrivateBus::kSession, &why);
    if (!bus) GTEST_SKIP() << why;
    std::atomic<int> x{0}, y{0}, calls{0};
    auto filter = install("rure-tray", [&](std::int32_t a, std::int32_t b) {
        x = a;
        y = b;
        ++calls;
    });
    ASSERT_TRUE(filter) << filter.error().text();
    const std::string dest = g_dbus_connection_get_unique_name(filter->connection());
    const std::string target = "call --dest " + dest + " --object-path /org/ayatana/NotificationItem/rure_tray --method ";
    std::string out;
    EXPECT_EQ(bus->gdbus(target + "org.kde.StatusNotifierItem.Activate 10 20", &out), 0) << out;
    EXPECT_EQ(out, "()\n");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(x.load(), 10);
    EXPECT_EQ(y.load(), 20);
    // Everything else goes on to the connection (where nothing is served here).
    EXPECT_NE(bus->gdbus(target + "org.kde.StatusNotifierItem.SecondaryActivate 1 2", &out), 0);
    EXPECT_EQ(calls.load(), 1);
    filter->remove();
    EXPECT_NE(bus->gdbus(target + "org.kde.StatusNotifierItem.Activate 10 20", &out), 0);
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace rerud::desktop::appindicator_activation
