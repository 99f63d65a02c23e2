// The user-facing text of a failed operation on the desktop's credential store.
#pragma once

#include <string>
#include <string_view>

namespace rure::app::secrets {

// Logs "credential store {operation}: {error}" (target rure_app::secrets) and returns the
// text of secrets.error.unavailable in the current UI language.
std::string credential_store_error(std::string_view operation, std::string_view error);

}  // namespace rure::app::secrets
