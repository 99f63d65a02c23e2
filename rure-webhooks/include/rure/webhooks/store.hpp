// How the webhooks library reaches its records: the store interface the application
// implements over its database (store_ports.hpp has the one over rure.sqlite), and the due
// test every implementation applies. Configurations and deliveries are the app store's rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/core/webhook_event.hpp>
#include <rure/storage/records.hpp>

namespace rure::webhooks {

using storage::DeliveryStatus;
using storage::WebhookConfig;
using storage::WebhookDelivery;

// Every operation may fail with a text the library logs or passes on unchanged. It is called
// from several threads at once.
class WebhookStore {
public:
    template <class T>
    using Result = ::rerud::base::expected<T, std::string>;

    virtual ~WebhookStore() = default;
    virtual Result<std::vector<WebhookConfig>> list_webhooks() = 0;  // newest first
    virtual Result<std::optional<WebhookConfig>> get_webhook(std::string_view id) = 0;
    virtual Result<void> create_webhook(const WebhookConfig& config) = 0;
    // Saves the configuration; `updated_at` is its own, or now when it has none.
    virtual Result<void> save_webhook(const WebhookConfig& config) = 0;
    // True when a row was deleted (its deliveries go with it).
    virtual Result<bool> delete_webhook(std::string_view id) = 0;
    virtual Result<std::vector<WebhookConfig>> active_webhooks_for_event(core::WebhookEvent event) = 0;
    virtual Result<void> create_delivery(const WebhookDelivery& delivery) = 0;
    // Several new records at once (the trigger's, one per webhook). The app store's stores
    // all or none in one transaction; the default stores them one by one up to a failure.
    virtual Result<void> create_deliveries(std::span<const WebhookDelivery> deliveries);
    // Replaces the stored record; a read afterwards returns exactly what was written.
    virtual Result<void> update_delivery(const WebhookDelivery& delivery) = 0;
    // Exactly the records store::is_due accepts, oldest created_at first.
    virtual Result<std::vector<WebhookDelivery>> due_deliveries(core::UtcDateTime now,
                                                                std::chrono::seconds pending_grace) = 0;
    // Deletes delivered and failed records created before the cut-off; never a pending or
    // retrying one. The number deleted.
    virtual Result<std::uint64_t> prune_deliveries(core::UtcDateTime cutoff) = 0;
    // Newest first, at most `limit`: of one webhook, or of all without an id.
    virtual Result<std::vector<WebhookDelivery>> list_deliveries(std::optional<std::string_view> webhook_id,
                                                                 std::uint64_t limit) = 0;
};

namespace store {

// A pending record is due once created strictly before now − grace; a retrying one once its
// next_retry_at is not later than now; any other record, or one missing that time, never.
bool is_due(const WebhookDelivery& delivery, core::UtcDateTime now, std::chrono::seconds pending_grace);

}  // namespace store
}  // namespace rure::webhooks
