// The active webhook configurations kept between triggers. Temporary triggers on the store's
// own connection count every change to `webhook_config` made through it, in the same
// transaction as the change; a change by another connection or process moves PRAGMA
// data_version, and another connection in place of the store's (a restore) has no count yet.
// Whenever one of the three moved since the list was read, it is read again.
#pragma once

#include <cstdint>
#include <vector>

#include <rure/storage/error.hpp>
#include <rure/storage/records.hpp>

namespace rure::storage {

class Store;

struct KeptWebhooks {
    std::vector<WebhookConfig> active;  // is_active = 1, every event
    // What the list was read at: the connection, its count of configuration changes and its
    // data_version.
    const void* connection = nullptr;
    std::int64_t changes = 0;
    std::int64_t data_version = 0;
    bool valid = false;
};

// Brings `kept` up to date; a failed read leaves it invalid and returns the error.
StoreResult<void> refresh_active_webhooks(const Store& store, KeptWebhooks& kept);

}  // namespace rure::storage
