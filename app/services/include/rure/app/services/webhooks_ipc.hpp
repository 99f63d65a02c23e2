// The app's side of the webhook service: building the one service of the run over the app
// database (configurations, deliveries and payload figures in rure.sqlite) and the desktop
// credential store (each webhook's signing secret), and the bodies of the settings pane's
// webhook commands, which run the webhook library's operations and hand back the web UI's
// records. No record carries a secret: a webhook only says whether it has one. Log target
// "rure_app::services::webhooks_ipc".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/storage/backup/keyring.hpp>
#include <rure/storage/store.hpp>
#include <rure/webhooks/commands.hpp>
#include <rure/webhooks/service.hpp>
#include <rure/webhooks/store_ports.hpp>

namespace rure::app::services::webhooks_ipc {

// The three ports the webhook service reaches the app through.
using WebhookStorePort = webhooks::AppWebhookStore;       // configurations and deliveries
using WebhookDataPort = webhooks::AppPayloadContext;      // clients, projects and money figures
using WebhookSecretStore = webhooks::KeyringSecretStore;  // "app.ziduve.rure.webhook-secret"

template <class T>
using BodyResult = rerud::base::expected<T, std::string>;

// What the service is built from. `credentials` may be empty (no credential store in this
// process): every secret read and write then fails with "credential store unavailable", so a
// webhook with a secret is never sent unsigned.
struct WebhookServiceParts {
    storage::Store store;
    std::shared_ptr<storage::backup::keyring::CredentialStore> credentials;
    // The app's billing defaults as they are now (they follow the settings).
    std::function<webhooks::BillingDefaults()> billing;
    webhooks::WebhookService::Options options;
};

// The webhook service over the app's store and credential store, with a runtime of its own
// for the deliveries (each attempt blocks a thread on the network and the credential store).
std::shared_ptr<webhooks::WebhookService> build_webhook_service(WebhookServiceParts parts);

// How long the quit waits for the attempts it cancels to end.
inline constexpr std::chrono::milliseconds kStopBudget{1000};

// The quit's step: aborts the retry processor, then ends the service's runtime (attempts
// still running are cancelled before they save, so their records are sent again at the next
// start; queued ones are dropped). Later triggers store their records without sending. An
// attempt that does not end within kStopBudget (a credential store that does not answer) is
// left to the process exit; it saves nothing after the stop.
void stop_webhook_service(webhooks::WebhookService& service);

// The secret port over a credential store; the failing one when there is none.
std::shared_ptr<webhooks::WebhookSecretStore> secret_port(
    std::shared_ptr<storage::backup::keyring::CredentialStore> credentials);

// ---- the web UI's records

// The subscribed events of a configuration's events text, in its order (unknown names
// skipped).
std::vector<ipc::WebhookEvent> listed_events(const std::optional<std::string>& events);
ipc::Webhook webhook_view(const webhooks::commands::ListedWebhook& listed);
ipc::WebhookDelivery delivery_view(const webhooks::WebhookDelivery& delivery);
ipc::WebhookTestResult test_result_view(const webhooks::WebhookTestResult& result);

// ---- the command bodies (each blocks: store, credential store, network)

BodyResult<std::vector<ipc::Webhook>> list_webhooks(webhooks::WebhookService& service);
BodyResult<std::string> save_webhook(webhooks::WebhookService& service, const ipc::WebhookInput& input);
BodyResult<void> delete_webhook(webhooks::WebhookService& service, std::string_view id);
BodyResult<std::vector<ipc::WebhookDelivery>> list_webhook_deliveries(webhooks::WebhookService& service,
                                                                      const std::optional<std::string>& webhook_id,
                                                                      std::uint32_t limit);
BodyResult<ipc::WebhookTestResult> test_webhook(webhooks::WebhookService& service, std::string_view id);

}  // namespace rure::app::services::webhooks_ipc
