#include <rure/core/calc/source_key.hpp>

#include <fmt/format.h>

namespace rure::core {

std::string_view proposal_kind_name(ProposalKind kind) noexcept { return record::name_of(kind); }

std::optional<ProposalKind> parse_proposal_kind(std::string_view name) noexcept {
    return record::from_name<ProposalKind>(name);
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
