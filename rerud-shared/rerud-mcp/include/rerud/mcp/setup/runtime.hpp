// The copy of the shipped rerud-mcp in the suite container's folder "runtime", which the AI
// clients start. Installs are serialised across processes by the folder's two lock files.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include <rerud/mcp/setup/clients.hpp>
#include <rerud/mcp/setup/error.hpp>

namespace rerud::mcp::setup {

struct RuntimeDir {
    std::filesystem::path path;  // container + "runtime"
    std::chrono::nanoseconds lock_timeout = kRuntimeLockWait;

    static RuntimeDir of_container(const std::filesystem::path& container);
};

enum class RuntimeOutcome : std::uint8_t { Installed, Unchanged, KeptNewerRuntime };
const char* runtime_outcome_name(RuntimeOutcome outcome) noexcept;

// major, minor, patch.
using RuntimeVersion = std::array<std::uint64_t, 3>;
// Exactly three dot-separated decimal numbers, each within 64 bits and with at most one
// leading "+"; nothing else.
std::optional<RuntimeVersion> parse_runtime_version(std::string_view text);

inline constexpr const char* kRuntimeProgramName = "rerud-mcp";
inline constexpr const char* kRuntimeVersionFile = "rerud-mcp.version";
inline constexpr const char* kRuntimeFirstLock = ".lock";
inline constexpr const char* kRuntimeSecondLock = "runtime.oslock";

// runtime folder + "rerud-mcp".
std::filesystem::path runtime_program_path(const std::filesystem::path& runtime_dir);

// Brings the runtime folder's rerud-mcp to the shipped version under both locks: nothing when
// it already is that version, nothing when the version file names a newer version and the
// program is there, else a fresh copy and version file. The folder and the program are
// private to the user (0700), the version file and the lock files 0600. Blocks up to
// `lock_timeout` per lock.
SetupResult<RuntimeOutcome> install_runtime(const RuntimeDir& dir, const std::filesystem::path& shipped,
                                            std::string_view version);

}  // namespace rerud::mcp::setup
