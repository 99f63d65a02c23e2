// The webhook service's ports over the app's own parts: its records and figures in the app
// database rure.sqlite, and its secrets in the desktop Secret Service. The application builds
// the service from these three and hands each store write's triggers to the trigger.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <rure/core/calc/billing.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/kept_webhooks.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/webhook_figures.hpp>
#include <rure/webhooks/payload.hpp>
#include <rure/webhooks/secrets.hpp>
#include <rure/webhooks/service.hpp>
#include <rure/webhooks/store.hpp>

namespace rure::webhooks {

// Configurations and deliveries in the app database. The active configurations the trigger
// asks for are kept between triggers and read again only when a configuration changed
// (storage::KeptWebhooks).
class AppWebhookStore final : public WebhookStore {
public:
    using Clock = std::function<UtcDateTime()>;
    explicit AppWebhookStore(storage::Store store, Clock clock = {}) : store_(std::move(store)), clock_(std::move(clock)) {}

    Result<std::vector<WebhookConfig>> list_webhooks() override;
    Result<std::optional<WebhookConfig>> get_webhook(std::string_view id) override;
    Result<void> create_webhook(const WebhookConfig& config) override;
    Result<void> save_webhook(const WebhookConfig& config) override;
    Result<bool> delete_webhook(std::string_view id) override;
    Result<std::vector<WebhookConfig>> active_webhooks_for_event(core::WebhookEvent event) override;
    Result<void> create_delivery(const WebhookDelivery& delivery) override;
    Result<void> create_deliveries(std::span<const WebhookDelivery> deliveries) override;
    Result<void> update_delivery(const WebhookDelivery& delivery) override;
    Result<std::vector<WebhookDelivery>> due_deliveries(UtcDateTime now, std::chrono::seconds pending_grace) override;
    Result<std::uint64_t> prune_deliveries(UtcDateTime cutoff) override;
    Result<std::vector<WebhookDelivery>> list_deliveries(std::optional<std::string_view> webhook_id,
                                                         std::uint64_t limit) override;

private:
    UtcDateTime now() const { return clock_ ? clock_() : UtcDateTime::now(); }
    storage::Store store_;
    Clock clock_;
    std::mutex active_mutex_;
    storage::KeptWebhooks active_;
};

// The app's billing defaults, read afresh for every payload (they follow the settings).
struct BillingDefaults {
    std::string currency_code;
    core::calc::RoundingRule rounding;
};

// Clients, projects and money figures of payloads from the app database. The stored minutes
// of projects, the entries of the current month and the catalog of clients and projects are
// kept between payloads and brought up to date from the store's journal of changed rows
// (storage::WebhookFigures); money is priced entry by entry by the billing rules, each finished
// entry once, and the month's earnings are added up in start order as a fresh read would.
class AppPayloadContext final : public PayloadContext {
public:
    AppPayloadContext(storage::Store store, std::function<BillingDefaults()> defaults);

    std::optional<Client> client(std::string_view id) override;
    std::optional<Project> project(std::string_view id) override;
    std::int64_t project_total_minutes(std::string_view project_id) override;
    EntryAmounts entry_amounts(const TimeEntry& entry, UtcDateTime payload_time) override;
    MonthTotals month_totals(UtcDateTime payload_time) override;
    void hold_figures() override;
    void release_figures() override;

private:
    std::shared_ptr<const core::calc::CatalogIndex> catalog();
    // Brings the figures up to date, unless they are held and were brought up to date since,
    // and nothing is asked that they do not keep yet. Called under figures_mutex_.
    bool refresh(std::optional<std::pair<UtcDateTime, UtcDateTime>> month, std::optional<std::string_view> project_id);

    storage::Store store_;
    std::function<BillingDefaults()> defaults_;
    std::mutex figures_mutex_;
    storage::WebhookFigures figures_;
    // What the kept prices of the month's entries were computed under.
    std::uint64_t priced_generation_ = 0;
    core::calc::RoundingRule priced_rule_;
    // The month's running sums in start order after each of its first entries, up to the first
    // running one (whose price moves with the payload's time); kept while those entries and
    // their prices hold, so that a change near the month's end adds up only the entries after it.
    struct MonthSum {
        storage::WebhookFigures::MonthKey key;
        std::int64_t minutes = 0;
        double earned = 0.0;
    };
    std::vector<MonthSum> month_sums_;
    std::uint64_t month_sums_serial_ = 0;
    // Open holds, and whether the figures were brought up to date since the latest began.
    int holds_ = 0;
    bool fresh_in_hold_ = false;
};

// Secrets in the credential store under "app.ziduve.rure.webhook-secret", account = the
// webhook's id.
class KeyringSecretStore final : public WebhookSecretStore {
public:
    explicit KeyringSecretStore(std::shared_ptr<storage::backup::keyring::CredentialStore> store)
        : store_(std::move(store)) {}
    Result<std::optional<std::string>> get(std::string_view webhook_id) override;
    Result<void> set(std::string_view webhook_id, std::string_view secret) override;
    Result<void> remove(std::string_view webhook_id) override;

private:
    std::shared_ptr<storage::backup::keyring::CredentialStore> store_;
};

// The payload data of a record a store write reported.
WebhookData webhook_data(const storage::WebhookPayload& payload);

namespace service {

// Triggers every webhook event of a store write, in order; the handles of the attempts started
// (the app lets them run on by themselves).
std::vector<std::shared_ptr<Task>> trigger_all(const std::shared_ptr<WebhookService>& service,
                                               const std::vector<storage::WebhookTrigger>& triggers);

}  // namespace service
}  // namespace rure::webhooks
