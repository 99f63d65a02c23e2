#include "rure/storage/backup/keyring.hpp"

#include <libsecret/secret.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <unistd.h>

#include <rerud/base/log.hpp>
#include <rure/storage/backup/files.hpp>

namespace rure::storage::backup::keyring {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

// The Secret Service is asked one call at a time: every call shares libsecret's one service
// object and its one transfer session, which the first calls set up lazily, and webhook
// deliveries read their secrets from several threads at once. A turn is a flag rather than a
// held mutex because a bounded call hands its turn to the thread that asks the service, which
// gives it back only once the service answered or the cancelled call ended, after its caller
// may have stopped waiting.
class ServiceTurns {
public:
    bool take_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!free_.wait_until(lock, deadline, [&] { return !busy_; })) return false;
        busy_ = true;
        return true;
    }
    void take() {
        std::unique_lock lock(mutex_);
        free_.wait(lock, [&] { return !busy_; });
        busy_ = true;
    }
    void give_back() {
        {
            std::lock_guard lock(mutex_);
            busy_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool busy_ = false;
};

// Never destroyed: a call's thread may still give its turn back while the process exits.
ServiceTurns& service_turns() {
    static auto* turns = new ServiceTurns;
    return *turns;
}

// A turn taken without a deadline (dropping the connection).
class Turn {
public:
    Turn() { service_turns().take(); }
    ~Turn() { service_turns().give_back(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
};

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


}  // namespace

namespace {

// What a call of the Secret Service gave: a search's items, or the call's error.
struct Answer {
    GList* items = nullptr;
    GError* error = nullptr;
};

// One call of the Secret Service, shared by the caller, who may stop waiting for it at its
// deadline, and the thread that runs it, which holds the service's turn until the call ended.
struct Call {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    GCancellable* cancel = g_cancellable_new();
    Answer answer;

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        if (answer.items != nullptr) g_list_free_full(answer.items, g_object_unref);
        if (answer.error != nullptr) g_error_free(answer.error);
        g_object_unref(cancel);
    }
};

// Runs `work` on a thread of its own, which takes over the caller's turn, and waits for its
// answer until the deadline. The arguments `work` needs are its own copies: a call given up
// goes on until its cancellation is seen. A call given up fails with `kNoAnswerText`, which
// its caller logs as it logs any failure of the store.
expected<std::shared_ptr<Call>, std::string> call_until(std::chrono::steady_clock::time_point deadline,
                                                        std::function<Answer(GCancellable*)> work) {
    // Waiting for a call before it that the keyring does not answer either.
    if (!service_turns().take_until(deadline)) return unexpected(std::string(kNoAnswerText));
    auto call = std::make_shared<Call>();
    try {
        std::thread([call, work = std::move(work)] {
            Answer answer = work(call->cancel);
            {
                std::lock_guard lock(call->mutex);
                call->answer = answer;
                call->done = true;
            }
            call->ended.notify_all();
            service_turns().give_back();
        }).detach();
    } catch (const std::system_error& e) {
        service_turns().give_back();
        return unexpected(std::string(e.what()));
    }
    std::unique_lock lock(call->mutex);
    if (!call->ended.wait_until(lock, deadline, [&] { return call->done; })) {
        // The cancelled call ends soon and gives the turn to the next caller.
        g_cancellable_cancel(call->cancel);
        return unexpected(std::string(kNoAnswerText));
    }
    return call;
}

}  // namespace

expected<std::optional<std::string>, std::string> SecretServiceStore::read(std::string_view service,
                                                                           std::string_view account) {
    auto call = call_until(std::chrono::steady_clock::now() + limit_,
                           [s = std::string(service), a = std::string(account)](GCancellable* cancel) {
                               GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(),
                                                                                "account", a.c_str(), nullptr);
                               Answer answer;
                               // A locked collection is asked to unlock (the desktop prompts the user).
                               answer.items = secret_service_search_sync(
                                   nullptr, schema(), attributes,
                                   static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
                                   cancel, &answer.error);
                               g_hash_table_unref(attributes);
                               return answer;
                           });
    if (!call) return unexpected(std::move(call.error()));
    Answer& answer = (*call)->answer;
    if (answer.error != nullptr) {
        return unexpected(take_error(std::exchange(answer.error, nullptr), "lookup failed"));
    }
    // An entry that stays locked is a failure, never "no entry": a caller must not go on as if
    // nothing were stored.
    std::optional<std::string> found;
    bool locked = false;
    for (GList* item = answer.items; item != nullptr && !found; item = item->next) {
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
    if (!found && locked) return unexpected(std::string(kLockedText));
    if (!found || found->empty()) return std::optional<std::string>{};
    return found;
}

expected<void, std::string> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                      std::string_view value) {
    auto call = call_until(
        std::chrono::steady_clock::now() + limit_,
        [s = std::string(service), a = std::string(account), v = std::string(value)](GCancellable* cancel) {
            const std::string label = s + " (" + a + ")";
            Answer answer;
            // Stored with its length, so that a NUL in the value keeps the bytes after it (a read
            // gives them all back). A locked collection is asked to unlock (the desktop prompts the user).
            SecretValue* secret = secret_value_new(v.data(), static_cast<gssize>(v.size()), "text/plain");
            const gboolean stored =
                secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, cancel,
                                                  &answer.error, "service", s.c_str(), "account", a.c_str(), nullptr);
            secret_value_unref(secret);
            if (!stored && answer.error == nullptr) {
                answer.error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "store failed");
            }
            return answer;
        });
    if (!call) return unexpected(std::move(call.error()));
    if (GError* error = std::exchange((*call)->answer.error, nullptr)) {
        return unexpected(take_error(error, "store failed"));
    }
    return {};
}

expected<void, std::string> SecretServiceStore::remove(std::string_view service, std::string_view account) {
    auto call = call_until(std::chrono::steady_clock::now() + limit_,
                           [s = std::string(service), a = std::string(account)](GCancellable* cancel) {
                               Answer answer;
                               // "nothing removed" is not an error: deleting a missing entry succeeds
                               secret_password_clear_sync(schema(), cancel, &answer.error, "service", s.c_str(),
                                                          "account", a.c_str(), nullptr);
                               return answer;
                           });
    if (!call) return unexpected(std::move(call.error()));
    if (GError* error = std::exchange((*call)->answer.error, nullptr)) {
        return unexpected(take_error(error, "clear failed"));
    }
    return {};
}

void SecretServiceStore::disconnect() {
    Turn serial;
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
    {
        std::lock_guard lock(mutex_);
        if (record_stale_) return std::nullopt;
    }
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
        // The old answer may be the wrong one now (a "none" kept after a password was saved
        // would send every backup out unencrypted): without a record the store is asked.
        std::lock_guard lock(mutex_);
        record_stale_ = true;
        ::unlink(record_.c_str());
        return;
    }
    std::lock_guard lock(mutex_);
    record_stale_ = false;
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
