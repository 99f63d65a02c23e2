// The suite container: the one folder all suite apps and rerud-mcp share.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/graph/error.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// The user's home folder: HOME when set and not empty, else the home folder of the account's
// entry in the password database; nothing when neither names one.
std::optional<std::filesystem::path> user_home_dir();

// Names of the shared entries inside the container.
namespace container_files {
inline constexpr std::string_view kCoreDatabase = "core.sqlite";
inline constexpr std::string_view kProjectionSuffix = ".projection.sqlite";
inline constexpr std::string_view kMarkerSuffix = ".migrating";
inline constexpr std::string_view kLockSuffix = ".oslock";
inline constexpr std::string_view kChangeFile = "graph.changed";
inline constexpr std::string_view kBackups = "backups";
inline constexpr std::string_view kRuntime = "runtime";
inline constexpr std::string_view kCursors = "cursors";
inline constexpr std::string_view kAiSessions = "ai-sessions";
inline constexpr std::string_view kAgentSessions = "agent-sessions";
inline constexpr std::string_view kRemote = "remote";
inline constexpr std::string_view kCatalogStateFile = "catalog-state.json";
// Lock names in use: "core", "catalog", "changebus", "runtime".
inline constexpr std::string_view kCoreLock = "core";
inline constexpr std::string_view kCatalogLock = "catalog";
inline constexpr std::string_view kChangeBusLock = "changebus";
inline constexpr std::string_view kRuntimeLock = "runtime";
}  // namespace container_files

class RerudContainer {
public:
    // RERUD_CONTAINER_DIR when set and not empty (a relative value is made absolute once per
    // process against the working directory of the first call), else XDG_DATA_HOME (absolute
    // only) or the home folder's ".local/share", joined with "rerud".
    static Result<std::filesystem::path> locate();
    // Creates the folder when missing (0700, missing ancestors 0700) and tightens it and the
    // suite entries in it once per process.
    static VoidResult ensure_dir(const std::filesystem::path& container);
    // True when the path is the default location (ignoring RERUD_CONTAINER_DIR).
    static bool is_default_dir(const std::filesystem::path& path);
    // container + app name + ".projection.sqlite"; no file access.
    static std::filesystem::path projection_path(const std::filesystem::path& container, SuiteApp app);
    // container + "core.sqlite".
    static std::filesystem::path core_path(const std::filesystem::path& container);
    // container + name + ".oslock".
    static std::filesystem::path lock_path(const std::filesystem::path& container, std::string_view name);
    // Clears group and other permission bits of one path (symbolic links left alone); failures are logged.
    static void tighten(const std::filesystem::path& path);
    // True when a direct entry name of the container belongs to the suite layout (and is tightened).
    static bool is_suite_entry(std::string_view name);
};

// Helpers for files the suite creates in the container: folders 0700, files 0600, set explicitly.
namespace container_io {
// Creates the folder and every missing ancestor with mode 0700.
VoidResult create_private_dirs(const std::filesystem::path& dir);
// Replaces a file whole: writes a temporary file (0600) in the same folder and renames it over the target.
VoidResult replace_file(const std::filesystem::path& target, std::string_view content);
}  // namespace container_io

}  // namespace rerud::graph
