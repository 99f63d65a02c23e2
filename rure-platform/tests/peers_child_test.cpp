// The tests' child-process helper: a child found ended is reaped and its pid forgotten, so a later
// signal or terminate cannot reach another process that was given the same pid.
#include <sys/wait.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "support/peers.hpp"

namespace rure::platform::testing {
namespace {

TEST(TestChild, ForgetsThePidOnceTheEndedChildIsReaped) {
    auto child = Child::spawn({"true"});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_until([&] { return !child->running(); }));
    EXPECT_EQ(child->pid(), -1);
    // The process is gone for good: there is nothing of it left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(child->running());
    child->terminate();
    EXPECT_EQ(child->pid(), -1);
}

TEST(TestChild, KeepsThePidWhileTheChildRunsAndForgetsItOnTerminate) {
    auto child = Child::spawn({"sleep", "30"});
    ASSERT_TRUE(child);
    const pid_t pid = child->pid();
    EXPECT_TRUE(child->running());
    EXPECT_EQ(child->pid(), pid);
    child->terminate();
    EXPECT_EQ(child->pid(), -1);
    EXPECT_FALSE(child->running());
}

}  // namespace
}  // namespace rure::platform::testing
