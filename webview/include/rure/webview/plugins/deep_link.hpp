// Links of the program's own schemes ("rure://…"): finding them among launch arguments and
// registering the program as the desktop's handler of the schemes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rerud/base/expected.hpp"

namespace rure::webview::deep_link {

// The arguments that are links of one of `schemes` (compared without regard to ASCII case),
// in their order.
std::vector<std::string> links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

struct Handler {
    std::string identifier;          // desktop file id without ".desktop"
    std::string name;                // "Rure"
    std::filesystem::path program;   // absolute path of the program
    std::vector<std::string> schemes;
};

// The desktop entry that handles the schemes (Exec passes the link as %u, NoDisplay).
std::string desktop_entry_text(const Handler& handler);

// Writes <data_home>/applications/<identifier>-handler.desktop and makes it the default
// handler of "x-scheme-handler/<scheme>" for every scheme. `data_home` defaults to the user's
// data folder.
rerud::base::expected<void, std::string> register_schemes(const Handler& handler,
                                                          const std::optional<std::filesystem::path>& data_home = std::nullopt);

}  // namespace rure::webview::deep_link
