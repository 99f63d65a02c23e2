// Channels from native code to a page: the page makes a callback with transformCallback and
// passes it to a command as "__CHANNEL__:<id>"; the command sends messages to it in order
// (progress of a long task) while the call runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rure/webview/application.hpp"

namespace rure::webview {

class Channel {
public:
    // The channel named by a command argument; nothing for any other value.
    static std::optional<Channel> from_arg(Application& app, std::string window_label, const Json& arg);

    // Sends one message, a JSON text, to the page's callback (any thread). A message for a
    // window or an application that is gone is dropped.
    void send(std::string message_json) const;
    std::uint32_t id() const { return id_; }

private:
    Channel(Application& app, std::string label, std::uint32_t id)
        : app_(app.handle()), label_(std::move(label)), id_(id) {}
    Application::Handle app_;
    std::string label_;
    std::uint32_t id_;
};

}  // namespace rure::webview
