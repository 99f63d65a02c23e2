// Telling the desktop portal which application this connection belongs to
// (org.freedesktop.host.portal.Registry "Register"), and the helpers around it: the application
// id check, the XDG "applications" folders and the search for the app's desktop entry, and the
// sorting of failed D-Bus calls. Log target: rerud_desktop::portal_registry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rerud/desktop/error.hpp"

namespace rerud::desktop::global_shortcuts {
class GlobalShortcuts;
}

namespace rerud::desktop::portal_registry {

// 1 to 255 bytes; at least two "."-separated elements, none empty, none starting with a digit,
// each of ASCII letters, digits, "-" and "_".
bool is_valid_app_id(std::string_view id);

// The data home (XDG_DATA_HOME when set and not empty, else HOME + ".local/share"), then each
// non-empty entry of XDG_DATA_DIRS (unset or empty: /usr/local/share:/usr/share), each joined
// with "applications". Relative values are kept as they are. Reads the environment only.
std::vector<std::filesystem::path> application_dirs();

// The first folder's "{app_id}.desktop" that is a regular file (links followed), or none.
std::optional<std::filesystem::path> has_desktop_file(std::string_view app_id,
                                                      const std::vector<std::filesystem::path>& dirs);

// A failed call sorted for the registration.
struct RegistryCallError {
    enum class Kind : std::uint8_t { Unavailable = 0, AlreadyAssociated = 1, Other = 2 };
    Kind kind = Kind::Other;
    std::string text;  // Other: the text for the log
    bool operator==(const RegistryCallError&) const = default;
};
RegistryCallError map_dbus_error(const BusError& error);

struct RegistrationOutcome {
    enum class Kind : std::uint8_t { Registered = 0, Unsupported = 1, AlreadyRegistered = 2, Rejected = 3 };
    Kind kind = Kind::Registered;
    std::string text;  // Rejected: why

    // The variant name; Rejected followed by the text as a quoted, escaped string in parentheses.
    std::string debug_text() const;
    bool operator==(const RegistrationOutcome&) const = default;
};

// What a GlobalShortcuts client remembers of its registration.
struct Registration {
    std::string app_id;
    RegistrationOutcome outcome;
};

// Registers `app_id` over the client's connection, logs the outcome and keeps it in the client.
// Best effort: nothing here fails the caller. An invalid id is never sent.
void register_app(global_shortcuts::GlobalShortcuts& client, std::string_view app_id);

}  // namespace rerud::desktop::portal_registry
