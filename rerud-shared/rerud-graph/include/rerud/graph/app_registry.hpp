// The app registry in the container folder runtime/apps: each app's registration file (how to
// start it), its presence file (an exclusive flock held while it runs), and the launch lock and
// marker through which launchers make sure an app is started only once.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/graph/error.hpp>
#include <rerud/graph/property_records.hpp>
#include <rerud/graph/urn.hpp>

namespace rerud::graph {

// The open presence file of a running app, holding its exclusive lock. Dropping it releases the
// lock. The app keeps it for its whole life.
class AppPresence {
public:
    AppPresence() = default;
    AppPresence(int fd, SuiteApp app) noexcept : fd_(fd), app_(app) {}
    AppPresence(AppPresence&& other) noexcept;
    AppPresence& operator=(AppPresence&& other) noexcept;
    AppPresence(const AppPresence&) = delete;
    AppPresence& operator=(const AppPresence&) = delete;
    ~AppPresence();

    bool held() const noexcept { return fd_ >= 0; }
    SuiteApp app() const noexcept { return app_; }
    // Closes the file, which releases the lock.
    void release() noexcept;

private:
    int fd_ = -1;
    SuiteApp app_ = SuiteApp::rure;
};

class AppRegistry {
public:
    // How long a second registration of the same app waits for the presence lock.
    static constexpr std::chrono::milliseconds kPresenceWait{500};
    // Deadline of the launch lock.
    static constexpr std::chrono::seconds kLaunchLockDeadline{2};

    // container/runtime/apps
    static std::filesystem::path apps_dir(const std::filesystem::path& container);
    // <app>.json, <app>.alive, <app>.launching and <app>.launch.oslock in apps_dir.
    static std::filesystem::path registration_path(const std::filesystem::path& container, SuiteApp app);
    static std::filesystem::path presence_path(const std::filesystem::path& container, SuiteApp app);
    static std::filesystem::path launching_path(const std::filesystem::path& container, SuiteApp app);
    static std::filesystem::path launch_lock_path(const std::filesystem::path& container, SuiteApp app);

    // Takes the app's presence lock (waiting up to 500 ms for another holder) and writes its
    // registration file (0600). Failures to write the file are only logged.
    static Result<AppPresence> register_app(const std::filesystem::path& container, SuiteApp app,
                                            const std::filesystem::path& executable, std::string_view version);
    // Writes the registration file again, as register_app does, for the app whose presence lock
    // `presence` holds, without locking once more: a second lock of the file from this process
    // would wait for its own first one. Failures to write the file are only logged.
    static VoidResult renew_registration(const std::filesystem::path& container, const AppPresence& presence,
                                         const std::filesystem::path& executable, std::string_view version);

    // Whether some process holds the app's presence lock. Never fails; creates nothing.
    static bool is_running(const std::filesystem::path& container, SuiteApp app);
    static bool is_present(const std::filesystem::path& container, SuiteApp app) { return is_running(container, app); }

    // Whether users other than this one may write the file: its write bit for others, or for a
    // group that is not the user's own (a umask of 002 under user-private groups leaves the
    // group write bit on the user's own files).
    static bool writable_by_others(const struct stat& st) noexcept;

    // The app's registration, or none when it is missing, unreadable, invalid, or not private to
    // the user (owned by someone else, or writable_by_others).
    static std::optional<AppRegistration> read(const std::filesystem::path& container, SuiteApp app);

    // True when the caller may start the app now: it is not running and no launch younger than
    // the window is in progress. The claim leaves the launch marker with this process's id.
    static Result<bool> claim_launch(const std::filesystem::path& container, SuiteApp app,
                                     std::chrono::nanoseconds window);

    // Removes the launch marker, ignoring every error.
    static void clear_launching(const std::filesystem::path& container, SuiteApp app);

    // The path this program registers as its executable: the AppImage when running from one,
    // else the program's own path.
    static Result<std::filesystem::path> launch_executable();
    // The program a /proc/<pid>/exe link target names. A target the kernel marked " (deleted)"
    // (the file was replaced, as by an upgrade in place) names the file now at the unmarked path;
    // an I/O error when no regular file is there.
    static Result<std::filesystem::path> executable_from_link(const std::filesystem::path& target);

    // The registration file text: a pretty-printed object with sorted keys.
    static std::string render_registration(std::string_view executable, std::string_view version);
};

}  // namespace rerud::graph
