// Small file and text steps shared by the companion's file code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::remote::companion::detail {

// The whole file; nothing when it cannot be opened or read (errno tells why).
std::optional<std::string> read_whole(const std::filesystem::path& path);
// White space (space, tab, line feed, carriage return, form feed, vertical tab) cut at both ends.
std::string_view trim_space(std::string_view text);
// Writes every byte (an interrupted write is retried); a write that takes nothing is an error.
base::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace rerud::remote::companion::detail
