// The day review: proposals that complete one local day's time record (untracked windows
// with or without captured activity, unassigned entries such as imported meetings, and AI
// sessions waiting for review), their keys, and what accepting one gives back.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/nudge.hpp>
#include <rure/core/calc/source_key.hpp>
#include <rure/storage/records.hpp>

namespace rure::storage {

using core::ProposalKind;

// What a suggestion rests on; the numbers are fixed.
enum class ProposalSource : std::uint8_t {
    ririProject = 0,
    ririClient = 1,
    attendeeClient = 2,
    earlierTitle = 3,
    earlierAttendees = 4,
    learnedApp = 5,
    dominantApp = 6,
    neutral = 7,
    aiSession = 8,
};
std::string_view proposal_source_name(ProposalSource source) noexcept;
std::optional<ProposalSource> parse_proposal_source(std::string_view name) noexcept;

namespace day_review {

// One proposal of the day review.
struct Proposal {
    std::string key;  // identity within its day; what a dismissal stores
    std::optional<std::string> project_id;
    std::optional<std::string> client_id;
    std::optional<std::string> project_name;
    std::optional<std::string> client_name;
    std::optional<std::string> description;
    std::optional<std::string> app_name;
    std::optional<std::string> entry_id;
    UtcDateTime start;
    UtcDateTime end;
    bool invoiced = false;
    ProposalKind kind = ProposalKind::gap;
    ProposalSource source = ProposalSource::neutral;

    bool operator==(const Proposal&) const = default;
};

// A suggested project with its client, when the project names one that exists.
struct ProjectSuggestion {
    Project project;
    std::optional<Client> client;
};

// Builds one proposal: the key from the kind, the start and the entry's id; the project
// part from the suggestion; description, entry id and the invoiced flag from the entry.
Proposal collect_group(ProposalKind kind, ProposalSource source, UtcDateTime start, UtcDateTime end,
                       const TimeEntry* entry, std::optional<ProjectSuggestion> suggestion);

// The local date of `instant` in the calendar's zone as "%Y-%m-%d".
std::string day_key(UtcDateTime instant, const core::calc::calendar::LocalCalendar& calendar);

// True when two proposal keys are the same key (ASCII letter case ignored, as the stored
// dismissals compare).
bool same_key(std::string_view a, std::string_view b) noexcept;

}  // namespace day_review

using DayProposal = day_review::Proposal;

// A project suggested for an unassigned entry, computed from the suite's meetings.
struct MeetingSuggestion {
    std::string project_id;
    ProposalSource source = ProposalSource::neutral;
};

struct DayReviewRequest {
    std::map<std::string, MeetingSuggestion> meeting_suggestions;  // by entry id (exact)
    std::optional<core::calc::LearnedCounts> learned_apps;         // present when learning is on
    UtcDateTime day_start;
    UtcDateTime day_end;
    UtcDateTime now;
    bool capture_enabled = false;
};

// The store's part of a day review.
struct DayReview {
    std::string day;  // "%Y-%m-%d"
    std::vector<DayProposal> proposals;
    std::int64_t dismissed_count = 0;
};

// The open review of a finished AI session.
struct OpenAiReview {
    std::string entry_id;
    std::optional<UtcDateTime> active_end;
    std::int64_t active_minutes = 0;
    std::int64_t wallclock_minutes = 0;
    bool operator==(const OpenAiReview&) const = default;
};

struct OpenAiReviewWithEntry {
    OpenAiReview review;
    TimeEntry entry;
};

// Value of booking an AI-session proposal.
struct BookedAiSession {
    std::string entry_id;                 // as stored
    std::vector<WebhookTrigger> changes;  // time_entry_updated when the end moved, else none
    TimeEntry entry;                      // the entry after the booking
};

// Value of accepting one proposal of any kind.
struct AcceptedProposal {
    TimeEntry entry;                           // the created, assigned or booked entry
    std::vector<WebhookTrigger> triggers;
    std::optional<std::string> engagement_id;  // the engagement of the entry's project
};

}  // namespace rure::storage

namespace rure::core::record {

template <>
struct Describe<storage::ProposalSource> {
    static constexpr auto value = enumeration<storage::ProposalSource>(
        {"ririProject", "ririClient", "attendeeClient", "earlierTitle", "earlierAttendees", "learnedApp",
         "dominantApp", "neutral", "aiSession"});
};

}  // namespace rure::core::record
