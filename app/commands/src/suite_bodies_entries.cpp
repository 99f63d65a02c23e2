// The entries of the suite palette's commands. Whatever may wait (graph and queue files under
// the suite's locks, another app's outcome, the AI tool, the desktop's opener) runs on the
// blocking pool; only the tool check answers in the task itself. Arguments are read before
// the call is handed on.
#include <rure/app/commands/blocking.hpp>
#include <rure/app/commands/suite_bodies.hpp>
#include <rure/app/state/app_state.hpp>

#include "entries_suite_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {

void suite_search(Call& call) {
    auto query = call.arg<std::string>(0);
    auto done = answer_later<std::vector<ipc::SuiteSearchHit>>(call);
    run_blocking(
        call.state(), [query = std::move(query)](const StatePtr& state) { return suite::suite_search(*state, query); },
        std::move(done));
}

void suite_commands(Call& call) {
    auto done = answer_later<std::vector<ipc::SuiteCommand>>(call);
    run_blocking(call.state(), [](const StatePtr& state) { return suite::suite_commands(*state); }, std::move(done));
}

void suite_intent_availability(Call& call) {
    call.answer(BodyResult<ipc::IntentAvailability>(suite::suite_intent_availability(*call.state())));
}

void resolve_sentence(Call& call) {
    auto sentence = call.arg<std::string>(0);
    auto done = answer_later<std::vector<ipc::ResolvedIntent>>(call);
    run_blocking(
        call.state(),
        [sentence = std::move(sentence)](const StatePtr& state) { return suite::resolve_sentence(*state, sentence); },
        std::move(done));
}

void invoke_suite_action(Call& call) {
    auto action = call.arg<std::string>(0);
    auto params = call.arg<std::string>(1);
    auto done = answer_later<ipc::SuiteActionResult>(call);
    run_blocking(
        call.state(),
        [action = std::move(action), params = std::move(params)](const StatePtr& state) {
            return suite::invoke_suite_action(*state, action, params);
        },
        std::move(done));
}

void run_suite_own_action(Call& call) {
    auto action = call.arg<std::string>(0);
    auto params = call.arg<std::string>(1);
    auto done = answer_later<std::string>(call);
    run_blocking(
        call.state(),
        [action = std::move(action), params = std::move(params)](const StatePtr& state) {
            return suite::run_suite_own_action(state, action, params);
        },
        std::move(done));
}

void open_suite_ask_link(Call& call) {
    auto row = call.arg<std::string>(0);
    auto done = answer_later<void>(call);
    run_blocking(
        call.state(), [row = std::move(row)](const StatePtr& state) { return suite::open_suite_ask_link(*state, row); },
        std::move(done));
}

void refresh_suite_contacts(Call& call) {
    auto done = answer_later<bool>(call);
    run_blocking(call.state(), [](const StatePtr& state) { return suite::refresh_suite_contacts(*state); },
                 std::move(done));
}

}  // namespace rure::app::commands::entries
