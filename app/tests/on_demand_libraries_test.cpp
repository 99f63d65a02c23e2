// The libraries the program opens when a rare path first needs them (a request, a pairing QR
// code, the network announcement, an archive) rather than at start: each opens on this machine
// with every function its code calls, and the program itself does not link them, so the dynamic
// loader never maps them (and what they bring) before the first window.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <rerud/remote/listener/announce.hpp>
#include <rerud/remote/pairing.hpp>
#include <rerud/support/net/client.hpp>

#include "rure/updater/install.hpp"

namespace {

struct OnDemandLibrary {
    std::string soname;
    std::function<rerud::base::expected<void, std::string>()> open;
};

const std::vector<OnDemandLibrary>& on_demand_libraries() {
    static const std::vector<OnDemandLibrary> libraries = {
        {"libcurl.so.4", rerud::support::net::start_http_client},
        {"libqrencode.so.4", rerud::remote::pairing::open_qr_library},
        {"libavahi-client.so.3", rerud::remote::listener::open_announce_library},
        {"libavahi-common.so.3", rerud::remote::listener::open_announce_library},
        {"libarchive.so.13", rure::updater::open_archive_library},
    };
    return libraries;
}

TEST(OnDemandLibraries, EachOpensWithEveryFunctionItsCodeCalls) {
    for (const auto& library : on_demand_libraries()) {
        const auto opened = library.open();
        EXPECT_TRUE(opened.has_value()) << library.soname << ": " << opened.error();
    }
}

TEST(OnDemandLibraries, TheProgramDoesNotLinkThem) {
    FILE* pipe = ::popen((std::string("readelf -d '") + RURE_PROGRAM + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string dynamic;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) dynamic += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << dynamic;
    ASSERT_NE(dynamic.find("Shared library: [libc.so.6]"), std::string::npos) << dynamic;
    for (const auto& library : on_demand_libraries()) {
        EXPECT_EQ(dynamic.find("[" + library.soname + "]"), std::string::npos) << library.soname << " is linked";
    }
}

}  // namespace
