#include "rerud/graph/app_registry.hpp"

#include "file_util.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>

#include "rerud/graph/container.hpp"
#include "rerud/graph/json.hpp"
#include "rerud/graph/migration_lock.hpp"
#include "rerud/graph/uuid.hpp"
#include <rerud/graph/text.hpp>

namespace rerud::graph {
namespace {

namespace fs = std::filesystem;

auto registry_log() { return rerud::base::log::get("rerud_graph::app_registry"); }

std::string file_name(SuiteApp app, std::string_view suffix) {
    return std::string(suite_app_name(app)) + std::string(suffix);
}

// Whether the registration file already is what writing `text` would leave: a private regular
// file of this user with that text and no other name. The app registers at every start and again
// once it is up, nearly always with the same program and version; such a file is kept as it is.
bool holds_registration(const fs::path& target, std::string_view text) {
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1 &&
                (st.st_mode & 07777) == 0600 && static_cast<std::size_t>(st.st_size) == text.size();
    if (same) {
        std::string held;
        same = ::rerud::base::fd_io::read_to_end(fd, held) == 0 && held == text;
    }
    ::close(fd);
    return same;
}

VoidResult write_registration(const fs::path& container, SuiteApp app, const fs::path& executable,
                              std::string_view version) {
    const std::string exe = executable.native();
    if (!text::is_valid_utf8(exe)) return fail(GraphError::json("path contains invalid UTF-8 characters"));
    const std::string text = AppRegistry::render_registration(exe, version);
    const fs::path target = AppRegistry::registration_path(container, app);
    if (holds_registration(target, text)) return {};
    const fs::path dir = AppRegistry::apps_dir(container);
    const fs::path tmp = dir / (std::string(suite_app_name(app)) + "." + new_uuid_simple() + ".tmp");
    RERUD_TRY(detail::write_private_file(tmp, text));
    int last_error = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (::rename(tmp.c_str(), target.c_str()) == 0) return {};
        last_error = errno;
    }
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return fail(GraphError::io_errno(last_error));
}

VoidResult check_executable(const fs::path& executable) {
    const std::string& exe = executable.native();
    if (exe.empty() || exe.front() != '/') {
        return fail(GraphError::io_message(std::make_error_code(std::errc::invalid_argument),
                                           fmt::format("app executable must be an absolute path: {}", exe)));
    }
    return {};
}

// What an app holding its presence writes: the launch that started it is over, and its
// registration tells how to start it.
void write_held_registration(const fs::path& container, SuiteApp app, const fs::path& executable,
                             std::string_view version) {
    std::error_code ignored;
    fs::remove(AppRegistry::launching_path(container, app), ignored);

    if (auto written = write_registration(container, app, executable, version); !written) {
        registry_log()->warn("AppRegistry: could not write the registration: {} app={}", written.error().to_string(),
                       suite_app_name(app));
    }
}

}  // namespace

AppPresence::AppPresence(AppPresence&& other) noexcept : fd_(std::exchange(other.fd_, -1)), app_(other.app_) {}

AppPresence& AppPresence::operator=(AppPresence&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        app_ = other.app_;
    }
    return *this;
}

AppPresence::~AppPresence() { release(); }

void AppPresence::release() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

fs::path AppRegistry::apps_dir(const fs::path& container) { return container / "runtime" / "apps"; }

fs::path AppRegistry::registration_path(const fs::path& container, SuiteApp app) {
    return apps_dir(container) / file_name(app, ".json");
}

fs::path AppRegistry::presence_path(const fs::path& container, SuiteApp app) {
    return apps_dir(container) / file_name(app, ".alive");
}

fs::path AppRegistry::launching_path(const fs::path& container, SuiteApp app) {
    return apps_dir(container) / file_name(app, ".launching");
}

fs::path AppRegistry::launch_lock_path(const fs::path& container, SuiteApp app) {
    return apps_dir(container) / file_name(app, ".launch.oslock");
}

std::string AppRegistry::render_registration(std::string_view executable, std::string_view version) {
    nlohmann::json obj = nlohmann::json::object();
    obj["executable"] = std::string(executable);
    obj["version"] = std::string(version);
    return to_sorted_json_string(obj, json_flags::pretty);
}

Result<AppPresence> AppRegistry::register_app(const fs::path& container, SuiteApp app, const fs::path& executable,
                                              std::string_view version) {
    RERUD_TRY(check_executable(executable));
    RERUD_TRY(container_io::create_private_dirs(apps_dir(container)));

    const fs::path presence = presence_path(container, app);
    const int fd = ::open(presence.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(GraphError::io_errno(errno));
    const auto deadline = std::chrono::steady_clock::now() + kPresenceWait;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EWOULDBLOCK) {
            ::close(fd);
            return fail(GraphError::io_errno(err));
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::close(fd);
            return fail(GraphError::lock_timeout(file_name(app, ".alive")));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    AppPresence held(fd, app);
    write_held_registration(container, app, executable, version);
    return held;
}

VoidResult AppRegistry::renew_registration(const fs::path& container, const AppPresence& presence,
                                           const fs::path& executable, std::string_view version) {
    if (!presence.held()) {
        const std::string text = fmt::format("the presence of {} is not held", suite_app_name(presence.app()));
        return fail(GraphError::io_message(std::make_error_code(std::errc::bad_file_descriptor), text));
    }
    RERUD_TRY(check_executable(executable));
    RERUD_TRY(container_io::create_private_dirs(apps_dir(container)));
    write_held_registration(container, presence.app(), executable, version);
    return {};
}

bool AppRegistry::is_running(const fs::path& container, SuiteApp app) {
    const fs::path presence = presence_path(container, app);
    const int fd = ::open(presence.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    bool running = false;
    // A shared lock: probes running side by side then never take each other for the app, whose
    // exclusive lock still turns every one of them away.
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        ::flock(fd, LOCK_UN);
    } else if (errno == EWOULDBLOCK) {
        running = true;
    } else {
        registry_log()->debug("AppRegistry: presence probe failed: {} app={}", IoError::from_errno(errno).to_string(),
                        suite_app_name(app));
    }
    ::close(fd);
    return running;
}

bool AppRegistry::writable_by_others(const struct stat& st) noexcept {
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
}

std::optional<AppRegistration> AppRegistry::read(const fs::path& container, SuiteApp app) {
    const fs::path path = registration_path(container, app);
    // Not waiting in open(): a FIFO at the path is turned away by the check below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // Another user could otherwise tell this program which executable to start.
    if (st.st_uid != ::geteuid() || writable_by_others(st)) {
        ::close(fd);
        registry_log()->warn("AppRegistry: ignoring a registration that is not private to the user path={}", path.string());
        return std::nullopt;
    }
    std::string text;
    const int read_error = ::rerud::base::fd_io::read_to_end(fd, text);
    ::close(fd);
    if (read_error != 0) return std::nullopt;
    auto reg = AppRegistration::decode(text);
    if (!reg) return std::nullopt;
    return std::move(*reg);
}

Result<bool> AppRegistry::claim_launch(const fs::path& container, SuiteApp app, std::chrono::nanoseconds window) {
    RERUD_TRY(container_io::create_private_dirs(apps_dir(container)));
    const MigrationLock lock = MigrationLock::writer(launch_lock_path(container, app));
    return lock.with_writer(kLaunchLockDeadline, [&]() -> Result<bool> {
        if (is_running(container, app)) return false;
        const fs::path marker = launching_path(container, app);
        struct stat st {};
        if (::stat(marker.c_str(), &st) == 0) {
            // Measured to the nanosecond only near the window: a time stamp centuries off (a file
            // or a clock set so) does not fit the clock's nanoseconds, and is stale anyway.
            const auto now = std::chrono::system_clock::now();
            const auto now_s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
            const auto reach = std::chrono::duration_cast<std::chrono::seconds>(window).count() + 1;
            if (st.st_mtim.tv_sec > now_s - reach && st.st_mtim.tv_sec < now_s + reach) {
                const auto mtime = std::chrono::sys_seconds{std::chrono::seconds{st.st_mtim.tv_sec}} +
                                   std::chrono::nanoseconds{st.st_mtim.tv_nsec};
                auto distance = now - mtime;
                if (distance < decltype(distance)::zero()) distance = -distance;
                if (distance < window) return false;
            }
        }
        RERUD_TRY(detail::write_private_file(marker, std::to_string(::getpid())));
        return true;
    });
}

void AppRegistry::clear_launching(const fs::path& container, SuiteApp app) {
    std::error_code ignored;
    fs::remove(launching_path(container, app), ignored);
}

Result<fs::path> AppRegistry::executable_from_link(const fs::path& target) {
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string& text = target.native();
    if (!text.ends_with(kDeleted)) return target;
    std::error_code ignored;
    if (fs::is_regular_file(target, ignored)) return target;  // a file that is named so
    const fs::path replaced = text.substr(0, text.size() - kDeleted.size());
    if (fs::is_regular_file(replaced, ignored)) return replaced;
    return fail(GraphError::io_message(std::make_error_code(std::errc::no_such_file_or_directory),
                                       "the running program " + replaced.string() +
                                           " was removed and no program took its place"));
}

Result<fs::path> AppRegistry::launch_executable() {
    std::error_code ec;
    const fs::path link = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(GraphError::io(ec));
    const fs::path self = RERUD_TRY(executable_from_link(link));
    const char* appimage = std::getenv("APPIMAGE");
    const char* appdir = std::getenv("APPDIR");
    if (appimage != nullptr && appimage[0] == '/' && appdir != nullptr && appdir[0] != '\0') {
        // Whole components of the program's path must start with those of APPDIR.
        const fs::path dir = fs::path(appdir).lexically_normal();
        const fs::path prog = self.lexically_normal();
        auto d = dir.begin();
        auto p = prog.begin();
        for (; d != dir.end() && p != prog.end(); ++d, ++p) {
            if (d->empty()) break;  // a trailing separator
            if (*d != *p) break;
        }
        const bool inside = d == dir.end() || d->empty();
        std::error_code ignored;
        if (inside && fs::is_regular_file(appimage, ignored)) return fs::path(appimage);
    }
    return self;
}

}  // namespace rerud::graph
