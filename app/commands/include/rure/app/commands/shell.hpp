// The shell commands' bodies: links and mail addresses handed to the desktop's default
// handler, a file shown in the file manager, the data and log folders opened. Each target
// goes to the desktop's opener as one argument, never through a shell.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <rure/app/commands/conventions.hpp>

namespace rure::app::commands {

// Whether a trimmed target may be opened: "https://", "http://", "riri://meeting?" and
// "mailto:" prefixes and the exact "zuruz://open" and "ms-settings:taskbar" in any ASCII case;
// "zuruz://invoice?id=" and "zuruz://bill?org=" followed by 1 to 64 ASCII letters, digits,
// "-" or "_", case-sensitive. A target holding a control character (U+0000 to U+001F,
// U+007F) never is.
bool external_target_allowed(std::string_view trimmed) noexcept;

// Opens an allowed target, trimmed, with the desktop's default handler; any other target is
// refused with "refused to open {}" holding the target as received up to its first ":".
BodyResult<void> open_external(std::string_view target);

// Opens a suite app's own link (an ask link of the palette) with the desktop's handler of that
// app: its scheme is a suite app's name and the rest holds no blank or control character, as
// the graph takes it from the app that registered it. Any other link goes through
// `open_external` and its refusal.
BodyResult<void> open_suite_app_link(std::string_view link);

// Shows an absolute, existing path in the file manager; else "not found: {path}" (a path
// with an embedded U+0000 is not found either).
BodyResult<void> reveal_path(std::string_view path);

// Opens a folder with the default handler; the I/O error's text when it cannot be read.
BodyResult<void> open_folder(const std::filesystem::path& folder);

// The data folder, and its "logs" subfolder (created first when missing; a failure there is
// left to the opening).
BodyResult<void> open_data_folder();
BodyResult<void> open_log_folder();

}  // namespace rure::app::commands
