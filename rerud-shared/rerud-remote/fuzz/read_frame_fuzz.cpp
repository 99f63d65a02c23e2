// libFuzzer target: link frames read off a stream that carries the input, then ends.
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>
#include <unistd.h>

#include <rerud/remote/link.hpp>

namespace {
rerud::remote::Task<int> read_all(rerud::remote::TcpStream stream) {
    int frames = 0;
    for (;;) {
        auto frame = co_await rerud::remote::link::read_frame(stream);
        if (!frame) co_return frames;
        if (frame->size() > rerud::remote::link::kMaxFrameLen) __builtin_trap();
        ++frames;
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static rerud::remote::IoLoop loop;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fds[1], data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    loop.run_until_complete(read_all(rerud::remote::TcpStream(loop, fds[0])));
    return 0;
}
