#include <rerud/graph/migration_lock.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <rerud/graph/container.hpp>

namespace rerud::graph {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void HeldLock::release() noexcept {
    if (fd_ < 0) return;
    (void)::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
}

MigrationLock MigrationLock::writer(fs::path lock_file) {
    MigrationLock lock;
    lock.lock_path = std::move(lock_file);
    return lock;
}

MigrationLock MigrationLock::reader_of(const fs::path& database) {
    MigrationLock lock;
    lock.marker_path = fs::path(database.native() + std::string(container_files::kMarkerSuffix));
    return lock;
}

rerud::base::expected<std::optional<HeldLock>, IoError> MigrationLock::try_lock_file(const fs::path& path) {
    using R = rerud::base::expected<std::optional<HeldLock>, IoError>;
    const std::string& native = path.native();
    if (native.empty() || native.find('\0') != std::string::npos) {
        return R(rerud::base::unexpected(IoError::from_errno(EINVAL)));
    }
    // The lock file nearly always exists: it is opened first, and only a missing one (or a
    // missing folder) is created, so that every write does not pay for the folders' checks.
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        fs::path parent = path.parent_path();
        if (!parent.empty()) (void)container_io::create_private_dirs(parent);
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::fchmod(fd, 0600);
        } else if (errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
    }
    if (fd < 0) return R(rerud::base::unexpected(IoError::from_errno(errno)));

    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return std::optional<HeldLock>();
        return R(rerud::base::unexpected(IoError::from_errno(err)));
    }
    HeldLock held(fd);
    // The lock counts only when the path still names the file that was locked; a lock file that
    // was removed or replaced in between would exclude nobody.
    struct stat mine {};
    struct stat now {};
    if (::fstat(fd, &mine) != 0 || ::stat(path.c_str(), &now) != 0 || mine.st_dev != now.st_dev ||
        mine.st_ino != now.st_ino) {
        held.release();
        return std::optional<HeldLock>();
    }
    return std::optional<HeldLock>(std::move(held));
}

bool MigrationLock::wait_for_marker(std::chrono::nanoseconds wait, const std::stop_token& stop) const {
    if (!marker_path) return true;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (stop.stop_requested()) return false;
        struct stat st {};
        if (::stat(marker_path->c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return true;
        } else {
            auto modified = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            auto now = std::chrono::system_clock::now();
            if (modified <= now && now - modified > stale_after) return true;
        }
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

Result<HeldLock> MigrationLock::acquire(std::chrono::nanoseconds timeout) const {
    if (!lock_path) return fail(GraphError::store_unavailable(texts::kNoWriterLock));
    const auto deadline = Clock::now() + timeout;
    std::optional<IoError> last_io;
    for (;;) {
        auto attempt = try_lock_file(*lock_path);
        if (attempt) {
            if (attempt.value()) return std::move(*attempt.value());
        } else {
            last_io = attempt.error();
        }
        if (Clock::now() >= deadline) {
            if (last_io) return fail(GraphError::io(*last_io));
            return fail(GraphError::lock_timeout(lock_path->filename().string()));
        }
        std::this_thread::sleep_for(kLockRetryPause);
    }
}

}  // namespace rerud::graph
