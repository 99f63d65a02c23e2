// The entries of the webhook commands: each hands its body to the blocking pool (the store,
// the credential store and the network all block); `test_webhook` asks the test-build guard
// first and sends nothing when it refuses.
#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/webhook_bodies.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries_webhook_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

void list_webhooks(Call& call) {
    run_blocking(
        call.state(), [](const StatePtr& state) { return webhook_bodies::list_webhooks(state); },
        answer_later<std::vector<ipc::Webhook>>(call));
}

void save_webhook(Call& call) {
    auto input = call.arg<ipc::WebhookInput>(0);
    run_blocking(
        call.state(),
        [input = std::move(input)](const StatePtr& state) { return webhook_bodies::save_webhook(state, input); },
        answer_later<std::string>(call));
}

void delete_webhook(Call& call) {
    auto id = call.arg<std::string>(0);
    run_blocking(
        call.state(), [id = std::move(id)](const StatePtr& state) { return webhook_bodies::delete_webhook(state, id); },
        answer_later<void>(call));
}

void test_webhook(Call& call) {
    if (auto refused = refuse_in_test_build("test_webhook")) {
        call.answer(BodyResult<void>(body_error(std::move(*refused))));
        return;
    }
    auto id = call.arg<std::string>(0);
    run_blocking(
        call.state(), [id = std::move(id)](const StatePtr& state) { return webhook_bodies::test_webhook(state, id); },
        answer_later<ipc::WebhookTestResult>(call));
}

void list_webhook_deliveries(Call& call) {
    auto webhook_id = call.opt<std::string>(0);
    const auto limit = call.arg<std::uint32_t>(1);
    run_blocking(
        call.state(),
        [webhook_id = std::move(webhook_id), limit](const StatePtr& state) {
            return webhook_bodies::list_webhook_deliveries(state, webhook_id, limit);
        },
        answer_later<std::vector<ipc::WebhookDelivery>>(call));
}

}  // namespace rure::app::commands::entries
