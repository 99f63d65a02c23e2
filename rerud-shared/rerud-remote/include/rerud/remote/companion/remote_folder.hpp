// The suite's shared remote folder ("remote" in the suite container) as the listener uses it:
// the switch that turns the companion off for every suite app (the regular file "disabled")
// and the port files through which each app tells the others its listener's port
// ("apps/<app>.port", decimal digits without a line end).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <rerud/base/expected.hpp>
#include <rerud/remote/companion/app.hpp>

namespace rerud::remote::companion {

// Switched on unless "disabled" in the folder is a regular file. Read afresh at every call.
bool is_enabled(const std::filesystem::path& remote_folder);
// remote_folder / "apps" / "<app>.port"
std::filesystem::path port_file(const std::filesystem::path& remote_folder, RemoteApp app);
// Writes the port as decimal digits (atomic replace; "apps" is created when missing).
base::expected<void, std::string> publish_port(const std::filesystem::path& remote_folder, RemoteApp app,
                                               std::uint16_t port);
// Deletes the app's port file; errors are ignored.
void remove_port_file(const std::filesystem::path& remote_folder, RemoteApp app);

}  // namespace rerud::remote::companion
