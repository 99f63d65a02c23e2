#include <rure/core/paths.hpp>
#include <rure/core/private_files.hpp>

#include <rerud/base/home_folder.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rure::core::paths {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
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
        if (auto h = rerud::base::account_home(::getuid())) env.account_home = h->string();
    }
    env.xdg_data_home = env_nonempty("XDG_DATA_HOME");
    env.xdg_config_home = env_nonempty("XDG_CONFIG_HOME");
    env.rure_data_dir = env_nonempty("RURE_DATA_DIR");
    env.rure_config_dir = env_nonempty("RURE_CONFIG_DIR");
    return env;
}

std::optional<fs::path> home_folder(const DirsEnvironment& env) {
    if (auto h = non_empty(env.home)) return fs::path(*h);
    if (auto a = non_empty(env.account_home)) return fs::path(*a);
    return std::nullopt;
}

std::optional<fs::path> data_home(const DirsEnvironment& env) {
    return xdg_home(env.xdg_data_home, ".local/share", home_folder(env));
}

std::optional<fs::path> config_home(const DirsEnvironment& env) {
    return xdg_home(env.xdg_config_home, ".config", home_folder(env));
}

std::optional<fs::path> effective_account_home() {
    auto home = rerud::base::account_home(::geteuid());
    if (!home || !home->is_absolute()) return std::nullopt;
    return home;
}

rerud::base::expected<AppDirs, DirsError> resolve_dirs(const DirsEnvironment& env) {
    const std::optional<fs::path> data_home = paths::data_home(env);
    const std::optional<fs::path> config_home = paths::config_home(env);

    AppDirs dirs;
    if (auto data = non_empty(env.rure_data_dir)) {
        dirs.data_dir = absolute_from(env.working_folder, *data);
        dirs.data_dir_given = true;
        dirs.config_dir = config_home ? *config_home / "rure" : dirs.data_dir / "config";
    } else {
        auto resolved = AppDirs::resolve(data_home, config_home);
        if (!resolved) return rerud::base::unexpected(resolved.error());
        dirs = *resolved;
    }
    if (auto config = non_empty(env.rure_config_dir)) {
        dirs.config_dir = absolute_from(env.working_folder, *config);
        dirs.config_dir_given = true;
    }
    return dirs;
}

rerud::base::expected<AppDirs, DirsError> AppDirs::from_env() { return resolve_dirs(DirsEnvironment::current()); }

std::error_code tighten(const fs::path& path) noexcept {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : std::error_code(errno, std::system_category());
    if (S_ISLNK(st.st_mode) || (st.st_mode & 0077) == 0) return {};
    if (::chmod(path.c_str(), st.st_mode & 07700) != 0) return std::error_code(errno, std::system_category());
    return {};
}

std::error_code make_private_dir(const fs::path& dir) noexcept {
    std::error_code ec;
    if (const fs::path parent = dir.parent_path(); !parent.empty() && parent != dir) {
        fs::create_directories(parent, ec);
        if (ec) return ec;
    }
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST) return std::error_code(errno, std::system_category());
        if (!fs::is_directory(dir, ec)) return ec ? ec : std::make_error_code(std::errc::not_a_directory);
        (void)tighten(dir);  // a folder of another owner is used as it is
    }
    return {};
}

std::error_code make_private_file(const fs::path& file) noexcept {
    // An existing file is never opened here: closing a descriptor of a file drops every POSIX
    // lock this process holds on it, through any descriptor, so opening the store again would
    // take the locks of SQLite's connections already open on it.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? tighten(file) : std::error_code(errno, std::system_category());
    ::close(fd);
    return {};
}

namespace {
// One of the app's folders: made private, or tightened when it exists, except an existing
// folder the user named, which keeps its modes.
rerud::base::expected<void, CoreError> ensure_folder(const fs::path& dir, bool given) {
    std::error_code ec;
    if (given && fs::is_directory(dir, ec)) return {};
    if (std::error_code made = make_private_dir(dir)) return rerud::base::unexpected(CoreError::folder(dir, made));
    return {};
}
}  // namespace

rerud::base::expected<void, CoreError> ensure_dirs(const AppDirs& dirs) {
    RERUD_TRY(ensure_folder(dirs.data_dir, dirs.data_dir_given));
    RERUD_TRY(ensure_folder(dirs.config_dir, dirs.config_dir_given));
    RERUD_TRY(ensure_folder(dirs.data_dir / "logs", false));
    return ensure_folder(dirs.data_dir / "recovery", false);
}

rerud::base::expected<void, CoreError> ensure_log_dir(const AppDirs& dirs) {
    RERUD_TRY(ensure_folder(dirs.data_dir, dirs.data_dir_given));
    return ensure_folder(dirs.data_dir / "logs", false);
}

namespace {
// The folder and the files directly in it.
void tighten_folder(const fs::path& dir) noexcept {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(dir, ec))) return;
    (void)tighten(dir);
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) (void)tighten(it->path());
    }
}
}  // namespace

void tighten_app_files(const AppDirs& dirs) noexcept {
    try {
        if (!dirs.data_dir_given) tighten_folder(dirs.data_dir);
        if (!dirs.config_dir_given) tighten_folder(dirs.config_dir);
        for (const fs::path& dir : {dirs.data_dir / "logs", dirs.data_dir / "recovery", dirs.data_dir / "backups"}) {
            tighten_folder(dir);
        }
    } catch (...) {
    }
}

fs::path log_file(const AppDirs& dirs) { return dirs.data_dir / "logs" / "rure.log"; }

std::vector<fs::path> candidate_dirs(const std::optional<fs::path>& data_home,
                                     const std::optional<fs::path>& config_home, const std::optional<fs::path>& extra,
                                     const std::optional<fs::path>& home) {
    std::vector<fs::path> out;
    if (auto dirs = AppDirs::resolve(data_home, config_home)) {
        out.push_back(dirs->data_dir);
        out.push_back(dirs->config_dir);
    } else if (config_home) {
        out.push_back(*config_home / "rure");
    }
    if (extra) out.push_back(*extra);
    if (home) {
        out.push_back(*home / ".local/share/rure");
        out.push_back(*home / ".config/rure");
        out.push_back(*home / ".local/share/rerud");
    }
    return out;
}

std::string comparison_key(const fs::path& path) { return path.string(); }

namespace {

// The named components of a comparison key; "." and empty components (a trailing
// separator) name nothing, so "/a/./b/" compares as "/a/b".
std::vector<std::string> key_components(const std::string& key) {
    std::vector<std::string> out;
    for (const fs::path& part : fs::path(key)) {
        if (part.empty() || part == ".") continue;
        out.push_back(part.string());
    }
    return out;
}

// Whether `key` begins with all components of `prefix`.
bool starts_with_components(const std::vector<std::string>& key, const std::vector<std::string>& prefix) {
    return prefix.size() <= key.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

}  // namespace

bool is_isolated(const fs::path& path, const std::vector<fs::path>& protected_paths) {
    const std::string text = path.string();
    if (text.empty() || text.front() != '/') return false;
    for (const fs::path& part : path)
        if (part == "..") return false;
    const std::vector<std::string> key = key_components(comparison_key(path));
    for (const fs::path& guarded : protected_paths) {
        const std::string guarded_text = guarded.string();
        if (guarded_text.empty() || guarded_text.front() != '/') continue;
        const std::vector<std::string> guarded_key = key_components(comparison_key(guarded));
        if (starts_with_components(key, guarded_key) || starts_with_components(guarded_key, key)) return false;
    }
    return true;
}

bool crosses_symlink(const fs::path& path) {
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        if (part == path.root_directory() || part == "." || part == ".." || part.empty()) continue;
        struct stat st {};
        if (::lstat(prefix.c_str(), &st) != 0) return errno != ENOENT;
        if (S_ISLNK(st.st_mode)) return true;
    }
    return false;
}

}  // namespace rure::core::paths
