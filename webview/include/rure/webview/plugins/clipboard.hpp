// The desktop clipboard (main thread).
#pragma once

#include <optional>
#include <string>

namespace rure::webview::clipboard {

// Puts `text` on the clipboard.
void write_text(const std::string& text);
// The clipboard's text, waiting for its owner at most a short while; nothing when it holds none.
std::optional<std::string> read_text();

}  // namespace rure::webview::clipboard
