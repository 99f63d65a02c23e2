// The app's registration in the suite's app registry, so that the MCP server and sibling
// apps can find and start it.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <filesystem>
#include <string_view>

#include <rerud/graph/error.hpp>

namespace rure::rerud {

// Registers app "rure" with the program to start (the AppImage when running from one) and
// the version text, and holds the app's presence for the rest of the process. A registration
// file that cannot be written is only logged; a second call renews the registration.
::rerud::graph::VoidResult register_app(const std::filesystem::path& container, std::string_view version);

}  // namespace rure::rerud
