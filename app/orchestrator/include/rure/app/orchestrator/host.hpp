// The orchestrator's side of the interfaces through which the desktop surface and suite sync
// call back into the app. Each holds the application state only weakly and upgrades it for one
// call: once the state is gone an operation does nothing and answers none.
//
// - `OrchestratorHost` (the surface's `SurfaceHost`): the panel's visibility, the application
//   in front when the panel opens, "rure://" links, snapshot requests. The panel's visibility
//   itself is the surface's own fact; the host drops a reopened onboarding setup when the panel
//   hides and asks for a snapshot.
// - `suite_hosts`: suite sync's store host and figures host over the state's store and billing
//   defaults, for `rerud::sync::SuiteSync::create`.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/services/pricing.hpp>
#include <rure/app/services/store_host.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/host.hpp>

namespace rure::app::orchestrator::host {

using StatePtr = std::shared_ptr<state::AppState>;
// Carries out one "rure://" link with the state (the deep-link router).
using DeepLinkRouter = std::function<void(const StatePtr&, const std::string& link)>;
// Hands the write's webhook events to the webhook service.
using WebhookTrigger = std::function<void(const StatePtr&, std::vector<storage::WebhookTrigger>)>;

class OrchestratorHost final : public surface::SurfaceHost {
public:
    // Without a router a link is only logged, as before the orchestrator was installed.
    explicit OrchestratorHost(std::weak_ptr<state::AppState> state, DeepLinkRouter deep_links = nullptr)
        : state_(std::move(state)), deep_links_(std::move(deep_links)) {}

    void set_panel_visible(bool visible) override;
    std::optional<snapshot::ForegroundApp> capture_foreground() override;
    void handle_deep_link(const std::string& link) override;
    void request_snapshot() override;

private:
    std::weak_ptr<state::AppState> state_;
    DeepLinkRouter deep_links_;
};

struct SuiteHosts {
    std::shared_ptr<services::StoreHost> store;
    std::shared_ptr<services::PricingHost> pricing;
};

// Both hosts over the state's store and billing defaults; the store host triggers webhooks
// after a meeting import (when `trigger` is given) and asks for a snapshot after a catalog
// save that changed rows, each only while the state lives.
SuiteHosts suite_hosts(const StatePtr& state, WebhookTrigger trigger = nullptr);

}  // namespace rure::app::orchestrator::host
