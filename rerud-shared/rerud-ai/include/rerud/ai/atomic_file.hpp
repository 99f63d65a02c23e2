// The one writer of every file the agent tracking and the AI tools' configurations get: the
// hook script, the tools' JSON configurations, the status-line files, the read offsets and
// the session status files. Other programs read these files at any moment, so a file is
// never changed in place: the bytes go to a temporary sibling that is synced and then
// renamed onto the target.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>
#include <rerud/graph/error.hpp>

namespace rerud::ai {

using IoResult = rerud::base::expected<void, rerud::graph::IoError>;

// Writes `bytes` to ".<name>.<32 hex digits>.tmp" beside the file the target names (a
// symbolic link is followed to its final target, which is replaced while the link stays),
// syncs it and renames it onto that file, retrying a failed rename every 20 ms up to six
// attempts. The new file keeps the mode of the file it replaces; a new file gets 0600, and an
// executable one always 0755. Any failure removes the temporary file and leaves the target
// as it was.
IoResult write_file_atomically(const std::filesystem::path& target, std::string_view bytes, bool executable);

// The same write for a read-change-write: `expected` is what the caller read (nothing for a
// missing file). The target is read again just before the rename; when it no longer holds
// exactly that, nothing is replaced and the error is `changed_meanwhile()`.
IoResult write_file_atomically_if(const std::filesystem::path& target, std::string_view bytes, bool executable,
                                  const std::optional<std::string>& expected);

// The error of a guarded write whose target changed after it was read.
rerud::graph::IoError changed_meanwhile();
bool is_changed_meanwhile(const rerud::graph::IoError& error) noexcept;

// The file a path names after following symbolic links of its last component (at most 40);
// a dangling link gives the path it points to. ELOOP when the links do not end.
rerud::base::expected<std::filesystem::path, rerud::graph::IoError> resolve_final_link(
    const std::filesystem::path& path);

// The rest of an open file from its current position.
rerud::base::expected<std::string, rerud::graph::IoError> read_to_end(int fd);
// The whole regular file as bytes; nothing for a missing file; any other failure is an error,
// and so is a folder, FIFO or device at the path, refused without waiting for a writer.
rerud::base::expected<std::optional<std::string>, rerud::graph::IoError> read_file_if_exists(
    const std::filesystem::path& path);

// Whether the path names a regular file, or exists at all, after following symbolic links.
bool is_regular_file_at(const std::filesystem::path& path);
bool exists_at(const std::filesystem::path& path);

}  // namespace rerud::ai
