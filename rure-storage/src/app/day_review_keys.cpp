// The pure parts of the day review: proposal sources, the proposal record and its key,
// and the day key.
#include <rure/storage/day_review.hpp>

#include <fmt/format.h>

#include <rure/core/text.hpp>

namespace rure::storage {

std::string_view proposal_source_name(ProposalSource source) noexcept {
    const auto i = static_cast<std::size_t>(source);
    return i < core::record::describe<ProposalSource>().size ? core::record::name_of(source)
                                                            : std::string_view("neutral");
}

std::optional<ProposalSource> parse_proposal_source(std::string_view name) noexcept {
    return core::record::from_name<ProposalSource>(name);
}

namespace day_review {

Proposal collect_group(ProposalKind kind, ProposalSource source, UtcDateTime start, UtcDateTime end,
                       const TimeEntry* entry, std::optional<ProjectSuggestion> suggestion) {
    Proposal p;
    // Keys carry the entry id in lower case, so they stay the same whatever case an id has.
    std::optional<std::string> lowered;
    if (entry) lowered = core::text::ascii_lower(entry->id);
    p.key = core::calc::entry_source_key(kind, start,
                                         lowered ? std::optional<std::string_view>(*lowered) : std::nullopt);
    if (suggestion) {
        p.project_id = std::move(suggestion->project.id);
        p.project_name = std::move(suggestion->project.name);
        if (suggestion->client) {
            p.client_id = std::move(suggestion->client->id);
            p.client_name = std::move(suggestion->client->name);
        }
    }
    if (entry) {
        p.description = entry->entry_description;
        p.entry_id = entry->id;
        p.invoiced = entry->is_invoiced();
    }
    p.start = start;
    p.end = end;
    p.kind = kind;
    p.source = source;
    return p;
}

std::string day_key(UtcDateTime instant, const core::calc::calendar::LocalCalendar& calendar) {
    const auto local = core::calc::calendar::to_local(calendar, instant);
    return fmt::format("{:04}-{:02}-{:02}", local.date.year, local.date.month, local.date.day);
}

bool same_key(std::string_view a, std::string_view b) noexcept { return core::text::eq_ascii_ignore_case(a, b); }

}  // namespace day_review

}  // namespace rure::storage
