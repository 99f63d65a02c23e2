// The app's own side of self-updating. It answers whether this installation can update itself
// (`update_support`), runs one update check with the app's updater settings (`check`), decides
// when the daily background check is due (`check_due`), keeps the one staged download of the
// process (`UpdateStage`: empty, downloading or staged) and runs the download with its
// progress events and the installation with its refusals.
//
// What the program gives the service (its settings, the AppImage it runs from, where
// downloads go, how progress reaches the web UI) is one `UpdaterSetup`; the service installed
// for the process is what the commands and the periodic check use.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include <rerud/base/expected.hpp>
#include <rure/app/context/generated_context.hpp>
#include <rure/app/ipc/enums.hpp>
#include <rure/app/runtime/runtime.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/time.hpp>
#include <rure/updater/download.hpp>
#include <rure/updater/install.hpp>
#include <rure/updater/updater.hpp>

namespace rure::app::integrations::updater {

using core::time::UtcDateTime;
using StatePtr = std::shared_ptr<state::AppState>;

// Why this installation cannot update itself.
enum class UpdateBlocker { none, not_configured, not_app_image };

struct UpdateSupport {
    bool configured = false;
    UpdateBlocker blocker = UpdateBlocker::not_app_image;
    bool operator==(const UpdateSupport&) const = default;
};

struct UpdaterSetup {
    // The application's plugin settings; the "updater" entry configures the updater.
    context::PluginSettings plugins;
    // A test build never updates itself.
    bool probe_build = false;
    // The value of APPIMAGE, none when it is not set.
    std::function<std::optional<std::string>()> appimage_env;
    // The running version ("0.19.4").
    std::string app_version;
    // Where downloads are staged, and their limits.
    ::rure::updater::DownloadOptions download;
    ::rure::updater::InstallOptions install;
    // Sends one "rerud://update-progress" payload (a JSON text) to every web view.
    std::function<void(const std::string& json)> emit_progress;
    // Restarts the program into the installed update; returns only when that failed.
    std::function<void()> restart;
};

// The process environment's APPIMAGE.
std::optional<std::string> appimage_from_process();

// The AppImage this process runs from: only an absolute path to a regular file counts.
std::optional<std::filesystem::path> running_appimage(const UpdaterSetup& setup);

// Removes what updates killed half-way left (their downloads in the staging folder, their
// installation folders beside the AppImage or in the temporary folders), leaving the folders of
// a download or installation that is running; nothing in a test build. The number removed.
std::size_t sweep_update_leftovers(const UpdaterSetup& setup);

// configured: not a test build and the "updater" settings carry a key and endpoints;
// blocker: not_app_image without a usable APPIMAGE, else not_configured unless configured.
UpdateSupport update_support(const UpdaterSetup& setup);
// How the snapshot names it: inApp, notConfigured or none.
ipc::UpdateChannel update_channel(const UpdateSupport& support);

// Whether the periodic check is due: never when switched off; at `next_check_at` once that is
// set; otherwise 60 s after the start, and not before `last_check` + 24 h (a `last_check` later
// than now is ignored).
bool check_due(bool enabled, UtcDateTime now, UtcDateTime started_at, std::optional<UtcDateTime> last_check,
               std::optional<UtcDateTime> next_check_at);

// One update check with the app's settings: the update, none, or the updater's error text.
// Blocking (network).
rerud::base::expected<std::optional<::rure::updater::Update>, std::string> check(const UpdaterSetup& setup);

// The app's record of a found update for the snapshot.
std::optional<snapshot::AvailableUpdate> available_of(const std::optional<::rure::updater::Update>& update);

// The one staged-update slot of the process.
class UpdateStage {
public:
    enum class State { empty, downloading, staged };

    struct Staged {
        ::rure::updater::Update update;
        std::shared_ptr<::rure::updater::DownloadedUpdate> file;
        std::string version;
    };

    // Holds the slot in `downloading` until stored; dropped unstored, it empties the slot.
    class Reservation {
    public:
        explicit Reservation(UpdateStage* stage) : stage_(stage) {}
        Reservation(Reservation&& other) noexcept : stage_(std::exchange(other.stage_, nullptr)) {}
        Reservation& operator=(Reservation&&) = delete;
        ~Reservation();
        void store(Staged staged);

    private:
        UpdateStage* stage_;
    };

    struct Begun {
        enum class Kind { running, already_staged, reserved };
        Kind kind = Kind::running;
        std::optional<Reservation> reservation;
    };

    // Reserves the slot for `version`: another download holds it, that version is staged
    // already, or the slot is now `downloading` (a staged update of another version is dropped).
    // A staged update whose file is gone counts as none, here and below.
    Begun begin(const std::string& version);
    // Drops a staged update; a running download is left alone.
    void clear_staged();
    State state() const;
    std::optional<std::string> staged_version() const;

    // Runs `body` with the slot locked (the whole installation), handing it the staged update
    // or nullptr while nothing is staged.
    template <class Body>
    auto with_staged(Body&& body) {
        const std::lock_guard lock(mutex_);
        drop_vanished();
        return body(state_ == State::staged ? &*staged_ : nullptr);
    }

private:
    // Empties the slot when its staged file is no longer there (the lock is held).
    void drop_vanished();

    mutable std::mutex mutex_;
    State state_ = State::empty;
    std::optional<Staged> staged_;
};

// The updater service of the process: its setup, the staged-update slot, the periodic check
// and the downloads that run. `stop` (at quit) cancels the periodic check and stops the
// running downloads, which delete their partial files, waiting for them to end.
class UpdaterService {
public:
    explicit UpdaterService(UpdaterSetup setup) : setup_(std::move(setup)) {}
    const UpdaterSetup& setup() const noexcept { return setup_; }
    UpdateStage& stage() noexcept { return stage_; }
    UpdateSupport support() const { return update_support(setup_); }

    // A stop token for one download, tied to `stop`; nothing once stopped.
    std::optional<std::stop_source> download_started();
    void download_ended(const std::stop_source& source);
    void keep_periodic(std::shared_ptr<runtime::TaskHandle> handle);
    void stop(std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
    bool stopped() const;

private:
    UpdaterSetup setup_;
    UpdateStage stage_;
    mutable std::mutex mutex_;
    std::condition_variable ended_;
    bool stopped_ = false;
    std::vector<std::stop_source> downloads_;
    std::shared_ptr<runtime::TaskHandle> periodic_;
};

// The service of the process (installed by the program; tests install their own).
void install_service(std::shared_ptr<UpdaterService> service);
std::shared_ptr<UpdaterService> current_service();

// The body of the download command: the version now staged, or the error text (UI texts in
// the state's language). Blocking; `stop` ends the download and deletes its partial file.
rerud::base::expected<std::string, std::string> download_update(UpdaterService& service, const StatePtr& state,
                                                               std::stop_token stop);

// The outcome of the installation body.
enum class InstallOutcome { installed, nothing_staged };

// Installs the staged update: nothing staged; the draft notice while the main window or the
// panel has unsaved changes; the store's error text; the unconfirmed-timers notice while a
// running timer is not among `confirmed_timer_ids`; the updater's error text. Blocking.
rerud::base::expected<InstallOutcome, std::string> install_update(UpdaterService& service, const StatePtr& state,
                                                                  const std::vector<std::string>& confirmed_timer_ids);

// The background check, one pass at a time: holds the start time and the next retry.
class PeriodicCheck {
public:
    enum class Pass { ended, not_due, blocked, failed, found, up_to_date };
    using Checker = std::function<rerud::base::expected<std::optional<::rure::updater::Update>, std::string>()>;
    using Now = std::function<UtcDateTime()>;

    PeriodicCheck(std::weak_ptr<state::AppState> state, UtcDateTime started) : state_(std::move(state)), started_(started) {}

    // One pass at `now`; `check` runs the update check, `clock` reads the time after it.
    Pass pass(const UpdaterService& service, UtcDateTime now, const Checker& check, const Now& clock);
    std::optional<UtcDateTime> next_retry() const noexcept { return next_retry_; }

private:
    // The next check `seconds` after `from`.
    void retry_after(UtcDateTime from, std::int64_t seconds);
    // The start and the time the next check waits from, stamped before the system clock was set
    // back, lie ahead of now by as much as it went back, and the check would wait out those hours
    // (or days) on top of its wait: each counts as now, so the wait is at most its own from now.
    void within_reach(UtcDateTime now);

    std::weak_ptr<state::AppState> state_;
    UtcDateTime started_;
    std::optional<UtcDateTime> next_retry_;
    UtcDateTime retry_from_;       // what next_retry_ waits from
    std::int64_t retry_wait_ = 0;  // its wait in seconds
};

// Seconds between passes of the periodic check.
inline constexpr std::chrono::seconds kPeriodicSleep{60};

// Starts the periodic check on the state's runtime: a pass every 60 s (after each pass ends),
// the first 60 s from now, until the state is gone or the service stops.
void spawn_periodic_check(const std::shared_ptr<UpdaterService>& service, const StatePtr& state);

}  // namespace rure::app::integrations::updater
