#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace rure::core::detail {

// The largest settings or runtime-state file read. Both hold a few kilobytes, and even years
// of learned app-to-project counts stay far below this; a larger file is no record of ours
// (another file copied over it, a disk error) and would hold the start for as long as it takes
// to read and parse, with memory many times its size.
inline constexpr std::size_t kMaxAppFileBytes = 16u * 1024 * 1024;

// The whole file as UTF-8 text; nothing when it is missing, not a regular file (a FIFO is
// refused without waiting for a writer), unreadable, larger than kMaxAppFileBytes or not
// valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace rure::core::detail
