// The AppIndicator activation filter. The AppIndicator library serves the tray icon's
// StatusNotifierItem on the toolkit's shared session-bus connection and does not pass a primary
// click on to the app; this filter, installed on that connection, takes every `Activate` call
// meant for the app's indicator out of the stream, answers it with an empty reply and hands the
// click position to the app, which treats it like a click on its own tray item.
// Log target: rerud_desktop::appindicator_activation.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "rerud/desktop/error.hpp"

namespace rerud::desktop::appindicator_activation {

// Posts the activation at (x, y) to the toolkit's event loop; called on GDBus's worker thread.
using PostActivation = std::function<void(std::int32_t x, std::int32_t y)>;

// "/org/ayatana/NotificationItem/" and the indicator id with every character that is not an ASCII
// letter or digit written as one "_".
std::string indicator_path(std::string_view indicator_id);

// (x, y) of an incoming `Activate` method call of org.kde.StatusNotifierItem at `path` whose body
// starts with two int32 values; none for anything else.
std::optional<std::pair<std::int32_t, std::int32_t>> match_activate(GDBusMessage* message, bool incoming,
                                                                     std::string_view path);

// The installed filter; removed from its connection when this goes. Move-only.
class Filter {
public:
    Filter() = default;
    Filter(GDBusConnection* connection, unsigned id) : connection_(connection), id_(id) {}
    Filter(Filter&& other) noexcept
        : connection_(std::exchange(other.connection_, nullptr)), id_(std::exchange(other.id_, 0)) {}
    Filter& operator=(Filter&& other) noexcept;
    ~Filter() { remove(); }

    GDBusConnection* connection() const noexcept { return connection_; }
    unsigned id() const noexcept { return id_; }
    void remove();

private:
    GDBusConnection* connection_ = nullptr;  // a reference held
    unsigned id_ = 0;
};

// Installs the filter on the toolkit's shared session-bus connection for the indicator
// registered under `indicator_id`; the connection error when there is no session bus.
base::expected<Filter, BusError> install(std::string_view indicator_id, PostActivation post);

// The filter function itself: consumes a matching call, passes every other message on.
GDBusMessage* on_message(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer record);

}  // namespace rerud::desktop::appindicator_activation
