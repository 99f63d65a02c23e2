// File helpers of the store's copies (private to the library).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace rure::storage::file_util {

// Removes "-wal", "-shm" and "-journal" files left beside `target` by an earlier database,
// so a fresh copy written there is not paired with a stale journal. Failures are ignored.
void remove_companions(const std::filesystem::path& target) noexcept;

// Among the regular files of `folder` whose name begins with `prefix`, sorted by path,
// deletes all but the last `keep`. Failures to list or delete are ignored.
void prune_files(const std::filesystem::path& folder, std::string_view prefix, std::size_t keep) noexcept;

}  // namespace rure::storage::file_util
