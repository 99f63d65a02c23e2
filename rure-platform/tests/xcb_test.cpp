// Our X connections against an Xvfb of our own: the answer to a request whose wait gave up
// (a server that stood still for longer) is let go when it comes, not kept for as long as the
// connection lives.
#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "detail/xcb.hpp"
#include "support/peers.hpp"

namespace rure::platform::detail::xcb {
namespace {

using namespace std::chrono_literals;
using platform::testing::SavedEnvironment;
using platform::testing::XServer;

TEST(XcbReplies, AnAnswerThatComesAfterItsWaitGaveUpIsNotKept) {
    SavedEnvironment saved_env;
    std::string why;
    auto x = XServer::start({}, &why);
    if (!x) GTEST_SKIP() << why;
    auto conn = connect(kStartTimeout);
    ASSERT_TRUE(conn) << conn.error().text();
    xcb_connection_t* c = conn->get();

    x->process().signal(SIGSTOP);
    // A property read as the foreground watcher makes them, on a connection it keeps for weeks.
    const auto cookie = xcb_get_property(c, 0, conn->root, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 4096);
    const auto late = await<xcb_get_property_reply_t>(c, cookie.sequence, 100ms);
    x->process().signal(SIGCONT);
    ASSERT_FALSE(late);
    EXPECT_NE(late.error().text().find("no reply from the X server"), std::string::npos) << late.error().text();

    // Once the server has answered everything sent so far, nothing of that request is left.
    ASSERT_TRUE(sync(c, 30s));
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    EXPECT_EQ(xcb_poll_for_reply(c, cookie.sequence, &reply, &error), 1);
    EXPECT_EQ(reply, nullptr) << "the late answer is held by the connection";
    EXPECT_EQ(error, nullptr);
    std::free(reply);
    std::free(error);
}

}  // namespace
}  // namespace rure::platform::detail::xcb
