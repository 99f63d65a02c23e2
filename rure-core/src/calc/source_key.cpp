#include <rure/core/calc/source_key.hpp>

#include <array>

#include <fmt/format.h>

namespace rure::core {
namespace {
constexpr std::array<std::string_view, 4> kKindNames = {"activity", "gap", "meeting", "aiSession"};
}

std::string_view proposal_kind_name(ProposalKind kind) noexcept { return kKindNames[static_cast<std::size_t>(kind)]; }

std::optional<ProposalKind> parse_proposal_kind(std::string_view name) noexcept {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<ProposalKind>(i);
    return std::nullopt;
}

}  // namespace rure::core

namespace rure::core::calc {

std::string entry_source_key(ProposalKind kind, time::UtcDateTime start, std::optional<std::string_view> source_id) {
    if (kind == ProposalKind::meeting && source_id) return fmt::format("meeting-{}", *source_id);
    if (kind == ProposalKind::aiSession && source_id) return fmt::format("ai-{}", *source_id);
    const std::int64_t s = start.unix_seconds();
    std::int64_t minute = s / 60;
    if (s % 60 != 0 && s < 0) --minute;
    return fmt::format("range-{}", minute);
}

}  // namespace rure::core::calc
