// The script injected at document start into the top frame of every web view.
#pragma once

#include <string>

namespace rure::webview::detail {

// The bridge for the window `label`; `token` proves a message came from this script.
std::string bridge_script(const std::string& label, const std::string& token);

}  // namespace rure::webview::detail
