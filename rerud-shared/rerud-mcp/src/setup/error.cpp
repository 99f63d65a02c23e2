#include <rerud/mcp/setup/error.hpp>

namespace rerud::mcp::setup {

std::string McpSetupError::to_string() const {
    switch (kind_) {
    case Kind::Malformed: return "Its config file is malformed \u2014 it was left untouched.";
    case Kind::NotBundled: return "The MCP server isn't bundled in this build.";
    case Kind::InvalidRuntimeVersion: return "invalid runtime version";
    case Kind::LockFailed: return "could not lock the MCP runtime directory";
    case Kind::ContainerUnavailable: return "rerud container unavailable";
    case Kind::HomeUnavailable: return "home directory unavailable";
    case Kind::Io: return "Couldn't add the server: " + io_.to_string();
    }
    return {};
}

const char* McpSetupError::name() const noexcept {
    switch (kind_) {
    case Kind::Malformed: return "Malformed";
    case Kind::NotBundled: return "NotBundled";
    case Kind::InvalidRuntimeVersion: return "InvalidRuntimeVersion";
    case Kind::LockFailed: return "LockFailed";
    case Kind::ContainerUnavailable: return "ContainerUnavailable";
    case Kind::HomeUnavailable: return "HomeUnavailable";
    case Kind::Io: return "Io";
    }
    return "";
}

}  // namespace rerud::mcp::setup
