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
// deletes all but the last `keep`. Failures to list or delete are ignored.
void prune_files(const std::filesystem::path& folder, std::string_view prefix, std::size_t keep) noexcept;

// Creates `path` as an empty file that only its owner may read and write (0600 whatever the
// umask; an existing file is emptied and narrowed to 0600). SQLite opening it keeps that mode
// and gives its journals the same, so a copy of the store is private from its first byte.
std::error_code create_private_file(const std::filesystem::path& path) noexcept;

// Creates the folder `path` with mode 0700 (its missing parents as usual); an existing
// folder is left as it is.
std::error_code create_private_dir(const std::filesystem::path& path) noexcept;

}  // namespace rure::storage::file_util
