// `rerud-mcp remote on|off|status`: switches the phone companion on or off for every suite app
// on this computer through the marker files in the container's folder "remote", or reports it.
// The texts are German, as the companion's own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rerud::mcp {

// Creates the folder when missing (0700), writes the marker of the state ("enabled" with "on\n",
// "disabled" with "off\n") and removes the other one; the system's text of the first failure.
std::optional<std::string> set_remote_enabled(const std::filesystem::path& remote_folder, bool enabled);

// The sub-command over the arguments after "remote"; prints and gives the exit status.
int remote_command(const std::vector<std::string>& args);

}  // namespace rerud::mcp
