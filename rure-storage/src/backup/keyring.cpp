#include "rure/storage/backup/keyring.hpp"

#include <libsecret/secret.h>

#include <fstream>
#include <mutex>

#include <rerud/base/log.hpp>
#include <rure/storage/backup/files.hpp>

namespace rure::storage::backup::keyring {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

// The Secret Service is asked one call at a time: every call shares libsecret's one service
// object and its one transfer session, which the first calls set up lazily, and webhook
// deliveries read their secrets from several threads at once.
std::mutex& secret_service_mutex() {
    static std::mutex mutex;
    return mutex;
}

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        SecretSchema made{};
        made.name = "app.ziduve.rure.Secret";
        made.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        made.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

std::string take_error(GError* error, const char* fallback) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
    if (error != nullptr) g_error_free(error);
    return text;
}

std::string failed(const char* operation, std::string text) {
    rerud::base::log::get("rure_storage::backup")->warn("credential store {}: {}", operation, text);
    return text;
}

}  // namespace

expected<std::optional<std::string>, std::string> SecretServiceStore::read(std::string_view service,
                                                                           std::string_view account) {
    std::lock_guard serial(secret_service_mutex());
    std::string s(service), a(account);
    GError* error = nullptr;
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    // A locked collection is asked to unlock (the desktop prompts the user). An entry that stays
    // locked is a failure, never "no entry": a caller must not go on as if nothing were stored.
    GList* items = secret_service_search_sync(
        nullptr, schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) return unexpected(failed("read", take_error(error, "lookup failed")));
    std::optional<std::string> found;
    bool locked = false;
    for (GList* item = items; item != nullptr && !found; item = item->next) {
        auto* secret_item = static_cast<SecretItem*>(item->data);
        if (secret_item_get_locked(secret_item)) {
            locked = true;
            continue;
        }
        if (SecretValue* value = secret_item_get_secret(secret_item)) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            found = std::string(bytes, length);
            secret_value_unref(value);
        }
    }
    g_list_free_full(items, g_object_unref);
    if (!found && locked) return unexpected(failed("read", "the keyring is locked"));
    if (!found || found->empty()) return std::optional<std::string>{};
    return found;
}

expected<void, std::string> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                      std::string_view value) {
    std::lock_guard serial(secret_service_mutex());
    std::string s(service), a(account), v(value);
    std::string label = s + " (" + a + ")";
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v.c_str(), nullptr,
                                             &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    if (error != nullptr || !ok) return unexpected(failed("write", take_error(error, "store failed")));
    return {};
}

expected<void, std::string> SecretServiceStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard serial(secret_service_mutex());
    std::string s(service), a(account);
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // "nothing removed" is not an error: deleting a missing entry succeeds
    if (error != nullptr) return unexpected(failed("delete", take_error(error, "clear failed")));
    return {};
}

void SecretServiceStore::disconnect() {
    std::lock_guard serial(secret_service_mutex());
    secret_service_disconnect();
}

expected<std::optional<std::string>, std::string> MemoryCredentialStore::read(std::string_view service,
                                                                              std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = values_.find({std::string(service), std::string(account)});
    if (it == values_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{it->second};
}

expected<void, std::string> MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                                         std::string_view value) {
    std::lock_guard lock(mutex_);
    values_[{std::string(service), std::string(account)}] = std::string(value);
    return {};
}

expected<void, std::string> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    values_.erase({std::string(service), std::string(account)});
    return {};
}

KeyringHandle::KeyringHandle(std::shared_ptr<CredentialStore> store, Clock clock, std::filesystem::path record)
    : store_(std::move(store)), clock_(std::move(clock)), record_(std::move(record)) {}

namespace {
constexpr std::string_view kRecordSaved = "saved\n";
constexpr std::string_view kRecordNone = "none\n";
}  // namespace

std::optional<bool> KeyringHandle::recorded() const {
    if (record_.empty()) return std::nullopt;
    std::ifstream in(record_, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(16, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text == kRecordSaved) return true;
    if (text == kRecordNone) return false;
    return std::nullopt;
}

void KeyringHandle::record(bool saved) const {
    if (record_.empty()) return;
    const std::string_view text = saved ? kRecordSaved : kRecordNone;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto written = write_file_atomically(record_, {bytes, text.size()}); !written) {
        rerud::base::log::get("rure_storage::backup")
            ->warn("backup password record not written: {}", written.error().message());
    }
}

void record_fresh_installation(const KeyringHandle& handle) {
    if (!handle.recorded()) handle.record(false);
}

BackupPasswordState KeyringHandle::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void KeyringHandle::set_state(BackupPasswordState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

std::chrono::steady_clock::time_point KeyringHandle::now() const {
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

expected<std::optional<std::string>, std::string> load_password(KeyringHandle& handle) {
    const std::optional<bool> recorded = handle.recorded();
    if (recorded == false) {
        handle.set_state({BackupPasswordState::Kind::Known, false, {}});
        return std::optional<std::string>{};
    }
    auto read = handle.store().read(kService, kAccount);
    if (read) {
        bool saved = read->has_value() && !(*read)->empty();
        if (read->has_value() && (*read)->empty()) read->reset();
        handle.set_state({BackupPasswordState::Kind::Known, saved, {}});
        if (recorded != saved) handle.record(saved);
    } else {
        handle.set_state({BackupPasswordState::Kind::Failed, false, handle.now()});
    }
    return read;
}

expected<void, std::string> store_password(KeyringHandle& handle, std::optional<std::string_view> password) {
    bool save = password.has_value() && !password->empty();
    auto result = save ? handle.store().write(kService, kAccount, *password) : handle.store().remove(kService, kAccount);
    if (result) {
        handle.set_state({BackupPasswordState::Kind::Known, save, {}});
        handle.record(save);
    }
    return result;
}

bool password_saved(KeyringHandle& handle) {
    auto state = handle.state();
    if (state.kind == BackupPasswordState::Kind::Known) return state.saved;
    if (const std::optional<bool> recorded = handle.recorded()) {
        handle.set_state({BackupPasswordState::Kind::Known, *recorded, {}});
        return *recorded;
    }
    if (state.kind == BackupPasswordState::Kind::Failed && handle.now() - state.failed_at < kFailedRetry) return false;
    auto read = load_password(handle);
    return read && read->has_value();
}

}  // namespace rure::storage::backup::keyring
