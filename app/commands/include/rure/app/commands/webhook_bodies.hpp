// The webhook commands of the settings pane and the app's one webhook service: built on
// first use over the state's store and credential store and kept for the run; every store
// write's change events reach it (`trigger_webhooks`, which the program installs as the
// conventions' webhook trigger), and the start runs its retry processor, which the quit
// stops. The bodies block (store, credential store, network), so the entries run them on the
// blocking pool, `test_webhook` included.
//
// (The namespace is not `webhooks`: inside rure::app::commands that name would hide the
// webhooks library's.)
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/inputs.hpp>
#include <rure/app/ipc/views/service_results.hpp>
#include <rure/storage/records.hpp>
#include <rure/webhooks/service.hpp>

namespace rure::app::state {
class AppState;
class RunningService;
}  // namespace rure::app::state

namespace rure::app::commands::webhook_bodies {

using StatePtr = std::shared_ptr<state::AppState>;

// The state's webhook service, built at the first call for this state (the first build also
// hands its secret port to the backup restore, `data::set_webhook_secret_store`). A service
// built for a state that is gone is stopped and replaced.
std::shared_ptr<webhooks::WebhookService> webhook_service(const state::AppState& state);

// Fires the webhooks of one store write's change events, in order, on the calling thread;
// the attempts run on by themselves. Nothing for no events.
void trigger_webhooks(const state::AppState& state, const std::vector<storage::WebhookTrigger>& events);

// Starts the retry processor (due deliveries every 30 s, pruning) of the state's service; the
// handle whose stop aborts it and ends the service's deliveries, for the quit.
std::shared_ptr<state::RunningService> start_retry_processor(const state::AppState& state);

BodyResult<std::vector<ipc::Webhook>> list_webhooks(const StatePtr& state);
BodyResult<std::string> save_webhook(const StatePtr& state, const ipc::WebhookInput& input);
BodyResult<void> delete_webhook(const StatePtr& state, const std::string& id);
BodyResult<std::vector<ipc::WebhookDelivery>> list_webhook_deliveries(const StatePtr& state,
                                                                      const std::optional<std::string>& webhook_id,
                                                                      std::uint32_t limit);
// The test request; the caller asks the test-build guard first.
BodyResult<ipc::WebhookTestResult> test_webhook(const StatePtr& state, const std::string& id);

}  // namespace rure::app::commands::webhook_bodies
