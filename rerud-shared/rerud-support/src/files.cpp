#include <rerud/support/files.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>

#include <fmt/format.h>
#include <rerud/base/fd_io.hpp>
#include <rerud/base/os_error.hpp>

namespace rerud::support {

namespace fs = std::filesystem;
using rerud::base::unexpected;

namespace {

constexpr int kTempFileAttempts = 16;

// Every attempt of every atomic write in the process takes the next number.
std::atomic<std::uint64_t> files_temp_counter{0};

// The sub-second part of the wall clock; 0 before 1970.
std::uint64_t files_subsecond_nanos() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return static_cast<std::uint64_t>(nanos % 1'000'000'000);
}

IoResult<void> files_write_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
    const fs::path parent = path.parent_path();
    const fs::path dir = parent.empty() ? fs::path(".") : parent;
    auto temp = create_temp_file(dir, path.filename().string(), mode);
    if (!temp) return unexpected(temp.error());

    int err = rerud::base::fd_io::write_all(temp->fd, bytes);
    if (err == 0) err = rerud::base::fd_io::sync_where_supported(temp->fd);
    if (::close(temp->fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(temp->path.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(temp->path.c_str());
        return unexpected(IoError::from_errno(err));
    }
    (void)sync_dir(dir);  // the new name is in place; a folder that will not sync changes nothing
    return {};
}

}  // namespace

IoError IoError::from_errno(int err) {
    return IoError{Kind::os, err, rerud::base::os_error_text_with_number(err)};
}

IoError IoError::unexpected_eof(std::string detail) {
    return IoError{Kind::unexpected_eof, 0, "unexpected end of file: " + detail};
}

IoError IoError::invalid_data(std::string detail) { return IoError{Kind::invalid_data, 0, std::move(detail)}; }

bool IoError::is_not_found() const noexcept { return kind == Kind::os && code == ENOENT; }

IoResult<std::optional<std::string>> read_file_if_exists(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return unexpected(IoError::from_errno(errno));
    }
    std::string out;
    if (const int err = rerud::base::fd_io::read_to_end(fd, out); err != 0) {
        ::close(fd);
        return unexpected(IoError::from_errno(err));
    }
    ::close(fd);
    return std::optional<std::string>(std::move(out));
}

IoResult<TempFile> create_temp_file(const fs::path& dir, std::string_view file_name, unsigned mode) {
    for (int attempt = 1;; ++attempt) {
        const std::uint64_t n = files_temp_counter.fetch_add(1, std::memory_order_relaxed);
        const std::string name =
            fmt::format(".{}.{}-{}-{}.tmp", file_name, static_cast<long>(::getpid()), n, files_subsecond_nanos());
        fs::path candidate = dir / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
        if (fd >= 0) return TempFile{std::move(candidate), fd};
        const int err = errno;
        if (err != EEXIST || attempt >= kTempFileAttempts) return unexpected(IoError::from_errno(err));
    }
}

IoResult<void> sync_dir(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return unexpected(IoError::from_errno(errno));
    const int err = rerud::base::fd_io::sync(fd);
    ::close(fd);
    if (err != 0) return unexpected(IoError::from_errno(err));
    return {};
}

IoResult<void> write_atomic(const fs::path& path, std::string_view bytes) {
    return files_write_atomic(path, bytes, 0666);
}

IoResult<void> write_atomic_private(const fs::path& path, std::string_view bytes) {
    return files_write_atomic(path, bytes, 0600);
}

IoResult<bool> rotate_if_larger(const fs::path& path, std::uint64_t limit) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) <= limit) return false;
    fs::path rotated = path;
    rotated += ".1";
    if (::rename(path.c_str(), rotated.c_str()) != 0) return unexpected(IoError::from_errno(errno));
    return true;
}

}  // namespace rerud::support
