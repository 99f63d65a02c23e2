// The saved backup password: one entry in the desktop credential store (service
// "app.ziduve.rure.backup", account "backup-password"), the cached answer to whether a
// password is saved, so that a broken or locked credential store is not asked on every
// snapshot of the UI, and a record in the data folder of whether one was saved, so that a user
// who never saved one is never met by the keyring's prompts (creating or unlocking it) and a
// backup without a password never waits for them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <rerud/base/expected.hpp>

namespace rure::storage::backup::keyring {

inline constexpr std::string_view kService = "app.ziduve.rure.backup";
inline constexpr std::string_view kAccount = "backup-password";
// The record of whether a password was saved, in the data folder: "saved" or "none".
inline constexpr std::string_view kRecordFile = "backup-password.state";
// A failed read is asked again only after this long.
inline constexpr std::chrono::seconds kFailedRetry{300};

// Read, write and delete of one text value by service and account. Failures come back as a
// message text.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The value, nothing when there is no entry, or the failure's text.
    virtual rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                                 std::string_view account) = 0;
    virtual rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                           std::string_view value) = 0;
    // Succeeds also when there is no entry.
    virtual rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop Secret Service (through libsecret). Entries carry the attributes "service" and
// "account"; an empty stored value reads as no entry. A failure comes back as the service's own
// message, for the app's store to log and to word for the user. Calls go to the service one at
// a time. Every read, write and delete is bounded: one not answered within its limit, its wait
// for the calls before it included (a keyring that never answers, an unlock prompt nobody
// completes), is given up and fails with `kNoAnswerText`, which its caller logs as it logs the
// service's own failures (the store itself logs none: one failure, one line).
class SecretServiceStore final : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds kLimit{30000};
    explicit SecretServiceStore(std::chrono::milliseconds limit = kLimit) : limit_(limit) {}

    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                         std::string_view account) override;
    rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                   std::string_view value) override;
    rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) override;
    // Drops the cached connection to the Secret Service (the next call connects again).
    static void disconnect();

private:
    std::chrono::milliseconds limit_;
};

// The failure text of a read whose entry stays locked.
inline constexpr std::string_view kLockedText = "the keyring is locked";
// The failure text of a call given up at its limit.
inline constexpr std::string_view kNoAnswerText = "the keyring did not answer in time";

// Secrets kept in memory for the run (builds and settings that keep no desktop secrets).
class MemoryCredentialStore final : public CredentialStore {
public:
    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                         std::string_view account) override;
    rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                   std::string_view value) override;
    rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> values_;
};

// What is known about the saved password.
struct BackupPasswordState {
    enum class Kind { Unknown, Known, Failed };
    Kind kind = Kind::Unknown;
    bool saved = false;                              // Known
    std::chrono::steady_clock::time_point failed_at;  // Failed
};

// The credential-store handle of the app: the store, the cached password state (one for the
// whole run) and, when `record` names a file, the record of whether a password was saved.
class KeyringHandle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit KeyringHandle(std::shared_ptr<CredentialStore> store, Clock clock = nullptr,
                           std::filesystem::path record = {});

    CredentialStore& store() const noexcept { return *store_; }
    BackupPasswordState state() const;
    void set_state(BackupPasswordState state);
    std::chrono::steady_clock::time_point now() const;

    // What the record says: whether a password was saved; nothing without a record file or when
    // it holds neither answer (an installation from before the record, which asks the store
    // once and is recorded then).
    std::optional<bool> recorded() const;
    // Writes the record (mode 0600). A failure is logged and the old record removed: until a
    // record is written again, this handle reads none and the store is asked.
    void record(bool saved) const;

private:
    std::shared_ptr<CredentialStore> store_;
    Clock clock_;
    std::filesystem::path record_;
    mutable std::mutex mutex_;
    BackupPasswordState state_;
    mutable bool record_stale_ = false;  // the last record write failed
};

// A fresh data folder has no saved password: records that, unless a record exists already.
void record_fresh_installation(const KeyringHandle& handle);

// Reads the saved password and records what it found. The credential store is asked unless
// the record says no password was ever saved.
rerud::base::expected<std::optional<std::string>, std::string> load_password(KeyringHandle& handle);
// Saves a non-empty password, or deletes the entry for an absent or empty one.
rerud::base::expected<void, std::string> store_password(KeyringHandle& handle, std::optional<std::string_view> password);
// Whether a non-empty password is saved; answered from the cached state or the record where
// possible.
bool password_saved(KeyringHandle& handle);

}  // namespace rure::storage::backup::keyring
