// Whole reads and writes on descriptors: everything arrives, failures give their errno.
#include <rerud/base/fd_io.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(FdIo, WritesAndReadsWholeFilesAndReportsErrno) {
    char path[] = "/tmp/rerud-fd-io-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string bytes(200'000, 'x');  // larger than one read buffer
    EXPECT_EQ(rerud::base::fd_io::write_all(fd, bytes), 0);
    EXPECT_EQ(rerud::base::fd_io::sync(fd), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    std::string back = "prefix";
    EXPECT_EQ(rerud::base::fd_io::read_to_end(fd, back), 0);
    EXPECT_EQ(back, "prefix" + bytes);
    ::close(fd);
    ::unlink(path);

    std::string ignored;
    EXPECT_EQ(rerud::base::fd_io::write_all(-1, "x"), EBADF);
    EXPECT_EQ(rerud::base::fd_io::read_to_end(-1, ignored), EBADF);
    EXPECT_EQ(rerud::base::fd_io::sync(-1), EBADF);
    EXPECT_EQ(rerud::base::fd_io::write_all(-1, ""), 0);  // nothing to write
}

// A pipe left in non-blocking mode answers EAGAIN whenever it is empty or full: both loops wait
// for it instead of failing.
TEST(FdIo, NonBlockingPipesAreWaitedFor) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
    const std::string bytes(1'000'000, 'y');  // many times a pipe's buffer
    int written = -1;
    std::thread writer([&] {
        written = rerud::base::fd_io::write_all(ends[1], bytes);
        ::close(ends[1]);
    });
    std::string back;
    EXPECT_EQ(rerud::base::fd_io::read_to_end(ends[0], back), 0);
    writer.join();
    ::close(ends[0]);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(back, bytes);
}

}  // namespace
