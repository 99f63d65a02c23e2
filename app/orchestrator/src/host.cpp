#include "rure/app/orchestrator/host.hpp"

namespace rure::app::orchestrator::host {

void OrchestratorHost::set_panel_visible(bool visible) {
    const StatePtr state = state_.lock();
    if (!state) return;
    if (!visible) state->lock()->work.show_onboarding_again = false;
    state->request_snapshot(false);
}

std::optional<snapshot::ForegroundApp> OrchestratorHost::capture_foreground() {
    const StatePtr state = state_.lock();
    if (!state) return std::nullopt;
    // Asked before the state's lock is taken; only a tracking source is asked for the app.
    std::optional<snapshot::ForegroundApp> app =
        state->foreground_available() ? state->foreground_current() : std::nullopt;
    state->lock()->work.remembered_foreground = app;
    return app;
}

void OrchestratorHost::handle_deep_link(const std::string& link) {
    const StatePtr state = state_.lock();
    if (!state) return;
    if (deep_links_) {
        deep_links_(state, link);
    } else {
        surface::DetachedHost().handle_deep_link(link);
    }
}

void OrchestratorHost::request_snapshot() {
    if (const StatePtr state = state_.lock()) state->request_snapshot(false);
}

SuiteHosts suite_hosts(const StatePtr& state, WebhookTrigger trigger) {
    const std::weak_ptr<state::AppState> weak = state;
    services::AppLink link;
    if (trigger) {
        link.trigger_webhooks = [weak, trigger = std::move(trigger)](std::vector<storage::WebhookTrigger> events) {
            if (const StatePtr held = weak.lock()) trigger(held, std::move(events));
        };
    }
    link.request_snapshot = [weak](bool data_changed) {
        if (const StatePtr held = weak.lock()) held->request_snapshot(data_changed);
    };
    link.now = [weak] {
        const StatePtr held = weak.lock();
        return held ? held->now() : core::time::UtcDateTime::now();
    };
    // The status outlives no one: it is the services' shared billing record, not the state.
    std::shared_ptr<state::SharedStatus> status = state->services().status;
    auto pricing = std::make_shared<services::PricingHost>([status]() -> services::BillingDefaults {
        const state::BillingStatus billing = status ? status->get() : state::BillingStatus{};
        return {billing.currency_code, {billing.rounding_increment_minutes, billing.rounding_mode}};
    });
    return SuiteHosts{std::make_shared<services::StoreHost>(state->store(), std::move(link)), std::move(pricing)};
}

}  // namespace rure::app::orchestrator::host
