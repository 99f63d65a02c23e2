#include "rure/storage/change.hpp"
#include "rure/storage/records.hpp"

#include <algorithm>

namespace rure::storage {

bool WebhookConfig::listens_to(WebhookEvent event) const {
    if (!events) return false;
    return core::events_subscribe_to(std::string_view(*events), event);
}

std::string_view to_text(DeliveryStatus status) noexcept { return core::record::name_of(status); }

std::optional<DeliveryStatus> delivery_status_from_text(std::string_view text) noexcept {
    return core::record::from_name<DeliveryStatus>(text);
}

namespace db {

TableSet table_set(std::span<const StoreTable> tables) {
    TableSet out(tables.begin(), tables.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

TableSet all_tables() {
    return {StoreTable::Client,        StoreTable::Project,         StoreTable::TimeEntry,
            StoreTable::WebhookConfig, StoreTable::WebhookDelivery, StoreTable::ActivitySample};
}

}  // namespace db
}  // namespace rure::storage
