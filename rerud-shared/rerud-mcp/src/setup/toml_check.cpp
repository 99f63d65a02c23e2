// The TOML reader is used only to tell whether a Codex file is valid; its exceptions stay here.
#include <rerud/mcp/setup/installer.hpp>

#include <sstream>

#include <toml.hpp>

namespace rerud::mcp::setup::installer {

bool is_valid_toml(const std::string& text) {
    try {
        std::istringstream in(text);
        (void)toml::parse<toml::discard_comments>(in, "config.toml");
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace rerud::mcp::setup::installer
