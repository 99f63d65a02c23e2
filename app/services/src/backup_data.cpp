#include "rure/app/services/backup_data.hpp"

#include <set>

#include <rerud/base/log.hpp>

namespace rure::app::services::data {

namespace {

const std::shared_ptr<spdlog::logger>& backup_data_log() {
    static const auto logger = rerud::base::log::get("rure_app::services::data");
    return logger;
}

}  // namespace

storage::StoreResult<std::vector<std::string>> entry_ids_or_error(const storage::Store& store) {
    auto entries = store.list_entries();
    if (!entries) return rerud::base::unexpected(std::move(entries.error()));
    std::vector<std::string> ids;
    ids.reserve(entries->size());
    for (auto& entry : *entries) ids.push_back(std::move(entry.id));
    return ids;
}

std::vector<std::string> entry_ids(const storage::Store& store) {
    auto ids = entry_ids_or_error(store);
    if (!ids) {
        backup_data_log()->warn("entry ids not read: {}", ids.error().text());
        return {};
    }
    return std::move(*ids);
}

storage::StoreResult<RestoreReport> restore_backup(const storage::Store& store, const std::filesystem::path& path,
                                                   std::optional<std::string_view> password,
                                                   core::time::UtcDateTime now) {
    const auto before = entry_ids(store);
    auto restored = storage::backup::restore(store, path, password, now);
    if (!restored) return rerud::base::unexpected(std::move(restored.error()));
    const auto after_list = entry_ids(store);
    const std::set<std::string, std::less<>> after(after_list.begin(), after_list.end());
    RestoreReport report{std::move(*restored), {}};
    for (const auto& id : before) {
        if (!after.contains(id)) report.disappeared_ids.push_back(id);
    }
    return report;
}

LegacySecretOutcome store_legacy_webhook_secrets(webhooks::WebhookSecretStore* secrets,
                                                 const std::vector<storage::backup::macos::LegacyWebhookSecret>& pairs) {
    LegacySecretOutcome outcome;
    for (const auto& pair : pairs) {
        if (pair.webhook_id.empty() || pair.secret.empty()) continue;
        const auto fail = [&](const std::string& error) {
            backup_data_log()->warn("legacy webhook secret of {} not stored: {}", pair.webhook_id, error);
            outcome.failed_ids.push_back(pair.webhook_id);
        };
        if (secrets == nullptr) {
            fail("credential store unavailable");
            continue;
        }
        auto existing = secrets->get(pair.webhook_id);
        if (!existing) {
            fail(existing.error());
            continue;
        }
        if (*existing) {
            ++outcome.kept;
            continue;
        }
        if (auto stored = secrets->set(pair.webhook_id, pair.secret); !stored) {
            fail(stored.error());
            continue;
        }
        ++outcome.stored;
    }
    return outcome;
}

}  // namespace rure::app::services::data
