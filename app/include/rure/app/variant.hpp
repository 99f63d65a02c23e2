// Build variants, told apart by the application identifier: the release build, the probe
// build that test runs and UI tests of the finished application use, and the CI build that
// must never start as an application. A probe build runs only against data folders set up
// for it, well away from the real data of Rure, its sibling suite apps and the AI clients
// Rure can configure; it keeps secrets in memory and refuses operations that would change
// external services or AI-client settings (`refuse_in_test_build`).
//
// Refusals at start come before logging exists: "Rure: " + the German message +
// " Nicht gestartet." on standard error, exit code 1.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/entry.hpp>

namespace rure::app::variant {

enum class BuildVariant : std::uint8_t { Release = 0, Probe = 1 };

inline constexpr std::string_view kProbeIdentifier = "app.ziduve.rure.probe";
inline constexpr std::string_view kCiIdentifier = "app.ziduve.rure.ci";
inline constexpr std::string_view kProbeLogLine =
    "probe build: isolated data, memory secrets, external integrations disabled";

// The process-wide variant: unset until `init_probe_build` has run, then fixed.
std::optional<BuildVariant> build_variant();
// Set and holding Probe.
bool is_probe_build();
// Sets the variant once; false when it was already set.
bool set_build_variant(BuildVariant variant);

// The AI clients' configuration folders below the configuration folder ("Code", "Cursor",
// "Windsurf", "Claude", "Claude Desktop", "Codex") and their files below the home folder
// (".claude", ".claude.json", ".codex", ".gemini", ".cursor", ".codeium").
std::vector<std::filesystem::path> home_config_paths(const std::optional<std::filesystem::path>& config,
                                                     const std::optional<std::filesystem::path>& home);

// The real folders a probe build's folders must stay clear of, for one set of base folders:
// the app's own folders and the real locations (core candidate folders), the sibling apps'
// folders, the AI clients' configuration, and the tool homes.
std::vector<std::filesystem::path> protected_paths(const std::optional<std::filesystem::path>& data,
                                                   const std::optional<std::filesystem::path>& config,
                                                   const std::optional<std::filesystem::path>& home,
                                                   const std::optional<std::filesystem::path>& container,
                                                   const std::vector<std::filesystem::path>& tool_homes);

// The protected list of the probe checks from the environment: its XDG data and
// configuration folders, home folder, default suite container and the tool homes
// (CODEX_HOME, CLAUDE_CONFIG_DIR); then, for `account_home` (the user database's absolute
// home of the effective user), the same below that home.
std::vector<std::filesystem::path> real_protected_paths(const entry::Environment& env,
                                                        const std::optional<std::filesystem::path>& account_home);

// The variant an identifier asks for, or the German refusal message. A probe identifier
// runs the probe checks against `protected_list` and the environment's folders.
rerud::base::expected<BuildVariant, std::string> decide(std::string_view identifier, const entry::Environment& env,
                                                        const std::vector<std::filesystem::path>& protected_list);

// Decides and records the variant once per process, before logging, the data folders or
// the single-instance check exist. Returns the probe build's log line, nothing for a
// release build; a refusal or a second call ends the process with exit code 1.
std::optional<std::string> init_probe_build(std::string_view identifier);

// "Rure: {message} Nicht gestartet." and a line break on standard error; exit code 1.
[[noreturn]] void refuse_start(std::string_view message);

// The UI text lookup of the guard's refusal (the shared text tables, in the UI language).
// Until one is installed the key itself is the text.
using TextLookup = std::function<std::string(std::string_view key)>;
void set_text_lookup(TextLookup lookup);

// The guard of operations with outside effects: nothing in a release build; in a probe
// build the refusal text (key "probe.disabled"), logged as "test build: {} refused".
std::optional<std::string> refuse_in_test_build(std::string_view operation);

}  // namespace rure::app::variant
