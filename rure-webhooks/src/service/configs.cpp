// Configuration checks, and the configuration and secret changes that keep the credential
// store and the configuration store in step.
#include <rure/webhooks/service.hpp>

#include <algorithm>

#include <rerud/base/log.hpp>
#include <rerud/support/net/checks.hpp>
#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/rows.hpp>

namespace rure::webhooks {

using rerud::base::expected;
using rerud::base::unexpected;

SecretChange SecretChange::from_input(const std::optional<std::string>& secret) {
    if (!secret) return keep();
    if (secret->empty()) return clear();
    return set(*secret);
}

namespace service {

namespace {

auto configs_log() { return rerud::base::log::get("rure_webhooks"); }

constexpr std::uint32_t kMaxNameCharacters = 100;

WebhookConfigError required(std::string field) { return {WebhookConfigError::Kind::required, std::move(field), 0}; }

// Name, URL, events, flag, retries (0 to 10) and time-out (1 to 300 seconds) from the edit.
void apply_edit(WebhookConfig& config, const WebhookEdit& edit) {
    config.name = edit.name;
    config.url = edit.url;
    config.events = events_text(edit.events);
    config.is_active = edit.is_active;
    config.retry_attempts = std::clamp(edit.retry_attempts, 0, 10);
    config.timeout = std::clamp(edit.timeout_ms, 1000, 300'000);
}

// Writes back the secret an update found (deletes the entry when it found none). A deletion of
// the webhook while the update ran may have removed the entry before this write: the secret
// written back then goes again, so that no secret stays under an id that no webhook has.
void put_back_secret(WebhookService& service, const std::string& id, const std::optional<std::string>& previous) {
    auto restored = previous ? service.secrets().set(id, *previous) : service.secrets().remove(id);
    if (!restored) configs_log()->error("Restoring the secret of webhook {} failed: {}", id, restored.error());
    if (!previous) return;
    auto still = service.store().get_webhook(id);
    if (!still || *still) return;
    if (auto removed = service.secrets().remove(id); !removed) {
        configs_log()->error("Removing the secret of deleted webhook {} failed: {}", id, removed.error());
    }
}

// Deletes the entry of a webhook that creation did not save.
void remove_unsaved_secret(WebhookService& service, const std::string& id) {
    if (auto removed = service.secrets().remove(id); !removed) {
        configs_log()->error("Removing the secret of the unsaved webhook {} failed: {}", id, removed.error());
    }
}

}  // namespace

std::string new_id() { return storage::new_id(); }
std::vector<std::string> new_ids(std::size_t count) { return storage::new_ids(count); }

std::string events_text(std::span<const core::WebhookEvent> events) {
    std::string out;
    for (const auto event : core::WebhookEvent::all()) {
        if (std::find(events.begin(), events.end(), core::WebhookEvent(event)) == events.end()) continue;
        if (!out.empty()) out += ',';
        out += core::WebhookEvent(event).name();
    }
    return out;
}

expected<void, WebhookConfigError> validate_webhook(std::string_view name, std::string_view url,
                                                    std::span<const core::WebhookEvent> events,
                                                    std::span<const WebhookConfig> stored,
                                                    std::optional<std::string_view> id) {
    if (core::text::trim(name).empty()) return unexpected(required("Webhook name"));
    if (core::text::char_count(name) > kMaxNameCharacters) {
        return unexpected(WebhookConfigError{WebhookConfigError::Kind::too_long, "Webhook name", kMaxNameCharacters});
    }
    if (core::text::trim(url).empty()) return unexpected(required("Webhook URL"));
    const auto parsed = rerud::support::net::Url::parse(url);
    if (!parsed) return unexpected(WebhookConfigError{WebhookConfigError::Kind::invalid_url, {}, 0});
    // A private, loopback or "localhost" host and a user part get the same answer as http.
    if (!rerud::support::net::is_public_https_url(*parsed)) {
        return unexpected(WebhookConfigError{WebhookConfigError::Kind::not_https, {}, 0});
    }
    if (events.empty()) return unexpected(required("Webhook events"));
    const std::string lowered = core::text::to_lower(name);
    for (const auto& other : stored) {
        if (!other.name || (id && other.id == *id)) continue;
        if (core::text::to_lower(*other.name) == lowered) {
            return unexpected(WebhookConfigError{WebhookConfigError::Kind::duplicate_name, {}, 0});
        }
    }
    return {};
}

expected<std::optional<std::string>, WebhookError> migrate_secret(WebhookService& service,
                                                                  const WebhookConfig& config) {
    if (config.id.empty()) return std::optional<std::string>{};
    std::optional<std::string> legacy;
    if (config.secret && !config.secret->empty()) legacy = config.secret;
    auto read = service.secrets().get(config.id);
    if (!read) {
        if (!legacy) return unexpected(WebhookError::secret_store(read.error()));
        configs_log()->error("Reading the webhook secret failed, using the legacy value: {}", read.error());
        return legacy;
    }
    if (*read) return std::move(*read);
    if (!legacy) return std::optional<std::string>{};
    if (auto moved = service.secrets().set(config.id, *legacy); !moved) {
        configs_log()->error("Webhook secret migration to credential store failed: {}", moved.error());
        return legacy;
    }
    WebhookConfig cleared = config;
    cleared.secret.reset();
    if (auto saved = service.store().save_webhook(cleared); !saved) {
        configs_log()->error("Clearing the migrated legacy webhook secret failed: {}", saved.error());
    } else {
        configs_log()->info("Webhook secret migrated to credential store (webhook {})", config.id);
    }
    return legacy;
}

expected<WebhookConfig, WebhookError> create_webhook(WebhookService& service, const WebhookEdit& edit) {
    const UtcDateTime now = core::time::truncate_to_millis(service.now());
    WebhookConfig config;
    config.id = new_id();
    apply_edit(config, edit);
    config.created_at = now;
    config.updated_at = now;
    if (edit.secret.kind == SecretChange::Kind::set) {
        if (auto stored = service.secrets().set(config.id, edit.secret.secret); !stored) {
            // A write given up at the credential store's time limit may still be carried out by
            // a keyring that was only slow: the deletion goes after it, so that no secret stays
            // under an id that no webhook has.
            remove_unsaved_secret(service, config.id);
            return unexpected(WebhookError::secret_store(stored.error()));
        }
    }
    auto created = service.store().create_webhook(config);
    if (created) return config;
    remove_unsaved_secret(service, config.id);
    return unexpected(WebhookError::storage(created.error()));
}

expected<WebhookConfig, WebhookError> update_webhook(WebhookService& service, std::string_view id,
                                                     const WebhookEdit& edit) {
    auto found = service.store().get_webhook(id);
    if (!found) return unexpected(WebhookError::storage(found.error()));
    if (!*found) return unexpected(WebhookError::not_found());
    WebhookConfig config = std::move(**found);
    const std::optional<std::string> legacy =
        config.secret && !config.secret->empty() ? config.secret : std::optional<std::string>{};
    apply_edit(config, edit);

    // What happens to the credential store entry: set a new secret, delete it, or move a
    // legacy secret over.
    std::optional<std::optional<std::string>> wanted;
    if (edit.secret.kind == SecretChange::Kind::set) wanted = std::optional<std::string>(edit.secret.secret);
    if (edit.secret.kind == SecretChange::Kind::clear) wanted = std::optional<std::string>{};
    if (edit.secret.kind == SecretChange::Kind::keep && legacy) wanted = legacy;
    std::optional<std::string> previous;
    if (wanted) {
        auto current = service.secrets().get(config.id);
        if (!current) return unexpected(WebhookError::secret_store(current.error()));
        previous = std::move(*current);
        auto changed = *wanted ? service.secrets().set(config.id, **wanted) : service.secrets().remove(config.id);
        if (!changed) {
            // A change given up at the credential store's time limit may still be carried out
            // by a keyring that was only slow: the previous secret goes after it, so that the
            // entry ends as the failed update leaves the configuration.
            put_back_secret(service, config.id, previous);
            return unexpected(WebhookError::secret_store(changed.error()));
        }
    }

    config.secret.reset();
    config.updated_at = core::time::truncate_to_millis(service.now());
    auto saved = service.store().save_webhook(config);
    if (saved) return config;
    if (wanted) put_back_secret(service, config.id, previous);
    return unexpected(WebhookError::storage(saved.error()));
}

expected<void, WebhookError> delete_webhook(WebhookService& service, std::string_view id) {
    auto found = service.store().get_webhook(id);
    if (!found) return unexpected(WebhookError::storage(found.error()));
    if (!*found) return unexpected(WebhookError::not_found());
    if (auto deleted = service.store().delete_webhook(id); !deleted) {
        return unexpected(WebhookError::storage(deleted.error()));
    }
    if (auto removed = service.secrets().remove(id); !removed) {
        configs_log()->error("Removing the secret of deleted webhook {} failed: {}", id, removed.error());
    }
    return {};
}

std::optional<WebhookDelivery> latest_delivery(WebhookService& service, std::string_view webhook_id) {
    auto list = service.store().list_deliveries(webhook_id, 1);
    if (!list || list->empty()) return std::nullopt;
    return std::move(list->front());
}

}  // namespace service
}  // namespace rure::webhooks
