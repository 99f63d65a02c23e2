// The app's own folders and files are its user's alone: the data folder with its store,
// backups, logs and recovery copies holds every entry, client and rate, so other local users
// must not read any of it. Folders are made 0700 and files 0600 whatever the umask, and what an
// earlier run left readable by others is tightened at the start (never loosened).
#pragma once

#include <filesystem>
#include <system_error>

#include <rure/core/paths.hpp>

namespace rure::core::paths {

// Creates the folder 0700 (missing parents as usual) or tightens an existing one (as far as
// its owner lets this user).
std::error_code make_private_dir(const std::filesystem::path& dir) noexcept;
// Creates an empty file 0600 when it is missing, or tightens the existing one; never empties or
// opens it (closing a descriptor would drop this process's locks on the file).
std::error_code make_private_file(const std::filesystem::path& file) noexcept;
// Takes the group's and others' permissions off a file or folder (never adds any, never follows
// a symbolic link); a missing path is no failure.
std::error_code tighten(const std::filesystem::path& path) noexcept;
// Tightens what earlier runs left readable by others: the data folder and the configuration
// folder with the files directly in them (unless the user named that folder), and the data
// folder's "logs", "recovery" and "backups" with the files directly in those. Nothing else
// below is touched (the suite's container, or any other folder a user keeps there, keeps its
// modes). Failures are ignored.
void tighten_app_files(const AppDirs& dirs) noexcept;

}  // namespace rure::core::paths
