// Small file helpers shared by the library's sources: a whole file read, and a private file
// written whole.
#pragma once

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <rerud/base/fd_io.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::graph::detail {

// The whole content of a regular file, or nothing when it cannot be opened or read. Other
// processes write these files: a FIFO left in their place is refused, never waited on.
inline std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
    std::string out;
    if (::rerud::base::fd_io::read_regular_file(path.c_str(), out) != 0) return std::nullopt;
    return out;
}

// Writes the whole text to a new or truncated file with mode 0600.
inline VoidResult write_private_file(const std::filesystem::path& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(GraphError::io_errno(errno));
    if (const int err = ::rerud::base::fd_io::write_all(fd, text); err != 0) {
        ::close(fd);
        return fail(GraphError::io_errno(err));
    }
    if (::close(fd) != 0) return fail(GraphError::io_errno(errno));
    return {};
}

}  // namespace rerud::graph::detail
