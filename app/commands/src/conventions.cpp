#include "rure/app/commands/conventions.hpp"

#include <mutex>
#include <utility>

#include <rure/app/services/store_error_text.hpp>
#include <rure/app/state/app_state.hpp>

namespace rure::app::commands {
namespace {

// The hooks the program installs once; read under their lock, called outside it.
struct ConventionHooks {
    std::mutex mutex;
    TestBuildGuard guard;
    WebhookTrigger webhooks;
};

ConventionHooks& convention_hooks() {
    static ConventionHooks* hooks = new ConventionHooks;  // never destroyed: read by detached workers
    return *hooks;
}

}  // namespace

std::string store_error_message(const state::AppState& state, std::string_view language,
                                const storage::StoreError& error) {
    const auto& source = state.text_source();
    core::calc::TextLookup lookup;
    if (source) {
        lookup = [&source, language](std::string_view key) { return source(language, key); };
    }
    return services::store_error_message(lookup, error);
}

std::string store_error_message(const state::AppState& state, const storage::StoreError& error) {
    return store_error_message(state, state.ui_language(), error);
}

std::string not_available(std::string_view command) {
    return "Command " + std::string(command) + " is not available yet";
}

void set_test_build_guard(TestBuildGuard guard) {
    auto& hooks = convention_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.guard = std::move(guard);
}

std::optional<std::string> refuse_in_test_build(std::string_view operation) {
    auto& hooks = convention_hooks();
    TestBuildGuard guard;
    {
        std::lock_guard lock(hooks.mutex);
        guard = hooks.guard;
    }
    return guard ? guard(operation) : std::nullopt;
}

void set_webhook_trigger(WebhookTrigger trigger) {
    auto& hooks = convention_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.webhooks = std::move(trigger);
}

void after_write(const state::AppState& state, const std::vector<storage::WebhookTrigger>& events) {
    auto& hooks = convention_hooks();
    WebhookTrigger trigger;
    {
        std::lock_guard lock(hooks.mutex);
        trigger = hooks.webhooks;
    }
    if (trigger && !events.empty()) trigger(events);
    state.request_snapshot(true);
}

}  // namespace rure::app::commands
