#include "rure/webview/channel.hpp"

#include <charconv>

namespace rure::webview {

std::optional<Channel> Channel::from_arg(Application& app, std::string window_label, const Json& arg) {
    constexpr std::string_view kPrefix = "__CHANNEL__:";
    if (!arg.is_string()) return std::nullopt;
    const auto& text = arg.get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(kPrefix) || text.size() == kPrefix.size()) return std::nullopt;
    std::uint32_t id = 0;
    const char* first = text.data() + kPrefix.size();
    const char* last = text.data() + text.size();
    const auto [p, ec] = std::from_chars(first, last, id);
    if (ec != std::errc() || p != last) return std::nullopt;
    return Channel(app, std::move(window_label), id);
}

void Channel::send(std::string message_json) const {
    app_.post_to_app([label = label_, id = id_, message = std::move(message_json)](Application& app) {
        Window* w = app.window(label);
        if (w == nullptr) return;
        w->evaluate("window.__RURE_IPC__ && window.__RURE_IPC__.__sendChannel(" + std::to_string(id) + ", " + message +
                    ");");
    });
}

}  // namespace rure::webview
