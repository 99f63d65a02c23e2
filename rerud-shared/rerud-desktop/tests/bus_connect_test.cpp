// Opening a connection of one's own within a time limit: a real private bus, an address nobody
// listens on, and a socket that accepts but never answers the authentication.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "rerud/desktop/bus_connect.hpp"
#include "support/bus_peers.hpp"

namespace rerud::desktop::testing {
namespace {

class BusConnect : public PrivateBusTest {
protected:
    void TearDown() override { g_main_context_unref(context_); }

    GMainContext* context_ = g_main_context_new();
};

TEST_F(BusConnect, OpensAnUnsharedConnectionThatOutlivesTheBus) {
    auto connection = connect_bus(G_BUS_TYPE_SESSION, context_, 5000);
    ASSERT_TRUE(connection) << connection.error()->message;
    EXPECT_NE(g_dbus_connection_get_unique_name(*connection), nullptr);
    EXPECT_FALSE(g_dbus_connection_get_exit_on_close(*connection));
    // The context was the thread's default only while the connection was made.
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
    g_object_unref(*connection);
}

TEST_F(BusConnect, AnAddressNobodyListensOnIsTheConnectError) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/rerud-desktop-bus", 1);
    auto connection = connect_bus(G_BUS_TYPE_SESSION, context_, 5000);
    ASSERT_FALSE(connection);
    ASSERT_NE(connection.error(), nullptr);
    EXPECT_FALSE(g_error_matches(connection.error(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) << connection.error()->message;
    g_error_free(connection.error());
}

TEST_F(BusConnect, ABusThatNeverAnswersIsCancelledAtTheLimit) {
    const std::string path = (scratch_.path() / "silent-bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 4), 0);  // connections wait in the backlog, never answered
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    auto connection = connect_bus(G_BUS_TYPE_SESSION, context_, 200);
    ::close(listener);
    ASSERT_FALSE(connection);
    ASSERT_NE(connection.error(), nullptr);
    EXPECT_TRUE(g_error_matches(connection.error(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) << connection.error()->message;
    g_error_free(connection.error());
}

}  // namespace
}  // namespace rerud::desktop::testing
