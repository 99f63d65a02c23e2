// The application's data and configuration folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/errors.hpp>

namespace rure::core::paths {

// Why the folders could not be determined.
struct DirsError {
    std::string message;
};

// What folder resolution reads from the process: the environment variables (absent when
// unset or empty), the account's home folder and the working folder of the first call.
struct DirsEnvironment {
    std::optional<std::string> home;             // HOME
    std::optional<std::string> account_home;     // home folder of the user's account entry
    std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
    std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
    std::optional<std::string> rure_data_dir;    // RURE_DATA_DIR
    std::optional<std::string> rure_config_dir;  // RURE_CONFIG_DIR
    std::filesystem::path working_folder;        // base of relative overrides

    // Reads the current process's values (the working folder captured once per process).
    static DirsEnvironment current();
};

struct AppDirs;
// Folder resolution from explicit inputs (the pure core of AppDirs::from_env).
rerud::base::expected<AppDirs, DirsError> resolve_dirs(const DirsEnvironment& env);

struct AppDirs {
    std::filesystem::path data_dir;    // holds "state.json", "logs" and "recovery"
    std::filesystem::path config_dir;  // holds "settings.json"
    // Named by the user (RURE_DATA_DIR, RURE_CONFIG_DIR) rather than the app's own place: such
    // a folder may be one others share, so an existing one keeps its modes and those of the
    // files in it; the app's folders made below it are private all the same.
    bool data_dir_given = false;
    bool config_dir_given = false;

    friend bool operator==(const AppDirs&, const AppDirs&) = default;

    // The folders before environment overrides: "rure" below the data home and the
    // configuration home; without a configuration home, "config" below the data folder.
    // Fails when there is no data home (no relative "./rure" fallback).
    static rerud::base::expected<AppDirs, DirsError> resolve(const std::optional<std::filesystem::path>& data_home,
                                                             const std::optional<std::filesystem::path>& config_home);

    // Resolves the folders from the environment: HOME (or the account's home folder),
    // XDG_DATA_HOME / XDG_CONFIG_HOME when absolute, then RURE_DATA_DIR / RURE_CONFIG_DIR
    // when set and not empty. Relative override values are made absolute against the
    // working folder of the process's first call, so later calls agree after a chdir.
    // Fails with a clear message when no home folder is known and RURE_DATA_DIR is unset.
    static rerud::base::expected<AppDirs, DirsError> from_env();
};

// Creates the data folder, the configuration folder, "logs" and "recovery" below the
// data folder, in this order, private to the user; the first failure is returned (Io). An
// existing folder is tightened, except a data or configuration folder the user named.
rerud::base::expected<void, CoreError> ensure_dirs(const AppDirs& dirs);

// The data folder and its "logs", as `ensure_dirs` makes them: for the log the start opens
// before the other folders exist.
rerud::base::expected<void, CoreError> ensure_log_dir(const AppDirs& dirs);

// "<data_dir>/logs/rure.log".
std::filesystem::path log_file(const AppDirs& dirs);

// The base folders folder resolution starts from: the home folder (HOME, else the account's),
// and the XDG data and configuration homes (the variable when absolute, else ".local/share"
// and ".config" below the home folder).
std::optional<std::filesystem::path> home_folder(const DirsEnvironment& env);
std::optional<std::filesystem::path> data_home(const DirsEnvironment& env);
std::optional<std::filesystem::path> config_home(const DirsEnvironment& env);

// The home folder the user database names for the effective user, when it is absolute.
std::optional<std::filesystem::path> effective_account_home();

// Real data locations that isolated folders (demo mode, test builds) must stay clear of:
// the app's data and configuration folders for these base folders (as AppDirs::resolve
// gives them), `extra` (the suite container, as a rule), and below `home` ".local/share/rure",
// ".config/rure" and ".local/share/rerud".
std::vector<std::filesystem::path> candidate_dirs(const std::optional<std::filesystem::path>& data_home,
                                                  const std::optional<std::filesystem::path>& config_home,
                                                  const std::optional<std::filesystem::path>& extra,
                                                  const std::optional<std::filesystem::path>& home);

// The form in which paths are compared: on Linux the path itself (exact, case-sensitive).
std::string comparison_key(const std::filesystem::path& path);

// An absolute path without ".." components that neither lies inside nor contains any of the
// absolute `protected_paths` (compared component by component; relative ones are skipped).
bool is_isolated(const std::filesystem::path& path, const std::vector<std::filesystem::path>& protected_paths);

// Whether a path leads through a symbolic link: each prefix of its named components is
// inspected without following links; a link, or a prefix that cannot be inspected for a
// reason other than not existing, answers true; the first missing prefix answers false.
bool crosses_symlink(const std::filesystem::path& path);

}  // namespace rure::core::paths
