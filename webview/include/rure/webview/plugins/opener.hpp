// Opening links, files and folders with the desktop's default handlers.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "rerud/base/expected.hpp"
#include "rure/webview/access.hpp"

namespace rure::webview::opener {

// The opener's default allow-list: "mailto:*", "tel:*", "http://*" and "https://*".
Scope default_url_scope();

// Opens `url` with the desktop's handler for its scheme when `scope` allows it (field "url").
rerud::base::expected<void, std::string> open_url(std::string_view url, const Scope& scope);
// Opens a file or folder with its default application.
rerud::base::expected<void, std::string> open_path(const std::filesystem::path& path);
// Shows the item selected in the file manager (org.freedesktop.FileManager1); falls back to
// opening the folder that holds it.
rerud::base::expected<void, std::string> reveal_item_in_dir(const std::filesystem::path& path);

}  // namespace rure::webview::opener
