// The UI text tables of the native program, read from the embedded texts/en.json and
// texts/de.json: a key's ".desktop" variant first, then the key, English as the fallback
// language, the key itself as the last resort.
#pragma once

#include <string>
#include <string_view>

namespace rure::app {

std::string ui_text(std::string_view language, std::string_view key);

}  // namespace rure::app
