#include <rure/core/webhook_event.hpp>

#include <rure/core/calc/helpers.hpp>
#include <rure/core/text.hpp>

namespace rure::core {
namespace {

constexpr std::array<std::string_view, 9> kNames = {
    "time_entry_created", "time_entry_updated", "time_entry_deleted", "time_entry_started", "time_entry_stopped",
    "project_created",    "project_updated",    "client_created",     "client_updated",
};

}  // namespace

std::optional<WebhookEvent> WebhookEvent::parse(std::string_view text) {
    const std::string_view name = text::trim(text);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == name) return WebhookEvent(static_cast<Value>(i));
    }
    return std::nullopt;
}

std::optional<WebhookEvent> WebhookEvent::from_code(std::uint8_t code) noexcept {
    if (code >= kNames.size()) return std::nullopt;
    return WebhookEvent(static_cast<Value>(code));
}

std::string_view WebhookEvent::name() const noexcept { return kNames[code()]; }

bool events_subscribe_to(std::optional<std::string_view> events, WebhookEvent event) {
    if (!events) return false;
    for (const std::string& piece : calc::split_list(*events, U',')) {
        if (piece == event.name()) return true;
    }
    return false;
}

}  // namespace rure::core
