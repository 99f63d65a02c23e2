#include "rure/app/commands/webhook_bodies.hpp"

#include <mutex>
#include <utility>

#include <rure/app/commands/backup_bodies.hpp>
#include <rure/app/services/webhooks_ipc.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/webhooks/store_ports.hpp>

namespace rure::app::commands::webhook_bodies {

namespace {

namespace ipc_bodies = services::webhooks_ipc;

// The one service of the run and the state it was built for.
struct WebhookServiceSlot {
    std::mutex mutex;
    std::weak_ptr<const state::AppState> owner;
    std::shared_ptr<webhooks::WebhookService> service;
};

WebhookServiceSlot& webhook_service_slot() {
    static auto* slot = new WebhookServiceSlot;  // never destroyed: read by detached workers
    return *slot;
}

std::shared_ptr<webhooks::WebhookService> build_for(const state::AppState& state) {
    const auto& services = state.services();
    ipc_bodies::WebhookServiceParts parts{.store = services.store, .credentials = nullptr, .billing = nullptr, .options = {}};
    if (services.keyring) {
        // The handle's own credential store (the Secret Service, or memory in demo and probe runs).
        parts.credentials = std::shared_ptr<storage::backup::keyring::CredentialStore>(services.keyring,
                                                                                       &services.keyring->store());
    }
    parts.billing = [status = services.status] {
        const state::BillingStatus now = status ? status->get() : state::BillingStatus{};
        return webhooks::BillingDefaults{now.currency_code,
                                         core::calc::RoundingRule{now.rounding_increment_minutes, now.rounding_mode}};
    };
    data::set_webhook_secret_store(ipc_bodies::secret_port(parts.credentials));
    return ipc_bodies::build_webhook_service(std::move(parts));
}

// The retry processor as the quit stops it.
class WebhookRetryProcessor final : public state::RunningService {
public:
    explicit WebhookRetryProcessor(std::shared_ptr<webhooks::WebhookService> service) : service_(std::move(service)) {}
    void stop() override { ipc_bodies::stop_webhook_service(*service_); }
    std::string describe() const override { return "webhook retry processor"; }

private:
    std::shared_ptr<webhooks::WebhookService> service_;
};

}  // namespace

std::shared_ptr<webhooks::WebhookService> webhook_service(const state::AppState& state) {
    auto& slot = webhook_service_slot();
    std::shared_ptr<webhooks::WebhookService> replaced;
    std::shared_ptr<webhooks::WebhookService> service;
    {
        std::lock_guard lock(slot.mutex);
        const auto owner = slot.owner.lock();
        if (slot.service && owner && owner.get() == &state) return slot.service;
        replaced = std::move(slot.service);
        slot.service = build_for(state);
        slot.owner = state.weak_from_this();
        service = slot.service;
    }
    if (replaced) ipc_bodies::stop_webhook_service(*replaced);
    return service;
}

void trigger_webhooks(const state::AppState& state, const std::vector<storage::WebhookTrigger>& events) {
    if (events.empty()) return;
    // The attempts' handles are dropped: they run on without being waited for.
    (void)webhooks::service::trigger_all(webhook_service(state), events);
}

std::shared_ptr<state::RunningService> start_retry_processor(const state::AppState& state) {
    auto service = webhook_service(state);
    webhooks::service::start_retry_processor(service, webhooks::kRetryInterval);
    return std::make_shared<WebhookRetryProcessor>(std::move(service));
}

BodyResult<std::vector<ipc::Webhook>> list_webhooks(const StatePtr& state) {
    return ipc_bodies::list_webhooks(*webhook_service(*state));
}

BodyResult<std::string> save_webhook(const StatePtr& state, const ipc::WebhookInput& input) {
    return ipc_bodies::save_webhook(*webhook_service(*state), input);
}

BodyResult<void> delete_webhook(const StatePtr& state, const std::string& id) {
    return ipc_bodies::delete_webhook(*webhook_service(*state), id);
}

BodyResult<std::vector<ipc::WebhookDelivery>> list_webhook_deliveries(const StatePtr& state,
                                                                      const std::optional<std::string>& webhook_id,
                                                                      std::uint32_t limit) {
    return ipc_bodies::list_webhook_deliveries(*webhook_service(*state), webhook_id, limit);
}

BodyResult<ipc::WebhookTestResult> test_webhook(const StatePtr& state, const std::string& id) {
    return ipc_bodies::test_webhook(*webhook_service(*state), id);
}

}  // namespace rure::app::commands::webhook_bodies
