#include "rure/app/services/entry_rules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <rure/core/text.hpp>

namespace rure::app::services {

namespace {

bool is_filter_chip(std::string_view chip) {
    return std::find(kFilterChips.begin(), kFilterChips.end(), chip) != kFilterChips.end();
}

}  // namespace

rerud::base::expected<void, std::string> check_filter_chip(std::string_view chip) {
    if (is_filter_chip(chip)) return {};
    return rerud::base::unexpected(fmt::format("unknown filter chip {}", chip));
}

std::string listed_filter_chip(std::string_view stored) {
    return std::string(is_filter_chip(stored) ? stored : kFilterChips.front());
}

std::optional<std::string> manual_entry_notes(std::optional<std::string> notes) {
    if (!notes || core::text::trim(*notes).empty()) return std::nullopt;
    return notes;
}

}  // namespace rure::app::services
