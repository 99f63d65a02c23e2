#include "rure/updater/leftovers.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "rerud/base/log.hpp"

namespace rure::updater {

FolderLock FolderLock::take(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    // A sweep may have taken and removed the folder between its opening and the lock: the lock
    // of a folder no longer in its place holds nothing.
    struct stat st {};
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
        ::close(fd);
        return {};
    }
    return FolderLock(fd);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::size_t sweep_stale(const std::filesystem::path& base, std::string_view prefix) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        std::vector<std::filesystem::path> found;
        for (std::filesystem::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
        }
        for (const auto& folder : found) {
            struct stat st {};
            if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
            const FolderLock lock = FolderLock::take(folder);
            if (!lock.held()) continue;  // a running download or installation
            std::filesystem::remove_all(folder, ec);
            if (!ec) {
                ++removed;
                rerud::base::log::get("rure_updater::leftovers")->info("update leftover removed: {}", folder.string());
            }
        }
    } catch (...) {
    }
    return removed;
}

std::size_t sweep_leftovers(const std::filesystem::path& staging_base,
                            const std::vector<std::filesystem::path>& install_folders) noexcept {
    std::size_t removed = staging_base.empty() ? 0 : sweep_stale(staging_base, kDownloadPrefix);
    for (const auto& folder : install_folders) {
        removed += sweep_stale(folder, kCurrentAppPrefix);
        try {
            for (const auto kind : kPackageKinds) removed += sweep_stale(folder, package_folder_prefix(kind));
        } catch (...) {
        }
    }
    return removed;
}

}  // namespace rure::updater
