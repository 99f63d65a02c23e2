#include <rure/core/webhook_event.hpp>

#include <rure/core/calc/helpers.hpp>
#include <rure/core/text.hpp>

namespace rure::core {

std::optional<WebhookEvent> WebhookEvent::parse(std::string_view text) {
    return record::from_name<WebhookEvent>(text::trim(text));
}

std::optional<WebhookEvent> WebhookEvent::from_code(std::uint8_t code) noexcept {
    if (code >= record::describe<WebhookEvent>().size) return std::nullopt;
    return WebhookEvent(static_cast<Value>(code));
}

std::string_view WebhookEvent::name() const noexcept { return record::name_of(*this); }

bool events_subscribe_to(std::optional<std::string_view> events, WebhookEvent event) {
    if (!events) return false;
    for (const std::string& piece : calc::split_list(*events, U',')) {
        if (piece == event.name()) return true;
    }
    return false;
}

}  // namespace rure::core
