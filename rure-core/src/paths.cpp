#include <rure/core/paths.hpp>

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace rure::core::paths {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

std::optional<fs::path> lookup_account_home() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* result = nullptr;
    for (;;) {
        const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        break;
    }
    if (result == nullptr || result->pw_dir == nullptr || *result->pw_dir == '\0') return std::nullopt;
    return fs::path(result->pw_dir);
}

std::optional<std::string> non_empty(const std::optional<std::string>& v) {
    if (!v || v->empty()) return std::nullopt;
    return v;
}

// XDG_*_HOME when absolute, otherwise `fallback` below the home folder.
std::optional<fs::path> xdg_home(const std::optional<std::string>& value, const char* fallback,
                                 const std::optional<fs::path>& home) {
    if (value && !value->empty() && (*value)[0] == '/') return fs::path(*value);
    if (home) return *home / fallback;
    return std::nullopt;
}

// The working folder of the first resolution, so that relative overrides mean the same
// folder for the whole life of the process.
const fs::path& start_folder() {
    static const fs::path folder = [] {
        std::error_code ec;
        fs::path p = fs::current_path(ec);
        return ec ? fs::path("/") : p;
    }();
    return folder;
}

fs::path absolute_from(const fs::path& base, const std::string& value) {
    fs::path p(value);
    if (p.is_absolute()) return p;
    return base / p;
}

}  // namespace

rerud::base::expected<AppDirs, DirsError> AppDirs::resolve(const std::optional<fs::path>& data_home,
                                                            const std::optional<fs::path>& config_home) {
    if (!data_home) {
        return rerud::base::unexpected(DirsError{
            "cannot find the data folder: HOME is not set, the user account has no home folder and "
            "XDG_DATA_HOME is not an absolute path; set RURE_DATA_DIR"});
    }
    AppDirs dirs;
    dirs.data_dir = *data_home / "rure";
    dirs.config_dir = config_home ? *config_home / "rure" : dirs.data_dir / "config";
    return dirs;
}

DirsEnvironment DirsEnvironment::current() {
    DirsEnvironment env;
    env.working_folder = start_folder();
    env.home = env_nonempty("HOME");
    if (!env.home) {
        if (auto h = lookup_account_home()) env.account_home = h->string();
    }
    env.xdg_data_home = env_nonempty("XDG_DATA_HOME");
    env.xdg_config_home = env_nonempty("XDG_CONFIG_HOME");
    env.rure_data_dir = env_nonempty("RURE_DATA_DIR");
    env.rure_config_dir = env_nonempty("RURE_CONFIG_DIR");
    return env;
}

rerud::base::expected<AppDirs, DirsError> resolve_dirs(const DirsEnvironment& env) {
    std::optional<fs::path> home;
    if (auto h = non_empty(env.home)) {
        home = fs::path(*h);
    } else if (auto a = non_empty(env.account_home)) {
        home = fs::path(*a);
    }
    const std::optional<fs::path> data_home = xdg_home(env.xdg_data_home, ".local/share", home);
    const std::optional<fs::path> config_home = xdg_home(env.xdg_config_home, ".config", home);

    AppDirs dirs;
    if (auto data = non_empty(env.rure_data_dir)) {
        dirs.data_dir = absolute_from(env.working_folder, *data);
        dirs.config_dir = config_home ? *config_home / "rure" : dirs.data_dir / "config";
    } else {
        auto resolved = AppDirs::resolve(data_home, config_home);
        if (!resolved) return rerud::base::unexpected(resolved.error());
        dirs = *resolved;
    }
    if (auto config = non_empty(env.rure_config_dir)) dirs.config_dir = absolute_from(env.working_folder, *config);
    return dirs;
}

rerud::base::expected<AppDirs, DirsError> AppDirs::from_env() { return resolve_dirs(DirsEnvironment::current()); }

rerud::base::expected<void, CoreError> ensure_dirs(const AppDirs& dirs) {
    for (const fs::path& dir : {dirs.data_dir, dirs.config_dir, dirs.data_dir / "logs", dirs.data_dir / "recovery"}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return rerud::base::unexpected(CoreError::io(ec));
    }
    return {};
}

fs::path log_file(const AppDirs& dirs) { return dirs.data_dir / "logs" / "rure.log"; }

}  // namespace rure::core::paths
