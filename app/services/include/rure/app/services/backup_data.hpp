// The store side of the backup commands: a restore together with the entries it made
// disappear (suite sync removes their nodes), the ids of all entries, and the webhook secrets
// an older macOS store carried, moved into the credential store without ever replacing a
// secret that is already there. Log target rure_app::services::data.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/storage/backup/restore.hpp>
#include <rure/storage/store.hpp>
#include <rure/webhooks/secrets.hpp>

namespace rure::app::services::data {

// A successful restore: what the backup library reports, and the ids of the entries that
// existed before and are gone after it (in the order they were listed before).
struct RestoreReport {
    storage::backup::RestoreOutcome outcome;
    std::vector<std::string> disappeared_ids;
};

// The ids of all time entries, or the store's error.
storage::StoreResult<std::vector<std::string>> entry_ids_or_error(const storage::Store& store);
// The same, never failing: on a store error the warning "entry ids not read: {}" and none.
std::vector<std::string> entry_ids(const storage::Store& store);

// Restores the backup at `path` over the live store (on failure the previous store stays).
storage::StoreResult<RestoreReport> restore_backup(const storage::Store& store, const std::filesystem::path& path,
                                                   std::optional<std::string_view> password,
                                                   core::time::UtcDateTime now);

struct LegacySecretOutcome {
    std::vector<std::string> failed_ids;  // webhooks whose secret could not be stored
    std::size_t stored = 0;
    std::size_t kept = 0;                 // the credential store held one already
};

// Stores each (webhook id, secret) pair whose id and secret are not empty, in order, unless a
// secret is stored for the id already. A failed lookup or write logs "legacy webhook secret
// of {} not stored: {}" and lists the id; the loop goes on. Without a secret store (none in
// this build yet) every pair fails as "credential store unavailable".
LegacySecretOutcome store_legacy_webhook_secrets(webhooks::WebhookSecretStore* secrets,
                                                 const std::vector<storage::backup::macos::LegacyWebhookSecret>& pairs);

}  // namespace rure::app::services::data
