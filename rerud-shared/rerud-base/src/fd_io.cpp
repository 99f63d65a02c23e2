#include <rerud/base/fd_io.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace rerud::base::fd_io {

int write_all(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const int err = wait_until_ready(fd, POLLOUT); err != 0) return err;
                continue;
            }
            return errno;
        }
        if (n == 0) return EIO;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

int read_to_end(int fd, std::string& out, std::size_t max_bytes) {
    char buffer[65536];
    std::size_t taken = 0;
    for (;;) {
        const std::size_t room = max_bytes - taken;
        const ssize_t n = ::read(fd, buffer, room < sizeof buffer ? room + 1 : sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const int err = wait_until_ready(fd, POLLIN); err != 0) return err;
                continue;
            }
            return errno;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
        taken += static_cast<std::size_t>(n);
        if (taken > max_bytes) return EFBIG;
    }
}

int wait_until_ready(int fd, short events) {
    pollfd entry{fd, events, 0};
    while (::poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int read_regular_file(const char* path, std::string& out, std::size_t max_bytes) {
    out.clear();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return errno;
    struct stat st {};
    int err = ::fstat(fd, &st) != 0 ? errno : 0;
    if (err == 0 && !S_ISREG(st.st_mode)) err = EINVAL;
    if (err == 0) err = read_to_end(fd, out, max_bytes);
    ::close(fd);
    if (err != 0) out.clear();
    return err;
}

int sync(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int sync_where_supported(int fd) {
    const int err = sync(fd);
    return flush_unsupported(err) ? 0 : err;
}

}  // namespace rerud::base::fd_io
