// Installing a verified update. How depends on how this copy was packaged (the bundle-type
// marker): a Debian or RPM package goes to dpkg or rpm through pkexec, with an argument vector
// and nothing else (no shell, no password dialogs, no sudo); an AppImage is replaced
// atomically: the new file (the verified file itself, or the ".AppImage" member of a tar.gz
// archive) is written in a private folder on the AppImage's device, synced, given the old
// file's mode and renamed over it. The running file is never moved away first, so a failure
// at any step leaves it as it was.
//
// Blocking: runs child processes and file work on the caller's thread (its blocking pool).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rerud/base/expected.hpp"
#include "rure/updater/updater.hpp"

namespace rure::updater {

struct InstallOptions {
    // The package kind; the program's own marker unless a test says otherwise.
    std::optional<PackageKind> package_kind = bundle_type();
    // The folders tried for the private folder, in order; empty: the system temporary folder,
    // the user cache folder and the folder of the file the update replaces.
    std::vector<std::filesystem::path> candidate_folders;
    // The largest AppImage taken out of a tar.gz; a bigger member fails the installation.
    std::uint64_t max_extracted_bytes = 2ull * 1024 * 1024 * 1024;
};

// The default candidate folders for `target`.
std::vector<std::filesystem::path> install_candidate_folders(const std::filesystem::path& target);

// A new folder "<base>/<prefix><6 random letters or digits>" with mode 0700; FileIo when it
// cannot be made ("too many temporary files exist" after 65,536 names in use).
rerud::base::expected<std::filesystem::path, UpdaterError> create_temp_dir(const std::filesystem::path& base,
                                                                           const std::string& prefix);

// Opens libarchive once per process, as the first install from a tar.gz does (an install fails
// with FileIo naming the library when it is missing); the error text when it is missing.
rerud::base::expected<void, std::string> open_archive_library();

// Installs the verified file for the update (its extract path is the file replaced).
rerud::base::expected<void, UpdaterError> install(const Update& update, const std::filesystem::path& verified_file,
                                                  const InstallOptions& options = {});

// Runs "pkexec <installer> <option> <package>" with the file copied into a private folder as
// "package.<kind>", locked while it is used (leftovers.hpp); ElevationDenied when the user
// refused or cancelled, PackageFailed ("Failed to install package", whatever the kind) for any
// other non-zero exit.
rerud::base::expected<void, UpdaterError> run_elevated(const std::filesystem::path& verified_file,
                                                       const std::string& installer, const std::string& option,
                                                       const std::string& kind,
                                                       const std::vector<std::filesystem::path>& candidates);

}  // namespace rure::updater
