// The webhook service: the object the application builds once and every webhook task shares
// (HTTP client, store, secrets, payload context, the set of deliveries in flight, the store
// lock, the retry processor and the runtime), and the operations on it: configuration checks,
// configuration and secret changes, signed delivery attempts, the trigger after a record
// change, retries of due deliveries every 30 seconds, and pruning of old records.
//
// A delivery record goes pending (made by the trigger) → delivered on a 2xx answer, or
// retrying after a failed attempt (due again 120 s, 240 s, … up to 3600 s later) → failed
// once its attempts are used up or its webhook is gone or inactive. Delivered and failed
// records are pruned after 30 days.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/support/net/client.hpp>
#include <rure/webhooks/errors.hpp>
#include <rure/webhooks/payload.hpp>
#include <rure/webhooks/runtime.hpp>
#include <rure/webhooks/secrets.hpp>
#include <rure/webhooks/store.hpp>

namespace rure::webhooks {

inline constexpr std::chrono::seconds kRetryInterval{30};
inline constexpr std::chrono::seconds kPendingGrace{120};
inline constexpr std::int64_t kPruneAfterDays = 30;
// A retry pass sends at most this many deliveries at once, so that an offline backlog does
// not open thousands of connections when the network returns.
inline constexpr std::size_t kMaxAttemptsPerPass = 8;
inline constexpr const char* kUserAgent = "Rure/1.0";

class WebhookService : public std::enable_shared_from_this<WebhookService> {
public:
    using Clock = std::function<UtcDateTime()>;
    using Client = ::rerud::base::expected<std::shared_ptr<const ::rerud::support::net::SafeClient>, std::string>;

    struct Options {
        Clock clock;                 // UtcDateTime::now when empty
        std::optional<Client> client;  // the safe client builder's public-only client when empty
    };

    // The shared service. A client that fails to build is no error here: its text is kept and
    // every delivery attempt fails with it.
    static std::shared_ptr<WebhookService> create(std::shared_ptr<WebhookStore> store,
                                                  std::shared_ptr<WebhookSecretStore> secrets,
                                                  std::shared_ptr<PayloadContext> context, Options options = {});

    WebhookStore& store() const noexcept { return *store_; }
    WebhookSecretStore& secrets() const noexcept { return *secrets_; }
    PayloadContext& context() const noexcept { return *context_; }
    const Client& client() const noexcept { return client_; }
    UtcDateTime now() const { return clock_ ? clock_() : UtcDateTime::now(); }

    // Guards no data: a retry pass holds it while it selects due deliveries and marks orphans;
    // an attempt holds it while it saves its record. Taken before the in-flight mutex.
    std::mutex& store_lock() noexcept { return store_lock_; }

    // The in-flight set: ids of deliveries with an attempt scheduled or running.
    bool insert_in_flight(std::string_view id);
    bool in_flight(std::string_view id) const;
    void remove_in_flight(std::string_view id);

    // The runtime slot and the retry task slot, each behind a mutex of its own.
    std::shared_ptr<Runtime> stored_runtime() const;
    void store_runtime(std::shared_ptr<Runtime> runtime);
    std::shared_ptr<Task> take_retry_task();
    std::mutex& retry_slot_mutex() noexcept { return retry_mutex_; }
    std::shared_ptr<Task>& retry_slot() noexcept { return retry_task_; }

private:
    WebhookService() = default;
    Client client_ = ::rerud::base::unexpected(std::string());
    std::shared_ptr<WebhookStore> store_;
    std::shared_ptr<WebhookSecretStore> secrets_;
    std::shared_ptr<PayloadContext> context_;
    Clock clock_;
    std::mutex store_lock_;
    mutable std::mutex in_flight_mutex_;
    std::set<std::string, std::less<>> in_flight_;
    mutable std::mutex runtime_mutex_;
    std::shared_ptr<Runtime> runtime_;
    std::mutex retry_mutex_;
    std::shared_ptr<Task> retry_task_;
};

// Holds one delivery id in the in-flight set and takes it out when it goes away (attempt
// finished, failed or cancelled). Exactly one exists per id in the set.
class InFlightGuard {
public:
    InFlightGuard(std::shared_ptr<WebhookService> service, std::string id)
        : service_(std::move(service)), id_(std::move(id)) {}
    InFlightGuard(InFlightGuard&& other) noexcept = default;
    InFlightGuard& operator=(InFlightGuard&& other) noexcept;
    InFlightGuard(const InFlightGuard&) = delete;
    InFlightGuard& operator=(const InFlightGuard&) = delete;
    ~InFlightGuard() { release(); }
    void release() noexcept;
    const std::string& id() const noexcept { return id_; }

private:
    std::shared_ptr<WebhookService> service_;
    std::string id_;
};

// A due delivery claimed for an attempt.
struct DueDelivery {
    WebhookDelivery delivery;
    WebhookConfig config;
    InFlightGuard guard;
};

// How a test request went.
struct WebhookTestResult {
    enum class Kind : std::uint8_t { success, http_error, invalid_url, error };
    Kind kind = Kind::error;
    std::optional<std::uint16_t> status_code;  // success, http_error
    std::optional<std::string> message;        // error
    bool operator==(const WebhookTestResult&) const = default;
};
// "success", "httpError", "invalidUrl", "error".
std::string_view to_text(WebhookTestResult::Kind kind) noexcept;

namespace service {

// ---- runtime and in-flight set

// Stores the runtime that triggers from threads outside any runtime spawn on.
void set_runtime(WebhookService& service, std::shared_ptr<Runtime> runtime);
// The runtime of the calling thread, else the stored one, else none.
std::shared_ptr<Runtime> runtime_handle(const WebhookService& service);
// Inserts the id; false when it was in flight already. A caller that gets true makes the guard.
bool mark_in_flight(WebhookService& service, std::string_view id);

// ---- checks

// A new random version-4 UUID, 36 lower-case hexadecimal characters in groups 8-4-4-4-12.
std::string new_id();
// `count` of them at once (one read of the random source for a trigger's records).
std::vector<std::string> new_ids(std::size_t count);

// The check a configuration passes before it is saved, in the order a user corrects it:
// name present (trimmed), name at most 100 characters, URL present, URL parsable, URL a
// public HTTPS destination, events present, name unique ignoring letter case among the other
// stored configurations (`id` names the one being saved).
rerud::base::expected<void, WebhookConfigError> validate_webhook(std::string_view name, std::string_view url,
                                                                 std::span<const core::WebhookEvent> events,
                                                                 std::span<const WebhookConfig> stored,
                                                                 std::optional<std::string_view> id);

// ---- configurations and secrets

// The webhook's secret from the credential store; a legacy secret the record still carries is
// moved there on the way (read failures then fall back to it). No secret for an empty id.
rerud::base::expected<std::optional<std::string>, WebhookError> migrate_secret(WebhookService& service,
                                                                               const WebhookConfig& config);
// A new configuration under a new id; its secret is stored first and removed again when the
// write fails (a keyring given up at its limit may still carry it out) or the configuration
// cannot be saved.
rerud::base::expected<WebhookConfig, WebhookError> create_webhook(WebhookService& service, const WebhookEdit& edit);
// The edit applied to a stored configuration; the secret is changed first and put back when
// the change fails (a keyring given up at its limit may still carry it out) or the
// configuration cannot be saved, unless the webhook was deleted meanwhile.
rerud::base::expected<WebhookConfig, WebhookError> update_webhook(WebhookService& service, std::string_view id,
                                                                  const WebhookEdit& edit);
// Deletes the configuration with its deliveries, then its secret (a failure there is logged).
rerud::base::expected<void, WebhookError> delete_webhook(WebhookService& service, std::string_view id);
// The webhook's newest delivery; none also when the store cannot be read.
std::optional<WebhookDelivery> latest_delivery(WebhookService& service, std::string_view webhook_id);
// The events text of a configuration: each subscribed event once, in the events' order,
// joined by commas.
std::string events_text(std::span<const core::WebhookEvent> events);

// ---- delivery

// "sha256=" and the HMAC-SHA256 of the body keyed with the secret, in lower-case hexadecimal.
std::string sign(std::string_view body, std::string_view secret);

// One attempt: checks the destination, sends the stored payload signed and with its
// timestamp, moves the record to delivered, retrying or failed and saves it under the store
// lock. Never reports an error: its outcome is the saved record and the log. When `stop` is
// triggered before the save, nothing is saved.
void deliver(std::shared_ptr<WebhookService> service, WebhookDelivery delivery, WebhookConfig config,
             InFlightGuard guard, std::stop_token stop = {});

// The request of a test: the test payload, unsigned, to the configuration's URL, with its
// time-out (10 s when it has none). Writes nothing.
WebhookTestResult send_test(WebhookService& service, const WebhookConfig& config);

// ---- trigger, retries and pruning

// One delivery record per active webhook subscribed to the event, each with a payload built
// for it, and an attempt started at once for each when a runtime is at hand. The handles of
// the attempts started.
std::vector<std::shared_ptr<Task>> trigger(const std::shared_ptr<WebhookService>& service, core::WebhookEvent event,
                                           const WebhookData& data);

// Starts the retry processor on the runtime (once; a running one is left alone).
void start_retry_processor(const std::shared_ptr<WebhookService>& service, std::chrono::milliseconds interval);
void stop_retry_processor(WebhookService& service);
// The processor's body: a first pass that prunes, then one pass per interval until stopped.
void retry_loop(const std::shared_ptr<WebhookService>& service, std::chrono::milliseconds interval,
                std::stop_token stop);
// Selects the due deliveries under the store lock, claiming each for an attempt; marks those
// whose webhook is gone or inactive failed. Once `stop` is triggered it claims and marks none.
std::vector<DueDelivery> process_due(const std::shared_ptr<WebhookService>& service, UtcDateTime now,
                                     std::stop_token stop = {});
// One pass: process_due, then the attempts, at most kMaxAttemptsPerPass at once; returns when
// all have ended. A pass on a thread of the runtime makes attempts itself as well, so that it
// never waits for helpers queued behind the thread it holds. Once the runtime stops its workers
// or `stop` (the pass's own task's) is triggered, none starts a further attempt: the deliveries
// left stay as stored, for a later pass.
void retry_pass(const std::shared_ptr<WebhookService>& service, UtcDateTime now, std::stop_token stop = {});
// Deletes delivered and failed records older than `days`; the number removed (0 on failure).
std::uint64_t prune(WebhookService& service, std::int64_t days, UtcDateTime now);

}  // namespace service
}  // namespace rure::webhooks
