#include <rerud/graph/container.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include <rerud/base/fd_io.hpp>
#include <rerud/base/home_folder.hpp>
#include <rerud/base/log.hpp>
#include <rerud/graph/uuid.hpp>

namespace rerud::graph {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::optional<fs::path> user_home_dir() { return rerud::base::home_folder(); }

namespace {

std::optional<fs::path> default_location() {
    std::optional<fs::path> data;
    if (auto xdg = env_value("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
        data = fs::path(*xdg);
    } else if (auto home = user_home_dir()) {
        data = *home / ".local/share";
    }
    if (!data) return std::nullopt;
    return *data / "rerud";
}

// Path components without empty and "." parts, so "a/b/", "a/./b" and "a/b" compare equal.
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string& s = part.native();
        if (s.empty() || s == ".") continue;
        out.push_back(s);
    }
    return out;
}

bool same_path(const fs::path& a, const fs::path& b) {
    return a.native() == b.native() || components(a) == components(b);
}

bool is_dir(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::mutex& tightened_mutex() {
    static std::mutex m;
    return m;
}

std::vector<fs::path>& tightened_list() {
    static std::vector<fs::path> list;
    return list;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_suite_database(std::string_view name) {
    using namespace container_files;
    if (name == kCoreDatabase) return true;
    for (SuiteApp app : kAllSuiteApps) {
        if (app == SuiteApp::core) continue;
        std::string projection = std::string(suite_app_name(app)) + std::string(kProjectionSuffix);
        if (name == projection) return true;
    }
    return false;
}

}  // namespace

Result<fs::path> RerudContainer::locate() {
    if (auto value = env_value("RERUD_CONTAINER_DIR")) {
        fs::path p(*value);
        if (p.is_absolute()) return p;
        // A relative value is resolved once per process, so a later change of the working
        // directory cannot move the container.
        static std::mutex m;
        static std::map<std::string, fs::path> resolved;
        std::lock_guard<std::mutex> guard(m);
        auto it = resolved.find(*value);
        if (it != resolved.end()) return it->second;
        std::error_code ec;
        fs::path absolute = fs::absolute(p, ec);
        if (ec) return fail(GraphError::io(ec));
        resolved.emplace(*value, absolute);
        return absolute;
    }
    auto location = default_location();
    if (!location) return fail(GraphError::container_unavailable());
    return *location;
}

bool RerudContainer::is_default_dir(const fs::path& path) {
    auto location = default_location();
    if (!location) return false;
    return same_path(path, *location);
}

fs::path RerudContainer::projection_path(const fs::path& container, SuiteApp app) {
    return container / (std::string(suite_app_name(app)) + std::string(container_files::kProjectionSuffix));
}

fs::path RerudContainer::core_path(const fs::path& container) {
    return container / std::string(container_files::kCoreDatabase);
}

fs::path RerudContainer::lock_path(const fs::path& container, std::string_view name) {
    return container / (std::string(name) + std::string(container_files::kLockSuffix));
}

bool RerudContainer::is_suite_entry(std::string_view name) {
    using namespace container_files;
    if (name == kChangeFile || name == kBackups || name == kRuntime || name == kCursors || name == kAiSessions ||
        name == kAgentSessions || name == kRemote || name == kCatalogStateFile) {
        return true;
    }
    if (is_suite_database(name)) return true;
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-shm"), kMarkerSuffix}) {
        if (ends_with(name, suffix) && is_suite_database(name.substr(0, name.size() - suffix.size()))) return true;
    }
    if (ends_with(name, kLockSuffix) && name.size() > kLockSuffix.size()) return true;
    return false;
}

void RerudContainer::tighten(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) return;
    if ((st.st_mode & 0077) == 0) return;
    mode_t mode = st.st_mode & 07700;
    // Change the mode through a descriptor opened without following links, so a link swapped in
    // after the look above is never followed.
    int rc = -1;
    int err = 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        struct stat again {};
        if (::fstat(fd, &again) == 0 && again.st_dev == st.st_dev && again.st_ino == st.st_ino) {
            rc = ::fchmod(fd, mode);
            if (rc != 0) err = errno;
        } else {
            err = ESTALE;
        }
        ::close(fd);
    } else if (errno == ELOOP) {
        return;
    } else {
        // Not readable by the owner (e.g. mode 0244): fall back to the path form.
        rc = ::fchmodat(AT_FDCWD, path.c_str(), mode, 0);
        if (rc != 0) err = errno;
    }
    if (rc != 0) {
        rerud::base::log::get("rerud_graph::container")
            ->debug("container permissions not tightened: {} path={}", IoError::from_errno(err).to_string(), path.string());
    }
}

VoidResult RerudContainer::ensure_dir(const fs::path& container) {
    if (!is_dir(container)) {
        fs::path parent = container.parent_path();
        if (!parent.empty()) RERUD_TRY(container_io::create_private_dirs(parent));
        if (::mkdir(container.c_str(), 0700) != 0) {
            int err = errno;
            if (err != EEXIST) return fail(GraphError::io_errno(err));
            if (!is_dir(container)) return fail(GraphError::io_errno(EEXIST));
        } else {
            ::chmod(container.c_str(), 0700);
        }
    }

    std::lock_guard<std::mutex> guard(tightened_mutex());
    auto& list = tightened_list();
    for (const auto& done : list) {
        if (same_path(done, container)) return {};
    }
    tighten(container);
    std::error_code ec;
    fs::directory_iterator it(container, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::string name = it->path().filename().string();
            if (is_suite_entry(name)) tighten(container / name);
        }
    }
    list.push_back(container);
    return {};
}

namespace container_io {

VoidResult create_private_dirs(const fs::path& dir) {
    if (dir.empty() || is_dir(dir)) return {};
    fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) RERUD_TRY(create_private_dirs(parent));
    if (::mkdir(dir.c_str(), 0700) != 0) {
        int err = errno;
        if (err == EEXIST && is_dir(dir)) return {};
        return fail(GraphError::io_errno(err));
    }
    ::chmod(dir.c_str(), 0700);
    return {};
}

VoidResult replace_file(const fs::path& target, std::string_view content) {
    fs::path dir = target.parent_path();
    std::string tmp_name(1, '.');
    tmp_name.append(target.filename().string()).append(".").append(std::to_string(::getpid()));
    tmp_name.append(".").append(new_uuid_simple()).append(".tmp");
    fs::path tmp = dir.empty() ? fs::path(tmp_name) : dir / tmp_name;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(GraphError::io_errno(errno));
    ::fchmod(fd, 0600);
    if (const int err = ::rerud::base::fd_io::write_all(fd, content); err != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(GraphError::io_errno(err));
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(GraphError::io_errno(err));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(GraphError::io_errno(err));
    }
    return {};
}

}  // namespace container_io

}  // namespace rerud::graph
