#include "rure/app/services/webhooks_ipc.hpp"

#include <utility>

#include <rerud/base/log.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/webhooks/commands.hpp>
#include <rure/webhooks/runtime.hpp>

namespace rure::app::services::webhooks_ipc {

namespace {

namespace keyring = storage::backup::keyring;

// The credential store of a process that has none: nothing is read or written.
class NoCredentialStore final : public keyring::CredentialStore {
public:
    rerud::base::expected<std::optional<std::string>, std::string> read(std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string(kUnavailable));
    }
    rerud::base::expected<void, std::string> write(std::string_view, std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string(kUnavailable));
    }
    rerud::base::expected<void, std::string> remove(std::string_view, std::string_view) override {
        return rerud::base::unexpected(std::string(kUnavailable));
    }

private:
    static constexpr std::string_view kUnavailable = "credential store unavailable";
};

template <class T>
BodyResult<T> webhooks_ipc_failed(std::string text) {
    return rerud::base::unexpected(std::move(text));
}

}  // namespace

std::shared_ptr<webhooks::WebhookSecretStore> secret_port(std::shared_ptr<keyring::CredentialStore> credentials) {
    if (!credentials) credentials = std::make_shared<NoCredentialStore>();
    return std::make_shared<WebhookSecretStore>(std::move(credentials));
}

std::shared_ptr<webhooks::WebhookService> build_webhook_service(WebhookServiceParts parts) {
    auto store = std::make_shared<WebhookStorePort>(parts.store);
    auto data = std::make_shared<WebhookDataPort>(parts.store, std::move(parts.billing));
    auto service = webhooks::WebhookService::create(std::move(store), secret_port(std::move(parts.credentials)),
                                                    std::move(data), std::move(parts.options));
    webhooks::service::set_runtime(*service, webhooks::ThreadRuntime::create());
    return service;
}

void stop_webhook_service(webhooks::WebhookService& service) {
    webhooks::service::stop_retry_processor(service);
    const auto runtime = service.stored_runtime();
    const auto threads = std::dynamic_pointer_cast<webhooks::ThreadRuntime>(runtime);
    if (threads && !threads->shutdown(kStopBudget)) {
        rerud::base::log::get("rure_app::services::webhooks_ipc")
            ->warn("webhook deliveries did not stop within {} ms — left to the process exit", kStopBudget.count());
    }
}

// ---- the web UI's records

std::vector<ipc::WebhookEvent> listed_events(const std::optional<std::string>& events) {
    std::vector<ipc::WebhookEvent> out;
    if (!events) return out;
    for (const auto& piece : core::calc::split_list(*events, U',')) {
        if (const auto event = core::WebhookEvent::parse(piece)) out.push_back(*event);
    }
    return out;
}

ipc::Webhook webhook_view(const webhooks::commands::ListedWebhook& listed) {
    const auto& config = listed.config;
    ipc::Webhook view;
    view.id = config.id;
    view.name = config.name;
    view.url = config.url;
    view.events = listed_events(config.events);
    view.is_active = config.is_active;
    view.retry_attempts = config.retry_attempts;
    view.timeout_ms = config.timeout;
    view.has_secret = listed.has_secret;
    view.created_at = config.created_at;
    view.updated_at = config.updated_at;
    if (const auto& last = listed.last_delivery) {
        ipc::WebhookLastDelivery delivery;
        delivery.status = last->status.value_or(webhooks::DeliveryStatus::pending);
        delivery.response_code = last->response_code;
        delivery.at = last->last_attempt_at ? last->last_attempt_at : last->created_at;
        view.last_delivery = delivery;
    }
    return view;
}

ipc::WebhookDelivery delivery_view(const webhooks::WebhookDelivery& delivery) {
    ipc::WebhookDelivery view;
    view.id = delivery.id;
    view.webhook_id = delivery.webhook_id;
    view.event = delivery.event;
    view.status = delivery.status;
    view.attempts = delivery.attempts;
    view.response_code = delivery.response_code;
    view.response_body = delivery.response_body;
    view.created_at = delivery.created_at;
    view.last_attempt_at = delivery.last_attempt_at;
    view.next_retry_at = delivery.next_retry_at;
    return view;
}

ipc::WebhookTestResult test_result_view(const webhooks::WebhookTestResult& result) {
    using Kind = webhooks::WebhookTestResult::Kind;
    ipc::WebhookTestResult view;
    switch (result.kind) {
        case Kind::success: view.kind = ipc::WebhookTestOutcome::success; break;
        case Kind::http_error: view.kind = ipc::WebhookTestOutcome::httpError; break;
        case Kind::invalid_url: view.kind = ipc::WebhookTestOutcome::invalidUrl; break;
        case Kind::error: view.kind = ipc::WebhookTestOutcome::error; break;
    }
    if (result.status_code) view.status_code = static_cast<std::int32_t>(*result.status_code);
    view.message = result.message;
    return view;
}

// ---- the command bodies

BodyResult<std::vector<ipc::Webhook>> list_webhooks(webhooks::WebhookService& service) {
    auto listed = webhooks::commands::list_webhooks(service);
    if (!listed) return webhooks_ipc_failed<std::vector<ipc::Webhook>>(std::move(listed.error()));
    std::vector<ipc::Webhook> out;
    out.reserve(listed->size());
    for (const auto& webhook : *listed) out.push_back(webhook_view(webhook));
    return out;
}

BodyResult<std::string> save_webhook(webhooks::WebhookService& service, const ipc::WebhookInput& input) {
    webhooks::commands::WebhookInput form;
    form.id = input.id;
    form.name = input.name;
    form.url = input.url;
    form.events = input.events;
    form.is_active = input.is_active;
    form.retry_attempts = input.retry_attempts;
    form.timeout_ms = input.timeout_ms;
    form.secret = input.secret;
    return webhooks::commands::save_webhook(service, form);
}

BodyResult<void> delete_webhook(webhooks::WebhookService& service, std::string_view id) {
    return webhooks::commands::delete_webhook(service, id);
}

BodyResult<std::vector<ipc::WebhookDelivery>> list_webhook_deliveries(webhooks::WebhookService& service,
                                                                      const std::optional<std::string>& webhook_id,
                                                                      std::uint32_t limit) {
    std::optional<std::string_view> id;
    if (webhook_id) id = *webhook_id;
    auto listed = webhooks::commands::list_webhook_deliveries(service, id, limit);
    if (!listed) return webhooks_ipc_failed<std::vector<ipc::WebhookDelivery>>(std::move(listed.error()));
    std::vector<ipc::WebhookDelivery> out;
    out.reserve(listed->size());
    for (const auto& delivery : *listed) out.push_back(delivery_view(delivery));
    return out;
}

BodyResult<ipc::WebhookTestResult> test_webhook(webhooks::WebhookService& service, std::string_view id) {
    auto tested = webhooks::commands::test_webhook(service, id);
    if (!tested) return webhooks_ipc_failed<ipc::WebhookTestResult>(std::move(tested.error()));
    return test_result_view(*tested);
}

}  // namespace rure::app::services::webhooks_ipc
