// Writing backups: one file at a chosen path, or a time-stamped automatic backup with rotation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "rure/storage/backup/format.hpp"
#include "rure/storage/error.hpp"
#include "rure/storage/sqlite.hpp"
#include "rure/storage/store.hpp"

namespace rure::storage::backup {

// Writes one backup of the live store at `destination` (replaced atomically, mode 0600),
// encrypted when `password` is present and not empty. Returns the header's summary. The key of
// an encrypted backup is derived with `iterations` rounds, which the header records for the
// reader (at most kMaxIterations, the most a reader accepts); only tests that seal many
// backups ask for fewer than the default.
StoreResult<BackupSummary> create(const Store& store, const std::filesystem::path& destination,
                                  std::optional<std::string_view> password, std::string_view app_version,
                                  UtcDateTime created_at, std::uint32_t iterations = kDefaultIterations);

// The summary of the database on `conn` (row counts, first and last entry start). A backup
// takes it from its own copy of the store, so that it describes exactly what it carries.
StoreResult<BackupSummary> build_header(sql::Connection& conn, std::string_view app_version, UtcDateTime created_at);

// The start time of the first ("ASC") or last ("DESC") time entry; nothing without entries
// or when the stored text cannot be read.
StoreResult<std::optional<UtcDateTime>> boundary_start_time(sql::Connection& conn, std::string_view order);

// Writes an automatic backup named by `auto_file_name` (in the store's zone) into `folder`,
// then deletes the oldest automatic backups beyond `rotation_count` (0 counts as 1) and the
// temporary files that earlier runs ended mid-write left (remove_abandoned_backup_temps). The
// new file is on disk before anything is deleted. A folder that cannot be opened and listed
// fails the run before anything is written; a run that fails leaves no new file behind (one
// whose folder would not flush is removed again). Returns the new file's path. `iterations` as
// for create().
StoreResult<std::filesystem::path> write_rotated_backup(const Store& store, const std::filesystem::path& folder,
                                                        std::optional<std::string_view> password,
                                                        std::size_t rotation_count, std::string_view app_version,
                                                        UtcDateTime now,
                                                        std::uint32_t iterations = kDefaultIterations);

}  // namespace rure::storage::backup
