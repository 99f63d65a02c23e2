#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace rure::core::detail {

// The whole file as UTF-8 text; nothing when it is missing, not a regular file,
// unreadable or not valid UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace rure::core::detail
