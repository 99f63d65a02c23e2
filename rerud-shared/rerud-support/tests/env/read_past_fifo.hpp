// A FIFO in the place of a file that a reader should pass over, for the tests of every library
// that reads files other processes leave: a reader that waits on the FIFO is let go with a text
// written into it, so such a reader shows by taking that text in rather than by hanging the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace rerud::support::testing {

// Runs `read` while a FIFO sits at `path`, writing `text` into it whenever a reader holds it
// open, and gives what `read` returns. `read` may be in this process or start another one.
template <class F>
auto read_past_fifo(const std::filesystem::path& path, std::string_view text, F&& read) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    std::signal(SIGPIPE, SIG_IGN);  // the reader may close its end first
    auto result = std::async(std::launch::async, std::forward<F>(read));
    while (result.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer < 0) continue;  // no reader on it yet
        struct stat st {};
        if (::fstat(writer, &st) == 0 && S_ISFIFO(st.st_mode)) (void)!::write(writer, text.data(), text.size());
        ::close(writer);
    }
    return result.get();
}

}  // namespace rerud::support::testing
