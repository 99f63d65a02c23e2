// The companion of one app process: the desktop name, the app's companion folder and the suite's
// shared remote folder, the cached pairing files, the credential store that holds every
// pairing's keys, the clock and the change notifier, with the locks that keep suite apps and
// threads apart.
//
// The shared "pairings.json" is changed only by one locked read-modify-write of the whole file
// (flock on ".lock" in the shared folder, then an atomic replace). Lock order: the write lock,
// then the flock, then the cache mutex; the local-state, key-cache and counter mutexes are taken
// alone (the key cache mutex may follow the write lock). Every operation here except
// `shared_changed` and `needs_listener` blocks (files, the credential store): callers run them on
// the blocking pool. Keys appear in no log line and no error text.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/companion/hooks.hpp>
#include <rerud/remote/companion/records.hpp>
#include <rerud/remote/desktop/session.hpp>
#include <rerud/remote/desktop/staging.hpp>
#include <rerud/remote/noise.hpp>
#include <rerud/remote/seal.hpp>

namespace rerud::remote::companion {

// Named text entries in the desktop's secret store. Every call blocks.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text, nothing when there is no entry, or the failure's text.
    virtual base::expected<std::optional<std::string>, std::string> get(std::string_view name) = 0;
    virtual base::expected<void, std::string> set(std::string_view name, std::string_view value) = 0;
    // Succeeds also when there is no entry.
    virtual base::expected<void, std::string> remove(std::string_view name) = 0;
};

// The three key slots of one pairing: the QR code's invite key, the key a claim sent that waits
// for confirmation, and the confirmed key.
struct PairingKeys {
    std::optional<noise::SecretKey> qr;
    std::optional<noise::SecretKey> pending;
    std::optional<noise::SecretKey> key;
};

// "rerud-remote-{id}-{kind}", kind "qr", "pending" or "key".
std::string credential_name(std::string_view id, std::string_view kind);

// The modification time of the shared file as the file system reports it.
struct Stamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
    bool operator==(const Stamp&) const = default;
};

// One row of the pairing list in the settings.
struct CompanionPairing {
    enum class State : std::uint8_t { Waiting, Expired, Active };
    std::string id;
    State state = State::Waiting;
    std::optional<std::string> device_name;
    std::int64_t created_at = 0;
    std::int64_t expires_at = 0;
    std::optional<std::int64_t> claimed_at;
    std::optional<std::int64_t> last_seen_at;  // the latest over all apps
    std::optional<std::string> claim_code;
};
// "waiting", "expired", "active"
std::string_view state_name(CompanionPairing::State state);

// The shared file's reading and writing, without the companion's state.
namespace pairing_store {
// The shared file; a missing file is empty lists. Other read errors give the system's text, a
// parse error "pairings.json: {codec message}".
base::expected<SuiteFile, std::string> load(const std::filesystem::path& shared_folder);
// Pretty JSON (two spaces, keys in file order, all nine pairing keys), no trailing line end.
std::string save(const SuiteFile& file);
std::string save_local_text(const Local& local);
std::optional<Stamp> shared_stamp(const std::filesystem::path& shared_folder);
// One locked read-modify-write of the shared file; the change runs on the file as loaded and
// the file is rewritten even when it changed nothing. Returns the file as written.
base::expected<SuiteFile, std::string> locked_update(const std::filesystem::path& shared_folder,
                                                     const std::function<void(SuiteFile&)>& change);
}  // namespace pairing_store

struct CompanionOptions {
    std::filesystem::path app_folder;     // "companion" in the app's data folder
    std::filesystem::path shared_folder;  // "remote" in the suite container
    RemoteApp app = RemoteApp::Rure;
    std::string desktop_name;
    std::shared_ptr<CredentialStore> credentials;
    std::function<std::int64_t()> clock;          // Unix seconds
    std::function<void()> notify;                 // after changes the user should see
    std::shared_ptr<CompanionHooks> hooks;        // the app's answers about items and the catalog
    bool honours_switch = true;                   // the suite switch ("disabled") applies
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
};

class Companion {
public:
    // Creates the app folder and its staging folder, reads the local file (a corrupt one fails
    // with "pairings.json: {}"), prepares the shared folder ("remote folder: {}") and caches the
    // shared file (an unreadable one is logged and read as empty).
    static base::expected<std::unique_ptr<Companion>, std::string> open(CompanionOptions options);

    RemoteApp app() const { return options_.app; }
    const std::string& desktop_name() const { return options_.desktop_name; }
    const std::filesystem::path& shared_folder() const { return options_.shared_folder; }
    const std::filesystem::path& app_folder() const { return options_.app_folder; }
    desktop::Staging& staging() { return *staging_; }
    std::int64_t now() const { return options_.clock(); }
    CompanionHooks& hooks() { return *options_.hooks; }
    // Switched on: always when the suite switch is not honoured, else while there is no
    // "disabled" file in the shared folder (read afresh).
    bool switched_on() const;
    bool honours_switch() const { return options_.honours_switch; }
    // The process-wide lock of multi-step pairing operations.
    std::mutex& write_lock() { return write_lock_; }

    // ---- pairing store ----
    // Appends the pairing (the caller holds the write lock) and caches the written file.
    base::expected<void, std::string> record_pending_pairing(const SuitePairing& pairing);
    base::expected<bool, std::string> mark_claimed(std::string_view id, std::int64_t now, RemoteApp app);
    // Takes the write lock. A missing id fails with "Diese Kopplung gibt es nicht mehr.".
    base::expected<void, std::string> revoke(std::string_view id);
    void touch_last_seen(const desktop::SessionResult& result);
    // The caller holds the write lock.
    void prune();
    void forget_legacy_pairings();
    base::expected<void, std::string> save_local(const Local& local);
    bool shared_changed() const;
    SuiteFile read_shared() const;
    bool needs_listener();
    // Loads the shared file into the cache with the stamp taken before loading.
    base::expected<void, std::string> reload_shared();
    SuiteFile cached_shared() const;
    Local local() const;
    // Changes the local record under its mutex and saves it.
    base::expected<void, std::string> update_local(const std::function<void(Local&)>& change);
    std::uint32_t received_this_session() const;
    // Whether the item is in the received list of the local file.
    bool has_received(const Uuid& item) const;
    // Adds the item to the received list and saves the local file.
    base::expected<void, std::string> record_received(const Uuid& item, std::int64_t at);
    // Replaces the cached shared file and its stamp; whether any pairing or revocation differs
    // from the copy it replaced.
    bool replace_shared(SuiteFile file, std::optional<Stamp> stamp);

    // ---- key slots ----
    PairingKeys pairing_keys(std::string_view id);
    // kind "qr", "pending" or anything else for "key"; no value deletes the entry.
    base::expected<void, std::string> set_pairing_key(std::string_view id, std::string_view kind,
                                                      const std::optional<noise::SecretKey>& value);
    void forget_pairing_keys(std::string_view id);
    void load_pairing_keys();
    // When the key cache is loaded, reads the slots of every pairing of the file it lacks; an id
    // whose read fails is left out until the next call.
    void add_missing_keys(const SuiteFile& file);
    bool keys_readable();
    std::optional<noise::SecretKey> read_pairing_key(std::string_view id, std::string_view kind, bool& failed);

    // ---- offer and list ----
    // Stores the invite key as the pairing's "qr" key and records the pending pairing, under the
    // write lock; a failed record forgets the keys again.
    base::expected<void, std::string> register_offer(std::string_view id, const noise::SecretKey& key,
                                                     std::int64_t expires_at, std::int64_t now);
    // Prunes (under the write lock), then lists the shared file's pairings.
    std::vector<CompanionPairing> pairing_rows();

    // The app's own key pair and the first-seen public keys of the other suite apps (see share.hpp).
    struct ShareState {
        std::mutex app_key_mutex;
        std::optional<seal::StaticKeypair> app_key;
        std::mutex pin_mutex;
        std::map<RemoteApp, noise::PublicKey> pins;
    };
    ShareState& share_state() { return share_; }
    CredentialStore& credentials() { return *options_.credentials; }
    void notify() const {
        if (options_.notify) options_.notify();
    }

private:
    explicit Companion(CompanionOptions options) : options_(std::move(options)) {}
    void replace_cache(SuiteFile file);
    using KeyMap = std::map<std::string, PairingKeys, std::less<>>;
    // Loads the key cache, applies the change to the map in use and returns a copy of the id's
    // slots; with `all`, copies the whole map in use there too.
    PairingKeys load_keys_then(std::string_view id, const std::function<void(KeyMap&)>& change,
                              KeyMap* all = nullptr);
    // Every pairing's slots: the cache, or one load when it is absent.
    KeyMap key_map();

    CompanionOptions options_;
    std::unique_ptr<desktop::Staging> staging_;
    std::mutex write_lock_;
    mutable std::mutex cache_mutex_;
    SuiteFile cached_;
    std::optional<Stamp> cached_stamp_;
    mutable std::mutex local_mutex_;
    Local local_;
    mutable std::mutex counter_mutex_;
    std::uint32_t received_this_session_ = 0;
    std::mutex keys_mutex_;
    std::optional<KeyMap> keys_;
    std::mutex failure_mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_key_failure_;
    ShareState share_;
};

}  // namespace rerud::remote::companion
