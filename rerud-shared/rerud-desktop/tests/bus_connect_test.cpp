// Opening a connection of one's own within a time limit: a real private bus, an address nobody
// listens on, and a socket that accepts but never answers the authentication. GIO's shared
// session connection outlived by the process once its bus goes away.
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

// Run in a process of its own (the shared connection is the process's): without the switch GIO
// ends it with SIGTERM when the bus goes; with it the process goes on and a call on the shared
// connection fails at once.
TEST_F(BusConnect, TheProcessOutlivesTheSharedSessionConnectionsBus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            keep_process_past_session_bus();
            GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            if (shared == nullptr) ::_exit(2);
            while (g_dbus_connection_get_exit_on_close(shared)) g_main_context_iteration(nullptr, TRUE);
            bus_.reset();
            while (!g_dbus_connection_is_closed(shared)) g_main_context_iteration(nullptr, TRUE);
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(shared, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                          "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            const bool closed = reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
            // Without the leak check at exit: GIO's objects live to the end of a process.
            ::_exit(closed ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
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
