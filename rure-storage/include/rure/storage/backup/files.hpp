// Backup file names, the automatic rotation, and the careful file operations that backups and
// restores share: private scratch folders, synced atomic replacement, synced copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <rerud/base/expected.hpp>

#include "rure/core/time.hpp"

namespace date {
class time_zone;
}

namespace rure::storage::backup {

// "Rure-2025-03-01.zamtbackup": the name the save dialog proposes (local date in `zone`;
// UTC when `zone` is null).
std::string default_file_name(rure::core::time::UtcDateTime instant, const date::time_zone* zone);
// "Rure-2025-03-01-093015.zamtbackup": the name of an automatic backup.
std::string auto_file_name(rure::core::time::UtcDateTime instant, const date::time_zone* zone);
// True for exactly the names automatic backups use ("Rure-YYYY-MM-DD-HHMMSS.zamtbackup").
bool is_auto_backup_name(std::string_view name);

// The folder "recovery" beside the store file ("recovery" when the path has no parent).
std::filesystem::path recovery_dir(const std::filesystem::path& store_path);

// Deletes the oldest automatic backups in `folder` beyond `keep` (newest by modification time
// first). Only names of automatic backups are considered, and `keep_path` (the backup just
// written) is never deleted. Fails only when the folder cannot be listed (the error's text).
rerud::base::expected<void, std::string> rotate_backups(const std::filesystem::path& folder, std::size_t keep,
                                                        const std::filesystem::path& keep_path);

// The scratch folder of one running backup or restore, `.<prefix>-<uuid>`. While this value
// lives the folder is locked (an flock on the folder itself), which tells every other thread and
// process that it is in use; it goes, with everything in it, when the value goes. An empty value
// holds no folder.
class ScratchDir {
public:
    ScratchDir() = default;
    ScratchDir(std::filesystem::path path, int lock_fd) noexcept : path_(std::move(path)), lock_fd_(lock_fd) {}
    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&& other) noexcept;
    ~ScratchDir();
    const std::filesystem::path& path() const noexcept { return path_; }
    // The uuid of the folder's name.
    std::string id() const;

private:
    void remove() noexcept;
    std::filesystem::path path_;
    int lock_fd_ = -1;
};

// A new scratch folder `<parent>/.<prefix>-<uuid>` (mode 0700; missing parents are created),
// locked before any other process can look at it. With an empty parent the system's temporary
// folder (TMPDIR, else /tmp) is used.
rerud::base::expected<ScratchDir, std::error_code> make_scratch_dir(const std::filesystem::path& parent,
                                                                    std::string_view prefix);
// Removes what backups and restores of the store at `store_path` left when they ended without
// cleaning up (a quit, a crash, a power loss): their scratch folders beside the store, and the
// prepared file a restore puts beside the store file, `.<store file name>.restore-<uuid>`. Only
// what no running backup or restore holds goes, in this process or any other; nothing is
// removed when the folder cannot be locked. Failures are ignored.
void remove_abandoned_scratch(const std::filesystem::path& store_path) noexcept;
// Removes from the automatic backups' `folder` the temporary files of automatic backups whose
// writing ended before the rename (".<automatic backup name>.<uuid>.tmp", see
// write_file_atomically) and that no writer holds locked. No other file is touched; a file that
// cannot be removed is logged and stays.
void remove_abandoned_backup_temps(const std::filesystem::path& folder) noexcept;
// Removes a folder and everything in it, ignoring errors.
void remove_tree_quietly(const std::filesystem::path& path) noexcept;

// Who may read a file write_file_atomically writes.
enum class FileAccess {
    // Mode 0600 whatever the umask and whatever the replaced file had: backups, the keyring's record.
    ownerOnly,
    // A document for others too (an export): a new file gets 0666 less the umask, a replaced
    // regular file keeps its permission bits.
    document,
};

// Writes `bytes` to a hidden temporary file beside `destination` (".<name>.<uuid>.tmp", with the
// mode `access` gives, under an exclusive flock until it is renamed or removed), syncs it,
// renames it over the destination and syncs the folder. On failure the destination is untouched
// and the temporary file is removed; only a folder that fails to sync is reported after the new
// file is in place, and a file system that cannot flush folders at all (EINVAL, ENOSYS,
// EOPNOTSUPP) is no failure.
rerud::base::expected<void, std::error_code> write_file_atomically(const std::filesystem::path& destination,
                                                                  std::span<const std::uint8_t> bytes,
                                                                  FileAccess access = FileAccess::ownerOnly);
// Writes a new file (created or truncated) with the given mode and syncs it.
rerud::base::expected<void, std::error_code> write_file_synced(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes,
                                                              unsigned mode = 0600);
// Copies a file (the target created or truncated, mode 0600) and syncs the copy.
rerud::base::expected<void, std::error_code> copy_file_synced(const std::filesystem::path& from,
                                                             const std::filesystem::path& to);
// Syncs a folder's entries to disk.
rerud::base::expected<void, std::error_code> sync_dir(const std::filesystem::path& dir);


}  // namespace rure::storage::backup
