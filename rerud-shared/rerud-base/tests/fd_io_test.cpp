// Whole reads and writes on descriptors: everything arrives, failures give their errno.
#include <rerud/base/fd_io.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <tuple>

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

// A bounded read takes up to its bound and answers EFBIG for anything longer once it has read
// one byte more, leaving the rest unread: a stream that never ends costs no more than that.
TEST(FdIo, ABoundedReadStopsOneBytePastItsBound) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_EQ(rerud::base::fd_io::write_all(ends[1], std::string(100, 'z')), 0);
    std::string out;
    EXPECT_EQ(rerud::base::fd_io::read_to_end(ends[0], out, 10), EFBIG);
    EXPECT_EQ(out.size(), 11u);
    ::close(ends[1]);
    std::string rest;
    EXPECT_EQ(rerud::base::fd_io::read_to_end(ends[0], rest), 0);
    EXPECT_EQ(rest.size(), 89u);
    ::close(ends[0]);

    char path[] = "/tmp/rerud-fd-io-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(rerud::base::fd_io::write_all(fd, "0123456789"), 0);
    ::close(fd);
    for (const auto& [bound, error, content] : {std::tuple{std::size_t{10}, 0, "0123456789"},
                                                std::tuple{std::size_t{9}, EFBIG, ""}}) {
        std::string text = "stale";
        EXPECT_EQ(rerud::base::fd_io::read_regular_file(path, text, bound), error) << bound;
        EXPECT_EQ(text, content) << bound;
    }
    ::unlink(path);
}

// A descriptor that has no flush (a pipe, as a shared folder's file may be) fails the plain
// flush and passes the one that excuses it; a real failure fails both.
TEST(FdIo, OnlyTheExcusingFlushPassesWhereThereIsNoFlush) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    EXPECT_EQ(rerud::base::fd_io::sync(ends[1]), EINVAL);
    EXPECT_EQ(rerud::base::fd_io::sync_where_supported(ends[1]), 0);
    EXPECT_EQ(rerud::base::fd_io::sync_where_supported(-1), EBADF);
    ::close(ends[0]);
    ::close(ends[1]);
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

// Whole files as other processes leave them: only regular files are read, and a FIFO without a
// writer is refused at once rather than holding the reader until someone writes.
TEST(FdIo, ReadsOnlyRegularFilesAndNeverWaitsForAWriter) {
    char dir_template[] = "/tmp/rerud-fd-io-dir-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir = dir_template;
    {
        const int fd = ::open((dir / "text").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_EQ(rerud::base::fd_io::write_all(fd, "42\n"), 0);
        ::close(fd);
    }
    ::close(::open((dir / "empty").c_str(), O_WRONLY | O_CREAT, 0600));
    ::mkdir((dir / "folder").c_str(), 0700);
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int error;
        const char* content;
    };
    for (const Case& c : {Case{"text", 0, "42\n"}, Case{"empty", 0, ""}, Case{"missing", ENOENT, ""},
                          Case{"folder", EINVAL, ""}, Case{"fifo", EINVAL, ""}}) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        auto read = std::async(std::launch::async, [path] {
            std::string out = "stale";
            const int err = rerud::base::fd_io::read_regular_file(path.c_str(), out);
            return std::make_pair(err, out);
        });
        const bool prompt = read.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        EXPECT_TRUE(prompt) << "the reader waits for a writer";
        // A reader stuck on the FIFO is let go by a writer that comes and goes.
        while (read.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (w >= 0) ::close(w);
        }
        const auto [err, out] = read.get();
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(out, c.content);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
