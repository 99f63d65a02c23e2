#include <rure/webhooks/store.hpp>

namespace rure::webhooks {

WebhookStore::Result<void> WebhookStore::create_deliveries(std::span<const WebhookDelivery> deliveries) {
    for (const auto& d : deliveries) RERUD_TRY(create_delivery(d));
    return {};
}

namespace store {

bool is_due(const WebhookDelivery& delivery, core::UtcDateTime now, std::chrono::seconds pending_grace) {
    if (!delivery.status) return false;
    switch (*delivery.status) {
        case DeliveryStatus::pending: {
            if (!delivery.created_at) return false;
            // A grace beyond the range of instants counts as none.
            const auto cutoff = now.plus(-pending_grace.count());
            return *delivery.created_at < cutoff.value_or(now);
        }
        case DeliveryStatus::retrying: return delivery.next_retry_at && *delivery.next_retry_at <= now;
        default: return false;
    }
}

}  // namespace store
}  // namespace rure::webhooks
