// Line-wise reading and editing of Codex's config.toml: the rest of the file stays byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace rerud::mcp::setup::codex_toml {

struct Removal {
    std::vector<std::string> kept;  // lines without their line feed (a carriage return kept)
    bool removed = false;
};

// Drops the tables "[mcp_servers.<name>]" and their sub-tables "[mcp_servers.<name>.…]" of
// every name, up to the next other header.
Removal remove_tables(std::string_view text, const std::vector<std::string>& names);
// Removes blank (white-space only) lines at the end.
void drop_trailing_blank(std::vector<std::string>& lines);
// The header and command line of an entry, then its "env" sub-table when there are variables.
std::vector<std::string> entry_lines(std::string_view name, std::string_view command,
                                     const std::vector<std::pair<std::string, std::string>>& env);
// Whether a line, trimmed, is the entry's header.
bool has_table(std::string_view text, std::string_view name);
// The decoded value of the first "command =" line of the entry's table.
std::optional<std::string> table_command(std::string_view text, std::string_view name);

}  // namespace rerud::mcp::setup::codex_toml
