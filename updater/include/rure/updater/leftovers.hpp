// What an update leaves on disk while it works: the private folder of a download
// ("revir_download_…" in the staging folder, up to 512 MiB) and the installation's folder
// ("revir_current_app…" for an AppImage, "revir_deb_update…" or "revir_rpm_update…" with the
// package's copy, beside the AppImage or in a temporary folder). Each is held by a lock
// on the folder for as long as its work uses it; one left by an update that was killed half-way
// holds no lock and is swept, at the start and before each download.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rure::updater {

inline constexpr std::string_view kDownloadPrefix = "revir_download_";
inline constexpr std::string_view kCurrentAppPrefix = "revir_current_app";
// The package kinds installed through an installer, each from a folder of its own.
inline constexpr std::array<std::string_view, 2> kPackageKinds = {"deb", "rpm"};

// The name prefix of the folder that holds a package of the kind ("deb", "rpm") for its installer.
inline std::string package_folder_prefix(std::string_view kind) {
    return "revir_" + std::string(kind) + "_update";
}

// Folders one download or installation makes before it gives up: each is lost only to a sweep
// that read it before its lock was taken, and is left to that sweep.
inline constexpr int kFolderAttempts = 16;

// An exclusive lock on a folder (flock on the folder itself), released with the object.
class FolderLock {
public:
    FolderLock() = default;
    // Takes the lock without waiting; an empty lock when the folder is in use or cannot be opened.
    static FolderLock take(const std::filesystem::path& folder);
    ~FolderLock();
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const noexcept { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Removes the folders named `prefix…` directly in `base` that are this user's own real folders
// (never a link) and that no running download or installation holds; the number removed.
// Failures are ignored.
std::size_t sweep_stale(const std::filesystem::path& base, std::string_view prefix) noexcept;

// The sweep of an update's leftovers: downloads in the staging folder, installation folders in
// the candidate folders of the installation (empty: none).
std::size_t sweep_leftovers(const std::filesystem::path& staging_base,
                            const std::vector<std::filesystem::path>& install_folders) noexcept;

}  // namespace rure::updater
