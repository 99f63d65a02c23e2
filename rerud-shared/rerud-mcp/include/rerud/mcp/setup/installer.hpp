// The suite's entry in the AI clients' configuration files: five JSON files and Codex's TOML
// file. Only the named entries change; everything else in a file stays as it was. A file that
// cannot be understood is never written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rerud/mcp/setup/clients.hpp>
#include <rerud/mcp/setup/error.hpp>

namespace rerud::mcp::setup::installer {

struct McpServerEntry {
    std::string name;     // the entry's key: "rerud"
    std::string command;  // the program the client starts
    // Variables the client sets for the program (RERUD_CONTAINER_DIR for a container that is
    // not the default one), in this order; none are written when empty.
    std::vector<std::pair<std::string, std::string>> env;
};

// Names a write removes in the same pass (the server's earlier name).
inline const std::vector<std::string> kLegacyNames = {"riri"};
inline constexpr const char* kBackupSuffix = ".rerud-backup";

// Never fail: any read or parse problem answers no / none.
bool is_registered(const McpSetup& setup, std::string_view name, McpClient client);
std::optional<std::string> registered_command(const McpSetup& setup, std::string_view name, McpClient client);

// Writes the entry (replacing one of the same name whole) and removes the other names.
// Malformed: a JSON file that is not one JSON object (comments, a byte-order mark, ...), or a
// Codex file that is not valid TOML before or after the edit; the file stays untouched.
SetupResult<void> write_server_entry(const McpSetup& setup, const McpServerEntry& entry, McpClient client,
                                     const std::vector<std::string>& names_to_remove);
// Removes one entry; false when the file or the entry is missing (nothing written).
SetupResult<bool> remove_server_entry(const McpSetup& setup, std::string_view name, McpClient client);

// Replaces the file with `content`: the previous content (when it differs) goes to the backup
// beside it, the new bytes to a temporary sibling that is synced and renamed onto the file (a
// link is written through; the file keeps its mode; a new one gets 0600). The file is read
// again just before the rename: when it no longer holds `previous`, nothing is replaced and
// the error is the atomic writer's "changed meanwhile".
SetupResult<void> write_config(const std::filesystem::path& path, const std::optional<std::string>& previous,
                               std::string_view content);

// TOML basic string: tab, line feed, carriage return, double quote and backslash escaped, any
// other control character as a \u escape.
std::string toml_basic_string(std::string_view text);
// Whether the text is a valid TOML document.
bool is_valid_toml(const std::string& text);

}  // namespace rerud::mcp::setup::installer
