#include "rure/storage/backup/keyring.hpp"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <rerud/base/log.hpp>
#include <rure/storage/backup/files.hpp>

namespace rure::storage::backup::keyring {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {

// The Secret Service is asked one call at a time: every call shares libsecret's one service
// object and its one transfer session, which the first calls set up lazily, and webhook
// deliveries read their secrets from several threads at once.
std::timed_mutex& secret_service_mutex() {
    static std::timed_mutex mutex;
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

// Searches abandoned at their limit whose completion never came: kept, never freed, since the
// search may still write into them.
std::mutex& abandoned_mutex() {
    static std::mutex mutex;
    return mutex;
}
std::vector<void*>& abandoned() {
    static std::vector<void*> list;
    return list;
}

// One search on a main context of its own, cancelled at its deadline.
struct Search {
    GMainContext* context = g_main_context_new();
    GCancellable* cancel = g_cancellable_new();
    bool done = false;
    GList* items = nullptr;
    GError* error = nullptr;

    ~Search() {
        if (items != nullptr) g_list_free_full(items, g_object_unref);
        if (error != nullptr) g_error_free(error);
        g_object_unref(cancel);
        g_main_context_unref(context);
    }
};

void search_done(GObject* source, GAsyncResult* result, gpointer data) {
    auto* search = static_cast<Search*>(data);
    search->items = secret_service_search_finish(reinterpret_cast<SecretService*>(source), result, &search->error);
    search->done = true;
}

gboolean cancel_search(gpointer data) {
    g_cancellable_cancel(static_cast<GCancellable*>(data));
    return G_SOURCE_REMOVE;
}

// Runs the search until it completes or `deadline` passes (then cancels it and waits a short
// while for the cancellation); nothing when it had to be abandoned.
std::unique_ptr<Search> bounded_search(GHashTable* attributes, std::chrono::steady_clock::time_point deadline) {
    auto search = std::make_unique<Search>();
    g_main_context_push_thread_default(search->context);
    secret_service_search(
        nullptr, schema(), attributes, static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        search->cancel, &search_done, search.get());
    auto arm = [&](std::chrono::steady_clock::time_point at) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
        GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 0)));
        g_source_set_callback(timer, &cancel_search, search->cancel, nullptr);
        g_source_attach(timer, search->context);
        return timer;
    };
    GSource* timer = arm(deadline);
    while (!search->done && !g_cancellable_is_cancelled(search->cancel)) g_main_context_iteration(search->context, TRUE);
    // A cancelled call ends at once; a prompt first asks the service to dismiss it.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    GSource* grace_timer = nullptr;
    if (!search->done) {
        grace_timer = g_timeout_source_new(static_cast<guint>(
            std::chrono::duration_cast<std::chrono::milliseconds>(grace - std::chrono::steady_clock::now()).count()));
        g_source_set_callback(grace_timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(grace_timer, search->context);
        while (!search->done && std::chrono::steady_clock::now() < grace) g_main_context_iteration(search->context, TRUE);
    }
    g_source_destroy(timer);
    g_source_unref(timer);
    if (grace_timer != nullptr) {
        g_source_destroy(grace_timer);
        g_source_unref(grace_timer);
    }
    g_main_context_pop_thread_default(search->context);
    if (!search->done) {
        std::lock_guard keep(abandoned_mutex());
        abandoned().push_back(search.release());
        return nullptr;
    }
    return search;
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
    const auto deadline = std::chrono::steady_clock::now() + read_limit_;
    std::unique_lock serial(secret_service_mutex(), std::defer_lock);
    if (!serial.try_lock_until(deadline)) {
        rerud::base::log::get("rure_storage::backup")->warn("credential store read: no answer in time (another call)");
        return unexpected(failed("read", std::string(kLockedText)));
    }
    std::string s(service), a(account);
    GHashTable* attributes = secret_attributes_build(schema(), "service", s.c_str(), "account", a.c_str(), nullptr);
    // A locked collection is asked to unlock (the desktop prompts the user). An entry that stays
    // locked is a failure, never "no entry": a caller must not go on as if nothing were stored.
    std::unique_ptr<Search> search = bounded_search(attributes, deadline);
    g_hash_table_unref(attributes);
    if (!search || g_error_matches(search->error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        rerud::base::log::get("rure_storage::backup")->warn("credential store read: no answer in time");
        return unexpected(failed("read", std::string(kLockedText)));
    }
    if (search->error != nullptr) {
        return unexpected(failed("read", take_error(std::exchange(search->error, nullptr), "lookup failed")));
    }
    std::optional<std::string> found;
    bool locked = false;
    for (GList* item = search->items; item != nullptr && !found; item = item->next) {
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
    if (!found && locked) return unexpected(failed("read", std::string(kLockedText)));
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
