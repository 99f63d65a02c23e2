#include "rure/app/commands/blocking.hpp"

#include <atomic>

#include <nlohmann/json.hpp>
#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::commands::blocking_detail {

std::uint64_t next_task_id() noexcept {
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

std::string panicked(std::uint64_t id, const char* message) {
    std::string text = "task " + std::to_string(id) + " panicked";
    if (message != nullptr && *message != '\0') {
        // Quoted and escaped as a string literal.
        text += " with message " + nlohmann::json(message).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return text;
}

std::string cancelled(std::uint64_t id) { return "task " + std::to_string(id) + " was cancelled"; }

void log_panic(std::uint64_t id, const std::string& text) {
    rerud::base::log::get("rure_app::commands")->error("blocking unit {} failed: {}", id, text);
}

void submit(const std::shared_ptr<state::AppState>& state, std::function<void(std::stop_token)> unit) {
    if (state && state->services().tasks) {
        state->services().tasks->spawn_blocking(std::move(unit));
        return;
    }
    // No runtime (a state built without one): the unit gets a thread of its own.
    auto started = runtime::spawn_detached("rure-blocking", [unit = std::move(unit)]() mutable { unit(std::stop_token()); });
    // A refused thread drops the unit unrun: its outcome reports the cancellation.
    (void)started;
}

}  // namespace rure::app::commands::blocking_detail
