// The tests' X server and private bus point DISPLAY and the bus address at themselves while they
// live, and put the earlier value back (or unset the variable again) when they go, moved or not.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "support/peers.hpp"

namespace rure::platform::testing {
namespace {

using rerud::support::testing::ScopedEnv;

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(TestPeers, APrivateBusPutsTheEarlierAddressBack) {
    for (const std::optional<std::string>& before : {std::optional<std::string>("unix:path=/nowhere"),
                                                     std::optional<std::string>()}) {
        ScopedEnv guard{{"DBUS_SYSTEM_BUS_ADDRESS", before}};
        std::string why;
        auto started = PrivateBus::start("DBUS_SYSTEM_BUS_ADDRESS", &why);
        if (!started) GTEST_SKIP() << why;
        std::optional<PrivateBus> bus;
        bus.emplace(std::move(*started));
        started.reset();  // the moved-from bus leaves the variable alone
        EXPECT_EQ(variable("DBUS_SYSTEM_BUS_ADDRESS"), bus->address());
        bus.reset();
        EXPECT_EQ(variable("DBUS_SYSTEM_BUS_ADDRESS"), before);
    }
}

TEST(TestPeers, AnXServerPutsTheEarlierDisplayBack) {
    for (const std::optional<std::string>& before : {std::optional<std::string>(":4799"),
                                                     std::optional<std::string>()}) {
        ScopedEnv guard{{"DISPLAY", before}};
        std::string why;
        auto x = XServer::start({}, &why);
        if (!x) GTEST_SKIP() << why;
        EXPECT_EQ(variable("DISPLAY"), x->display());
        x.reset();
        EXPECT_EQ(variable("DISPLAY"), before);
    }
}

}  // namespace
}  // namespace rure::platform::testing
