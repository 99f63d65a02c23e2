#include "file_util.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace rure::storage::file_util {

namespace fs = std::filesystem;

void remove_companions(const fs::path& target) noexcept {
    try {
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            std::error_code ec;
            fs::path companion = target;
            companion += suffix;
            fs::remove(companion, ec);
        }
    } catch (...) {
    }
}

void prune_files(const fs::path& folder, std::string_view prefix, std::size_t keep, const fs::path& written) noexcept {
    try {
        std::error_code ec;
        std::vector<fs::path> matches;
        bool found_written = false;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind(prefix, 0) != 0) continue;
            if (it->path().filename() == written.filename()) {
                found_written = true;
                continue;
            }
            matches.push_back(it->path());
        }
        if (found_written && keep > 0) --keep;
        if (matches.size() <= keep) return;
        std::sort(matches.begin(), matches.end());
        for (std::size_t i = 0; i + keep < matches.size(); ++i) {
            std::error_code rm;
            fs::remove(matches[i], rm);
        }
    } catch (...) {
    }
}

std::error_code create_private_file(const fs::path& path) noexcept {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::error_code(errno, std::system_category());
    std::error_code ec;
    if (::fchmod(fd, 0600) != 0) ec = std::error_code(errno, std::system_category());
    ::close(fd);
    return ec;
}

int open_locked_folder(const fs::path& folder, bool wait) noexcept {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::error_code create_private_dir(const fs::path& path) noexcept {
    std::error_code ec;
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        fs::create_directories(parent, ec);
        if (ec) return ec;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::error_code(errno, std::system_category());
    if (!fs::is_directory(path, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
    return ec;
}

}  // namespace rure::storage::file_util
