#include <rerud/ai/atomic_file.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include <rerud/base/fd_io.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::ai {

namespace fs = std::filesystem;
using rerud::base::unexpected;
using rerud::graph::IoError;

namespace {

constexpr int kRenameAttempts = 6;
constexpr auto kRenamePause = std::chrono::milliseconds(20);
constexpr int kMaxLinks = 40;
constexpr const char* kChangedText = "the file changed while it was being written";

IoError errno_error(int err) { return IoError::from_errno(err); }

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
public:
    TempFile(fs::path path, int fd) : path_(std::move(path)), fd_(fd) {}
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() {
        close_fd();
        if (!kept_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    int close_fd() {
        if (fd_ < 0) return 0;
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    int fd_;
    bool kept_ = false;
};

void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

IoResult write_impl(const fs::path& target, std::string_view bytes, bool executable,
                    const std::optional<std::string>* expected) {
    auto resolved = resolve_final_link(target);
    if (!resolved) return unexpected(resolved.error());
    const fs::path real = *resolved;

    mode_t mode = 0600;
    struct stat st {};
    if (executable) {
        mode = 0755;
    } else if (::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
    }

    const fs::path dir = real.parent_path();
    std::string name = ".";
    name += real.filename().string();
    name += '.';
    name += rerud::graph::new_uuid_simple();
    name += ".tmp";
    const fs::path tmp_path = dir.empty() ? fs::path(name) : dir / name;

    const int fd = ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return unexpected(errno_error(errno));
    TempFile tmp(tmp_path, fd);
    if (const int err = rerud::base::fd_io::write_all(tmp.fd(), bytes)) return unexpected(errno_error(err));
    if (::fchmod(tmp.fd(), mode) != 0) return unexpected(errno_error(errno));
    if (const int err = rerud::base::fd_io::sync_where_supported(tmp.fd())) return unexpected(errno_error(err));
    if (const int err = tmp.close_fd()) return unexpected(errno_error(err));

    if (expected) {
        auto current = read_file_if_exists(real);
        if (!current) return unexpected(current.error());
        if (*current != *expected) return unexpected(changed_meanwhile());
    }

    int err = 0;
    for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
        if (::rename(tmp.path().c_str(), real.c_str()) == 0) {
            tmp.keep();
            sync_folder(dir);
            return {};
        }
        err = errno;
        if (attempt < kRenameAttempts) std::this_thread::sleep_for(kRenamePause);
    }
    return unexpected(errno_error(err));
}

}  // namespace

rerud::base::expected<fs::path, IoError> resolve_final_link(const fs::path& path) {
    fs::path current = path;
    for (int i = 0; i <= kMaxLinks; ++i) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string buffer(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        ssize_t n = 0;
        for (;;) {
            n = ::readlink(current.c_str(), buffer.data(), buffer.size());
            if (n < 0) return unexpected(errno_error(errno));
            if (static_cast<std::size_t>(n) < buffer.size()) break;
            buffer.resize(buffer.size() * 2);
        }
        fs::path next(buffer.substr(0, static_cast<std::size_t>(n)));
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return unexpected(errno_error(ELOOP));
}

rerud::base::expected<std::string, IoError> read_to_end(int fd) {
    std::string out;
    if (const int err = rerud::base::fd_io::read_to_end(fd, out); err != 0) return unexpected(errno_error(err));
    return out;
}

rerud::base::expected<std::optional<std::string>, IoError> read_file_if_exists(const fs::path& path) {
    // Never waits: a FIFO at a tool's configuration or the status line's files would hold the
    // reader, the agent's terminal among them, until some process wrote to it.
    std::string bytes;
    if (const int err = rerud::base::fd_io::read_regular_file(path.c_str(), bytes); err != 0) {
        if (err == ENOENT) return std::optional<std::string>();
        // A folder keeps the system's own word for it, which the user is shown.
        struct stat st {};
        if (err == EINVAL && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return unexpected(errno_error(EISDIR));
        }
        return unexpected(errno_error(err));
    }
    return std::optional<std::string>(std::move(bytes));
}

bool is_regular_file_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_at(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

IoResult write_file_atomically(const fs::path& target, std::string_view bytes, bool executable) {
    return write_impl(target, bytes, executable, nullptr);
}

IoResult write_file_atomically_if(const fs::path& target, std::string_view bytes, bool executable,
                                  const std::optional<std::string>& expected) {
    return write_impl(target, bytes, executable, &expected);
}

IoError changed_meanwhile() { return IoError::custom(EAGAIN, kChangedText); }

bool is_changed_meanwhile(const IoError& error) noexcept {
    return error.code.value() == EAGAIN && error.message == kChangedText;
}

}  // namespace rerud::ai
