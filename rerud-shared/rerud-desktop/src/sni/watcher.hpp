// The one watcher call that the first registration and the keeper's re-registrations share.
#pragma once

#include <optional>
#include <string>

#include <gio/gio.h>

#include "rerud/desktop/error.hpp"

namespace rerud::desktop::sni::detail {

// "RegisterStatusNotifierItem" with the service text at org.kde.StatusNotifierWatcher; any reply
// is success. An error reply with one of the five absence names is NoWatcher, any other error
// reply Refused (its name, and ": " and the description when it has one); every other failure,
// a time-out included, is DBus.
std::optional<SniError> register_at_watcher(GDBusConnection* connection, const std::string& service, int timeout,
                                            GCancellable* cancellable = nullptr);

}  // namespace rerud::desktop::sni::detail
