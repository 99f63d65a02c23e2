// The long-lived service handles made at start (`services::start`): the store, the time
// zone, where an unreadable store was moved, the secret store, the billing defaults, and the
// slots of the services that are started later and stopped at quit. A service whose code is
// not part of this build stays an empty slot; its absence is what the app reports.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/runtime/runtime.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/app/state/publisher.hpp>
#include <rure/app/state/shared_status.hpp>
#include <rure/app/state/slot.hpp>
#include <rure/core/locale.hpp>
#include <rure/core/paths.hpp>
#include <rure/core/settings.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/error.hpp>
#include <rure/storage/store.hpp>

namespace date {
class time_zone;
}

namespace rure::app::state {

// A service that runs until the quit sequence stops it (suite sync, agent tracking, the
// companion listener, the webhook retry processor, activity capture, the sleep and wake
// monitor, the foreground tracker). `stop` waits at most until the service has ended.
class RunningService {
public:
    virtual ~RunningService() = default;
    virtual void stop() = 0;
    // How it describes itself in the start-up log ("foreground tracker: {}").
    virtual std::string describe() const = 0;
};

// The application in front and what it keeps for an app key, as the snapshot asks for it.
class ForegroundSource : public RunningService {
public:
    virtual bool available() const = 0;
    virtual std::optional<snapshot::ForegroundApp> current() const = 0;
    virtual std::optional<std::string> title_for(std::string_view app_key) const = 0;
};

// The seconds since the user's last input, or none when the desktop cannot tell. A read may
// wait on the display server (about a second at most): never ask it on the main thread.
class IdleSource {
public:
    virtual ~IdleSource() = default;
    virtual std::optional<double> idle_seconds() = 0;
};

enum class SecretStoreKind { memory, desktop };

struct Services {
    explicit Services(storage::Store opened) : store(std::move(opened)) {}

    storage::Store store;
    // nullptr: UTC. Follows the system's zone together with the store's (`follow_time_zone`).
    std::atomic<const date::time_zone*> time_zone{nullptr};
    std::optional<std::filesystem::path> moved_aside;  // where an unreadable store went
    SecretStoreKind secret_store_kind = SecretStoreKind::desktop;
    std::shared_ptr<storage::backup::keyring::KeyringHandle> keyring;
    std::shared_ptr<SharedStatus> status;
    core::locale::LocaleFacts locale;
    // The app's task runtime: every service spawns its work here; the quit shuts it down.
    std::shared_ptr<runtime::Runtime> tasks;
    // The snapshot publisher's gate, closed by the quit.
    std::shared_ptr<PublishGate> publishing = std::make_shared<PublishGate>();

    // Filled once by the start steps and their hosts; empty while a service is not started.
    SetOnce<std::shared_ptr<ForegroundSource>> foreground;
    SetOnce<std::shared_ptr<IdleSource>> idle;
    SetOnce<std::shared_ptr<RunningService>> webhooks;        // the retry processor
    SetOnce<std::shared_ptr<RunningService>> activity_capture;
    SetOnce<std::shared_ptr<RunningService>> sleep_wake;
    SetOnce<std::shared_ptr<RunningService>> suite_sync;      // with its action worker
    SetOnce<std::shared_ptr<RunningService>> agent_tracking;
    SetOnce<std::shared_ptr<RunningService>> companion;
};

// The time zone resolution's inputs (tests hand in their own).
struct ZoneLookup {
    std::optional<std::string> tz;                     // TZ
    std::filesystem::path localtime = "/etc/localtime";
    std::filesystem::path zoneinfo = "/usr/share/zoneinfo";
    std::optional<std::string> configured;             // the platform's configured zone name
};

struct ResolvedZone {
    const date::time_zone* zone = nullptr;  // nullptr: UTC
    std::string name = "UTC";
};

// TZ (leading ":" dropped) when it names a zone; else the configured zone when known,
// checked against the bytes of /etc/localtime when that is a plain file, else the first
// zone file (by name) with the same bytes; UTC as the last resort.
ResolvedZone resolve_time_zone(const ZoneLookup& lookup);
ResolvedZone resolve_time_zone();

// Removes a `TZ` from the environment that names no zone of the database (empty, "EST5", a typo),
// which the program's own calendar ignores: the web engine and the C library would read it their
// own way (as UTC or a fixed offset) and the windows would put entries on other days and hours than
// the reports and the tray. Called before any window's web process inherits the environment;
// true when it removed one.
bool forget_unknown_tz();

// Notices a change of the system's zone settings (someone travelled, or set another zone) by
// their files' marks (inode, size, change time; a link's target), so that a check costs a few
// stat calls and resolves the zone again only when a file changed. For a tick that runs anyway.
class ZoneWatch {
public:
    ZoneWatch();  // /etc/localtime and /etc/timezone, resolved by `resolve_time_zone()`
    ZoneWatch(std::vector<std::filesystem::path> files, std::function<ResolvedZone()> resolve);

    // The zone resolved again when a file changed since the last check (or since the watch
    // was made); none while nothing changed.
    std::optional<ResolvedZone> changed();

private:
    std::string marks() const;

    std::vector<std::filesystem::path> files_;
    std::function<ResolvedZone()> resolve_;
    std::string marks_;
};

// Moves the program to `zone` when it is another than the one in force: the store's local days
// and durations and every calendar made from the state from now on; logs "time zone: {}".
// True when the zone changed.
bool follow_time_zone(Services& services, const ResolvedZone& zone);

// What `start_services` needs besides the folders.
struct ServicesOptions {
    bool demo = false;
    bool probe_build = false;
    std::optional<std::string> secret_store_env;  // RURE_SECRET_STORE
    // The desktop credential store; nullptr: the Secret Service.
    std::shared_ptr<storage::backup::keyring::CredentialStore> desktop_secrets;
};

// Resolves the zone ("time zone: {}"), opens "rure.sqlite" in the data folder (logging a
// moved-aside store at error level), fills the billing defaults from the settings and the
// system locale and chooses the secret store. The store's error when it cannot be opened.
rerud::base::expected<std::shared_ptr<Services>, storage::StoreError> start_services(
    const core::paths::AppDirs& dirs, const core::settings::AppSettings& settings, const ServicesOptions& options);

}  // namespace rure::app::state
