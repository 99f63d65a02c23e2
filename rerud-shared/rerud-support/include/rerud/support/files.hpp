// Small file helpers the suite's apps share: reading a whole file, the atomic write (a hidden
// temporary sibling that is synced and renamed over the target) in two permission variants,
// and the size-based rotation of a log file. None of them logs; every failure comes back as
// an IoError for the caller to report.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rerud::support {

// A failed read, write or parse of a file.
struct IoError {
    enum class Kind : std::uint8_t {
        os,              // the system refused (code holds errno)
        unexpected_eof,  // a text ended before its value was complete
        invalid_data,    // a syntax or type error in a file's content
    };
    Kind kind = Kind::os;
    int code = 0;      // errno for `os`, else 0
    std::string text;  // shown to users and logged

    static IoError from_errno(int err);
    static IoError unexpected_eof(std::string detail);
    static IoError invalid_data(std::string detail);

    bool is_not_found() const noexcept;
    const std::string& to_string() const noexcept { return text; }
    bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = rerud::base::expected<T, IoError>;

// The whole file as bytes; nothing when it does not exist; any other failure is an error.
IoResult<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a reader sees the old or the new content, never a mix:
// a hidden temporary file in the target's folder (the current folder when the path has
// none) is written, synced and renamed over the target, then the folder is synced. The
// private variant creates the file with mode 0600, the other with 0666 before the umask. A
// crash leaves the previous file and at most one hidden ".tmp" file.
IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes);
IoResult<void> write_atomic_private(const std::filesystem::path& path, std::string_view bytes);

// Renames `path` to `path` + ".1" (replacing an older one) when it is strictly larger than
// `limit` bytes. False when it is not, or when its size cannot be read (no such file).
IoResult<bool> rotate_if_larger(const std::filesystem::path& path, std::uint64_t limit);

// A temporary file created exclusively in `dir`: ".<file name>.<pid>-<n>-<nanoseconds>.tmp",
// n a process-wide attempt counter; a clash builds a new name, 16 attempts in all.
struct TempFile {
    std::filesystem::path path;
    int fd = -1;
};
IoResult<TempFile> create_temp_file(const std::filesystem::path& dir, std::string_view file_name,
                                    unsigned mode);

// Flushes a folder's entries to disk (open, fsync, close).
IoResult<void> sync_dir(const std::filesystem::path& dir);

}  // namespace rerud::support
