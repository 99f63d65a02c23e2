// Day-review proposal kinds and the stable key that names one proposal across calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <rure/core/record.hpp>
#include <rure/core/time.hpp>

namespace rure::core {

// What a day-review proposal comes from; JSON names "activity", "gap", "meeting", "aiSession".
enum class ProposalKind : std::uint8_t { activity = 0, gap = 1, meeting = 2, aiSession = 3 };

std::string_view proposal_kind_name(ProposalKind kind) noexcept;
std::optional<ProposalKind> parse_proposal_kind(std::string_view name) noexcept;

}  // namespace rure::core

namespace rure::core::record {

template <>
struct Describe<ProposalKind> {
    static constexpr auto value = enumeration<ProposalKind>({"activity", "gap", "meeting", "aiSession"});
};

}  // namespace rure::core::record

namespace rure::core::calc {

// "meeting-{id}" / "ai-{id}" for meetings and AI sessions with an id; otherwise
// "range-{minute}" with the start's whole minutes since the Unix epoch (floor).
std::string entry_source_key(ProposalKind kind, time::UtcDateTime start, std::optional<std::string_view> source_id);

}  // namespace rure::core::calc
