#include <rure/webhooks/commands.hpp>

#include <algorithm>

#include <rerud/base/log.hpp>
#include <rure/core/text.hpp>

namespace rure::webhooks::commands {

using rerud::base::expected;
using rerud::base::unexpected;

namespace {
auto commands_log() { return rerud::base::log::get("rure_app::services::webhooks_ipc"); }
}  // namespace

expected<std::vector<ListedWebhook>, std::string> list_webhooks(WebhookService& service) {
    auto configs = service.store().list_webhooks();
    if (!configs) return unexpected(configs.error());
    std::vector<ListedWebhook> out;
    bool secrets_readable = true;
    for (auto& config : *configs) {
        ListedWebhook item;
        if (secrets_readable) {
            const auto secret = service::migrate_secret(service, config);
            if (secret) {
                item.has_secret = secret->has_value() && !(*secret)->empty();
            } else {
                secrets_readable = false;
                commands_log()->warn("webhook list: credential store unreadable, hasSecret unknown: {}", secret.error().text());
            }
        }
        item.last_delivery = service::latest_delivery(service, config.id);
        item.config = std::move(config);
        out.push_back(std::move(item));
    }
    return out;
}

expected<std::string, std::string> save_webhook(WebhookService& service, const WebhookInput& input) {
    auto configs = service.store().list_webhooks();
    if (!configs) return unexpected(configs.error());
    // The stored id that matches ignoring ASCII case, in its stored form.
    std::optional<std::string> id = input.id;
    if (id) {
        const auto it = std::find_if(configs->begin(), configs->end(), [&](const WebhookConfig& c) {
            return core::text::eq_ascii_ignore_case(c.id, *id);
        });
        if (it != configs->end()) id = it->id;
    }
    // A pasted address may bring white space along, no-break spaces too; deliveries go to the
    // address without it.
    const std::string_view url = core::text::trim(input.url);
    if (auto checked = service::validate_webhook(input.name, url, input.events, *configs, id); !checked) {
        return unexpected(checked.error().text());
    }
    WebhookEdit edit;
    edit.name = input.name;
    edit.url = std::string(url);
    edit.events = input.events;
    edit.secret = SecretChange::from_input(input.secret);
    edit.retry_attempts = input.retry_attempts;
    edit.timeout_ms = input.timeout_ms;
    edit.is_active = input.is_active;
    auto saved = id && !id->empty() ? service::update_webhook(service, *id, edit) : service::create_webhook(service, edit);
    if (!saved) return unexpected(saved.error().text());
    commands_log()->info("webhook saved {} ({} events)", saved->id, input.events.size());
    return saved->id;
}

expected<void, std::string> delete_webhook(WebhookService& service, std::string_view id) {
    if (auto deleted = service::delete_webhook(service, id); !deleted) return unexpected(deleted.error().text());
    commands_log()->info("webhook deleted (explicit) {}", id);
    return {};
}

std::uint64_t clamp_delivery_limit(std::uint64_t limit) noexcept { return std::clamp<std::uint64_t>(limit, 1, 500); }

expected<std::vector<WebhookDelivery>, std::string> list_webhook_deliveries(WebhookService& service,
                                                                            std::optional<std::string_view> webhook_id,
                                                                            std::uint64_t limit) {
    if (webhook_id && webhook_id->empty()) webhook_id.reset();
    return service.store().list_deliveries(webhook_id, clamp_delivery_limit(limit));
}

expected<WebhookTestResult, std::string> test_webhook(WebhookService& service, std::string_view id) {
    auto found = service.store().get_webhook(id);
    if (!found) return unexpected(WebhookError::storage(found.error()).text());
    if (!*found) return unexpected(WebhookError::not_found().text());
    return service::send_test(service, **found);
}

}  // namespace rure::webhooks::commands
