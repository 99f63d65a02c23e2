// The suite's shared remote folder ("remote" in the suite container) as the listener uses it:
// the switch that turns the companion off for every suite app (the regular file "disabled")
// and the port files through which each app tells the others its listener's port
// ("apps/<app>.port", decimal digits without a line end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>
#include <rerud/remote/companion/switch.hpp>

namespace rerud::remote::companion {

// The app and its port from "apps/<app>.port": decimal digits (one leading "+" allowed, white
// space around them trimmed), 1024 to 65535; nothing otherwise.
std::optional<std::uint16_t> read_port_file(const std::filesystem::path& remote_folder, RemoteApp app);
// The companion's name for this desktop: the host name trimmed, without its ".local" endings,
// cleaned and cut to 48 characters; "Dieser Rechner" when nothing is left.
std::string clean_desktop_name(const std::optional<std::string>& host_name);
// remote_folder / "apps" / "<app>.port"
std::filesystem::path port_file(const std::filesystem::path& remote_folder, RemoteApp app);
// Writes the port as decimal digits (atomic replace; "apps" is created when missing).
base::expected<void, std::string> publish_port(const std::filesystem::path& remote_folder, RemoteApp app,
                                               std::uint16_t port);
// Deletes the app's port file; errors are ignored.
void remove_port_file(const std::filesystem::path& remote_folder, RemoteApp app);

}  // namespace rerud::remote::companion
