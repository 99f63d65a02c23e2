// File helpers of the store's copies (private to the library).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace rure::storage::file_util {

// Removes "-wal", "-shm" and "-journal" files left beside `target` by an earlier database,
// so a fresh copy written there is not paired with a stale journal. Failures are ignored.
void remove_companions(const std::filesystem::path& target) noexcept;

// Among the regular files of `folder` whose name begins with `prefix`, sorted by path,
// deletes all but the last `keep`. `written`, the file just made, counts among the kept ones
// wherever its name sorts: a clock set back names it before older files. Failures to list or
// delete are ignored.
void prune_files(const std::filesystem::path& folder, std::string_view prefix, std::size_t keep,
                 const std::filesystem::path& written) noexcept;

// Creates `path` as an empty file that only its owner may read and write (0600 whatever the
// umask; an existing file is emptied and narrowed to 0600). SQLite opening it keeps that mode
// and gives its journals the same, so a copy of the store is private from its first byte.
std::error_code create_private_file(const std::filesystem::path& path) noexcept;

// The folder `folder` (the current one for an empty path) opened, with an exclusive flock on it:
// waited for with `wait`, else only tried. -1 when it cannot be opened or locked, or when the
// try found the lock taken. The lock goes when the descriptor is closed.
int open_locked_folder(const std::filesystem::path& folder, bool wait) noexcept;

// An exclusive flock held on a folder (the current one for an empty path) for this value's life.
// With `wait` the lock is waited for, without it only tried; `held()` tells whether it was got.
// Not held when the folder cannot be opened or locked, or when the try found it taken.
class FolderLock {
public:
    FolderLock(const std::filesystem::path& folder, bool wait) noexcept : fd_(open_locked_folder(folder, wait)) {}
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Creates the folder `path` with mode 0700 (its missing parents as usual); an existing
// folder is left as it is.
std::error_code create_private_dir(const std::filesystem::path& path) noexcept;

}  // namespace rure::storage::file_util
