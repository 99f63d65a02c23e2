// Identifiers of the built-in internal area.
#pragma once

#include <string_view>

namespace rure::core {

// The internal client, the app's own area for time that is never billed, and its project.
inline constexpr std::string_view kInternalClientId = "RURE-INTERNAL";
inline constexpr std::string_view kInternalProjectId = "RURE-INTERNAL-GENERAL";

// True when `id` is exactly "RURE-INTERNAL" with ASCII letters compared without regard
// to case. No trimming, no Unicode folding; "RURE-INTERNAL-GENERAL" is not internal.
bool is_internal_id(std::string_view id) noexcept;

}  // namespace rure::core
