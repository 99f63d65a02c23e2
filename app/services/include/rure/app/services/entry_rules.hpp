// Small rules of the entry commands' inputs: the chips a saved list filter may have, and the
// notes of a manual entry.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/base/expected.hpp>

namespace rure::app::services {

inline constexpr std::array<std::string_view, 5> kFilterChips = {"all", "open", "riri", "internal", "unassigned"};

// Nothing for one of the chips (exact, case-sensitive), else "unknown filter chip {chip}".
rerud::base::expected<void, std::string> check_filter_chip(std::string_view chip);
// A stored chip as listed: kept when it is one of the chips, else "all".
std::string listed_filter_chip(std::string_view stored);
// The notes as stored: none when absent, empty or Unicode white space only, else unchanged.
std::optional<std::string> manual_entry_notes(std::optional<std::string> notes);

}  // namespace rure::app::services
