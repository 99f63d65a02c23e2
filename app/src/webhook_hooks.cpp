#include "webhook_hooks.hpp"

#include <rure/app/commands/conventions.hpp>
#include <rure/app/commands/webhook_bodies.hpp>
#include <rure/app/state/managed.hpp>

#include "rure/app/variant.hpp"

namespace rure::app {

void install_webhook_hooks(RunHooks& hooks) {
    hooks.start.webhook_retry = [](const orchestrator::StatePtr& state) -> orchestrator::ServiceResult {
        return commands::webhook_bodies::start_retry_processor(*state);
    };
    // The writes of timers, commands, links and suite actions all end in `after_write`.
    commands::set_webhook_trigger([](const std::vector<storage::WebhookTrigger>& events) {
        if (variant::is_probe_build()) return;
        if (const auto state = state::managed()) commands::webhook_bodies::trigger_webhooks(*state, events);
    });
}

}  // namespace rure::app
