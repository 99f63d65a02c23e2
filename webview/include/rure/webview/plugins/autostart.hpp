// Launch at login through an XDG autostart entry ($XDG_CONFIG_HOME/autostart/<id>.desktop).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rerud/base/expected.hpp"

namespace rure::webview::autostart {

struct Entry {
    std::string name;                 // shown by the desktop's start-up settings
    std::filesystem::path program;    // absolute path of the program to start
    std::vector<std::string> args;
    std::string comment;
    std::string icon;
};

// The autostart folder: `config_home` (else $XDG_CONFIG_HOME when absolute, else ~/.config) +
// "autostart"; empty when no absolute folder is known (an empty or relative HOME), and then
// `enable` and `disable` fail and `is_enabled` answers no.
std::filesystem::path folder(const std::optional<std::filesystem::path>& config_home = std::nullopt);
std::filesystem::path entry_path(const std::string& identifier,
                                 const std::optional<std::filesystem::path>& config_home = std::nullopt);

// The text of the desktop entry (Exec quoted as the desktop entry rules require).
std::string desktop_entry_text(const Entry& entry);

rerud::base::expected<void, std::string> enable(const std::string& identifier, const Entry& entry,
                                                const std::optional<std::filesystem::path>& config_home = std::nullopt);
rerud::base::expected<void, std::string> disable(const std::string& identifier,
                                                 const std::optional<std::filesystem::path>& config_home = std::nullopt);
// Enabled when the entry is a regular file the desktop can start (an application entry whose
// program it finds) and is neither hidden nor switched off.
bool is_enabled(const std::string& identifier, const std::optional<std::filesystem::path>& config_home = std::nullopt);

// One argument quoted for an Exec line, written as a desktop entry's string value (a line
// break, tab or carriage return as its escape).
std::string quote_exec_argument(const std::string& arg);
// The program's words at the start of an Exec line: its quoted path, or `env` and the quoted
// path when the path holds a percent sign (the desktop looks the first word up as it is written,
// before "%%" turns back into "%", and would find no such program).
std::string exec_program(const std::filesystem::path& program);
// Whether an entry's Exec line can carry the program: an absolute path of UTF-8 text without
// control characters other than a line break, a tab or a carriage return, and not holding both a
// percent sign and "=" (env would take it for a variable); else why not.
rerud::base::expected<void, std::string> check_exec_program(const std::filesystem::path& program);

}  // namespace rure::webview::autostart
