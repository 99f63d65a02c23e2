// The saved backup password: one entry in the desktop credential store (service
// "app.ziduve.rure.backup", account "backup-password") and the cached answer to whether a
// password is saved, so that a broken or locked credential store is not asked on every
// snapshot of the UI.
#pragma once

#include <chrono>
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
// "account"; an empty stored value reads as no entry. Every failure is logged at warning level
// as "credential store {operation}: {error}".
class SecretServiceStore final : public CredentialStore {
public:
    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                         std::string_view account) override;
    rerud::base::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                   std::string_view value) override;
    rerud::base::expected<void, std::string> remove(std::string_view service, std::string_view account) override;
    // Drops the cached connection to the Secret Service (the next call connects again).
    static void disconnect();
};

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

// The credential-store handle of the app: the store and the cached password state (one for
// the whole run).
class KeyringHandle {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit KeyringHandle(std::shared_ptr<CredentialStore> store, Clock clock = nullptr);

    CredentialStore& store() const noexcept { return *store_; }
    BackupPasswordState state() const;
    void set_state(BackupPasswordState state);
    std::chrono::steady_clock::time_point now() const;

private:
    std::shared_ptr<CredentialStore> store_;
    Clock clock_;
    mutable std::mutex mutex_;
    BackupPasswordState state_;
};

// Reads the saved password (always asks the credential store) and records what it found.
rerud::base::expected<std::optional<std::string>, std::string> load_password(KeyringHandle& handle);
// Saves a non-empty password, or deletes the entry for an absent or empty one.
rerud::base::expected<void, std::string> store_password(KeyringHandle& handle, std::optional<std::string_view> password);
// Whether a non-empty password is saved; answered from the cached state where possible.
bool password_saved(KeyringHandle& handle);

}  // namespace rure::storage::backup::keyring
