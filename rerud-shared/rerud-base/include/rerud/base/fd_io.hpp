// Whole reads and writes on a file descriptor: the loops every file writer needs, with
// interrupted calls continued. They answer 0 or the errno of the failure.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rerud::base::fd_io {

// Whether `err`, the errno of a failed fsync, is a file system's way of saying it has no such
// flush (some shared, network and FUSE folders): not a failure of the data.
constexpr bool flush_unsupported(int err) noexcept { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// Writes all of `bytes`; a write that makes no progress counts as EIO.
int write_all(int fd, std::string_view bytes);

// Appends the rest of the file from its current position to `out`. A rest longer than
// `max_bytes` is EFBIG once one byte more was read: the bound for a file that keeps growing, or
// a pseudo-file whose size tells nothing of the stream behind it.
int read_to_end(int fd, std::string& out, std::size_t max_bytes = SIZE_MAX);

// After a read or write answered EAGAIN on a descriptor in non-blocking mode (a pipe its
// creator left so): waits until it is ready for `events` (POLLIN, POLLOUT). 0 or the errno.
int wait_until_ready(int fd, short events);

// The whole content of the regular file at `path`, in place of what `out` held. The file is
// opened without waiting, so a FIFO or device found at the path is refused with EINVAL instead
// of blocking the caller until some other process writes to it. A file holding more than
// `max_bytes` is EFBIG.
int read_regular_file(const char* path, std::string& out, std::size_t max_bytes = SIZE_MAX);

// fsync, repeated while interrupted.
int sync(int fd);

// The same flush where a file system that has no such flush (flush_unsupported) counts as
// flushed: what file writers call, so that such folders take files at all. 0 or the errno.
int sync_where_supported(int fd);

}  // namespace rerud::base::fd_io
