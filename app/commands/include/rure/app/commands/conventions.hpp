// How every command body behaves once its entry has decoded the arguments: it answers with
// its value or with one error text (`BodyResult`), which the entry hands to the web UI
// unchanged as a JSON string. Store errors become the user's text in the UI language of that
// moment (`store_error_message`); guarded operations ask `refuse_in_test_build` first; after a
// successful store write a body calls `after_write` (webhooks first, then a snapshot with the
// data-changed flag), and a read does neither.
//
// A command whose body is not part of this build answers `not_available(name)`: an honest
// refusal, never a pretended success.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rure/storage/error.hpp>
#include <rure/storage/records.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands {

// A body's outcome: the value, or the error text the call is rejected with.
template <class T>
using BodyResult = rerud::base::expected<T, std::string>;

inline rerud::base::unexpected<std::string> body_error(std::string text) {
    return rerud::base::unexpected(std::move(text));
}

// The error's UI text key looked up in `language` ("de" or "en") and filled with its
// arguments; without a key, the error's English display text. Never fails.
std::string store_error_message(const state::AppState& state, std::string_view language,
                                const storage::StoreError& error);
// The same in the UI language read now (the state's lock is released before the lookup).
std::string store_error_message(const state::AppState& state, const storage::StoreError& error);

// "Command {name} is not available yet".
std::string not_available(std::string_view command);

// ---- test builds

// Decides whether an operation is refused in this build: nothing to go on, or the refusal
// text (the guard logs "test build: {} refused" itself). Installed by the program.
using TestBuildGuard = std::function<std::optional<std::string>(std::string_view operation)>;
void set_test_build_guard(TestBuildGuard guard);
// The installed guard's answer; nothing when no guard is installed (a release build).
std::optional<std::string> refuse_in_test_build(std::string_view operation);

// ---- after a write

// Fires the webhooks of one store write's change events (does nothing for none). Installed
// once the webhook service runs; until then writes trigger no delivery.
using WebhookTrigger = std::function<void(const std::vector<storage::WebhookTrigger>& events)>;
void set_webhook_trigger(WebhookTrigger trigger);

// After a successful store write, on the thread that ran the body: the webhook pass over the
// write's events, then a snapshot request with the data-changed flag.
void after_write(const state::AppState& state, const std::vector<storage::WebhookTrigger>& events);

}  // namespace rure::app::commands
