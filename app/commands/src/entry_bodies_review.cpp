// The day review commands: the review of one local day (the store's proposals for it, with the
// suite's meeting proposals and the learned application projects), accepting chosen proposals
// one write each, dismissing or restoring one proposal, and the meeting proposals of every
// unassigned entry. Store failures answer with their UI text.
#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <rerud/base/log.hpp>
#include <rure/app/commands/blocking.hpp>
#include <rure/app/ipc/views/reports.hpp>
#include <rure/app/services/data.hpp>
#include <rure/app/services/period_range.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/text.hpp>

#include "entries_entry_bodies.hpp"
#include "frame.hpp"

namespace rure::app::commands::entries {
namespace {

using core::time::UtcDateTime;
namespace cal = core::calc::calendar;

// The longest proposal key (and project id of a choice) a review accepts, in bytes.
constexpr std::size_t kReviewKeyMaxBytes = 160;

const std::shared_ptr<spdlog::logger>& review_bodies_log() {
    static const auto logger = rerud::base::log::get("rure_app::commands::review");
    return logger;
}

// 1 to 160 bytes of ASCII letters, digits, "-" and "_".
bool review_key_valid(std::string_view key) {
    if (key.empty() || key.size() > kReviewKeyMaxBytes) return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// The kind as the log lines name it.
std::string_view review_kind_log_name(core::ProposalKind kind) {
    switch (kind) {
        case core::ProposalKind::activity: return "Activity";
        case core::ProposalKind::gap: return "Gap";
        case core::ProposalKind::meeting: return "Meeting";
        case core::ProposalKind::aiSession: return "AiSession";
    }
    return "Gap";
}

// Local midnight of today moved by the offset (clamped to the oldest day .. today) in local days.
UtcDateTime review_day_start(const cal::LocalCalendar& calendar, std::int32_t offset, UtcDateTime now) {
    return cal::local_day_start(calendar, now, offset);
}

std::int32_t clamped_review_offset(std::int32_t day_offset) {
    return std::clamp(day_offset, services::data::kOldestDayOffset, std::int32_t{0});
}

ipc::DayProposal review_proposal_row(storage::DayProposal p) {
    ipc::DayProposal out;
    out.duration_minutes = std::max<std::int64_t>(0, (p.end.unix_seconds() - p.start.unix_seconds()) / 60);
    out.key = std::move(p.key);
    out.kind = p.kind;
    out.source = p.source;
    out.start = p.start;
    out.end = p.end;
    out.project_id = std::move(p.project_id);
    out.client_id = std::move(p.client_id);
    out.project_name = std::move(p.project_name);
    out.client_name = std::move(p.client_name);
    out.description = std::move(p.description);
    out.app_name = std::move(p.app_name);
    out.entry_id = std::move(p.entry_id);
    out.invoiced = p.invoiced;
    return out;
}

// The store's review of the day with the proposals as found, and the review as the web UI gets it.
struct BuiltReview {
    std::vector<storage::DayProposal> proposals;
    ipc::DayReview view;
};

storage::StoreResult<BuiltReview> build_day_review(const state::AppState& state, std::int32_t day_offset) {
    const UtcDateTime now = state.now();
    const cal::LocalCalendar calendar = snapshot::user_calendar(state);
    const std::int32_t offset = clamped_review_offset(day_offset);
    const UtcDateTime day_start = review_day_start(calendar, offset, now);
    const ipc::DateRange day = services::local_day_span(calendar, day_start, day_start);

    bool learn = false;
    bool capture = false;
    core::calc::LearnedCounts learned;
    {
        const auto locked = state.lock();
        learn = locked->settings.nudge.learn_app_projects;
        capture = locked->settings.activity_capture_enabled;
        if (!locked->runtime.app_project_associations.empty()) learned = locked->runtime.app_project_associations;
    }

    std::vector<core::TimeEntry> unassigned = RERUD_TRY(state.store().list_unassigned_entries());
    std::erase_if(unassigned, [&](const core::TimeEntry& e) {
        return !e.start_time || *e.start_time < *day.start || !(*e.start_time < *day.end);
    });
    const std::vector<rerud::MeetingProposal> meetings =
        RERUD_TRY(services::data::meeting_proposals(state.store(), state.suite_container(), unassigned));

    storage::DayReviewRequest request;
    // The store looks each entry up by its id as stored, which is the id the proposal carries.
    for (const rerud::MeetingProposal& m : meetings) {
        request.meeting_suggestions.emplace(m.entry_id, storage::MeetingSuggestion{m.project_id, m.source});
    }
    if (learn) request.learned_apps = std::move(learned);
    request.day_start = *day.start;
    request.day_end = *day.end;
    request.now = now;
    request.capture_enabled = capture;
    storage::DayReview found = RERUD_TRY(state.store().day_review(request));

    BuiltReview built;
    built.view.day_offset = offset;
    built.view.day_start = *day.start;
    built.view.day = std::move(found.day);
    built.view.dismissed_count = static_cast<std::int32_t>(found.dismissed_count);
    built.view.capture_enabled = capture;
    built.view.proposals.reserve(found.proposals.size());
    for (const storage::DayProposal& p : found.proposals) built.view.proposals.push_back(review_proposal_row(p));
    built.proposals = std::move(found.proposals);
    return built;
}

BodyResult<ipc::DayReview> day_review_body(const state::AppState& state, std::int32_t day_offset) {
    auto built = build_day_review(state, day_offset);
    if (!built) return body_error(store_error_message(state, built.error()));
    return std::move(built->view);
}

bool review_missing_field(const storage::StoreError& error) {
    const auto* validation = error.get_if<storage::ValidationError>();
    return validation != nullptr && validation->kind == storage::ValidationError::Kind::MissingField;
}

BodyResult<ipc::AcceptProposalsResult> accept_proposals_body(const state::AppState& state, std::int32_t day_offset,
                                                             const std::vector<ipc::ProposalChoice>& choices) {
    auto before = build_day_review(state, day_offset);
    if (!before) return body_error(store_error_message(state, before.error()));
    const std::string fallback = state.text("timeline.backfill.suggestion");

    ipc::AcceptProposalsResult result;
    // The review is built once for all choices, so a proposal chosen again after it was carried
    // out would be written a second time from its old state: a stretch booked twice, a meeting
    // moved on and announced again. Once accepted, a proposal's further choices are skipped.
    std::vector<bool> accepted_at(before->proposals.size(), false);
    for (const ipc::ProposalChoice& choice : choices) {
        // Only a key of the rebuilt review is taken, whatever it holds: a meeting's key carries its
        // entry id, and imported ids hold "@", "." and more than the key rule's 160 bytes.
        const auto proposal =
            std::find_if(before->proposals.begin(), before->proposals.end(),
                         [&](const storage::DayProposal& p) { return storage::day_review::same_key(p.key, choice.key); });
        if (proposal == before->proposals.end()) {
            ++result.skipped;
            continue;
        }
        const auto at = static_cast<std::size_t>(proposal - before->proposals.begin());
        if (accepted_at[at]) {
            ++result.skipped;
            continue;
        }
        storage::DayProposal chosen = *proposal;
        if (choice.project_id && review_key_valid(*choice.project_id) && chosen.kind != core::ProposalKind::aiSession) {
            chosen.project_id = *choice.project_id;
        }
        auto accepted = state.store().accept_day_proposals(chosen, fallback, state.now());
        if (accepted) {
            ++result.accepted;
            accepted_at[at] = true;
            // Each write is announced at once; the snapshot it asks for also covers the others.
            after_write(state, accepted->triggers);
            align_meetings(state, accepted->entry.id, accepted->engagement_id);
            review_bodies_log()->info("day review: accepted {} {}", review_kind_log_name(chosen.kind), chosen.key);
        } else if (review_missing_field(accepted.error())) {
            ++result.skipped;
        } else {
            ++result.failed;
            if (!result.error) result.error = store_error_message(state, accepted.error());
        }
    }

    auto after = build_day_review(state, day_offset);
    if (!after) return body_error(store_error_message(state, after.error()));
    result.review = std::move(after->view);
    return result;
}

// Whether the day has the key: among its proposals or among its dismissed keys.
storage::StoreResult<bool> review_day_has_key(const state::AppState& state, std::int32_t day_offset,
                                              std::string_view day, std::string_view key) {
    const auto same = [&](std::string_view other) { return storage::day_review::same_key(other, key); };
    const BuiltReview built = RERUD_TRY(build_day_review(state, day_offset));
    if (std::any_of(built.proposals.begin(), built.proposals.end(),
                    [&](const storage::DayProposal& p) { return same(p.key); })) {
        return true;
    }
    const std::vector<std::string> dismissed = RERUD_TRY(state.store().dismissed_proposal_keys(day));
    return std::any_of(dismissed.begin(), dismissed.end(), same);
}

BodyResult<ipc::DayReview> dismiss_proposal_body(const state::AppState& state, std::int32_t day_offset,
                                                 std::string_view key, bool dismissed) {
    const cal::LocalCalendar calendar = snapshot::user_calendar(state);
    const UtcDateTime now = state.now();
    const std::string day =
        storage::day_review::day_key(review_day_start(calendar, clamped_review_offset(day_offset), now), calendar);
    // A meeting's key carries its entry id, which the key rule does not bound; a key outside the
    // rule is stored only when the day has it.
    if (!review_key_valid(key)) {
        auto known = review_day_has_key(state, day_offset, day, key);
        if (!known) return body_error(store_error_message(state, known.error()));
        if (!*known) return body_error(store_error_message(state, storage::ValidationError::missing_field("Proposal")));
    }
    auto stored = state.store().set_proposal_dismissed(day, core::text::ascii_lower(key), dismissed, now);
    if (!stored) return body_error(store_error_message(state, stored.error()));
    return day_review_body(state, day_offset);
}

BodyResult<std::vector<ipc::MeetingProposal>> meeting_proposals_body(const state::AppState& state) {
    auto unassigned = state.store().list_unassigned_entries();
    if (!unassigned) return body_error(store_error_message(state, unassigned.error()));
    auto proposals = services::data::meeting_proposals(state.store(), state.suite_container(), *unassigned);
    if (!proposals) return body_error(store_error_message(state, proposals.error()));
    std::map<std::string, const rerud::MeetingProposal*, std::less<>> by_entry;
    for (const rerud::MeetingProposal& p : *proposals) by_entry.emplace(core::text::ascii_lower(p.entry_id), &p);
    std::vector<ipc::MeetingProposal> rows;
    for (const core::TimeEntry& entry : *unassigned) {
        const auto found = by_entry.find(core::text::ascii_lower(entry.id));
        if (found == by_entry.end()) continue;
        rows.push_back(ipc::MeetingProposal{entry.id, found->second->project_id, found->second->source});
        by_entry.erase(found);
    }
    return rows;
}

// The key under which the day review's writes run in order.
constexpr std::string_view kDayReviewWritesKey = "day-review";

// The keys an accept waits behind: the day review's writes, and the saves of each entry a
// meeting's or an AI session's choice books, so that an edit of the entry made after the accept
// is not undone by it.
std::vector<std::string> accept_keys(const std::vector<ipc::ProposalChoice>& choices) {
    std::vector<std::string> keys{std::string(kDayReviewWritesKey)};
    for (const ipc::ProposalChoice& choice : choices) {
        for (const std::string_view prefix : {std::string_view("meeting-"), std::string_view("ai-")}) {
            const std::string_view key = choice.key;
            if (key.size() > prefix.size() && core::text::eq_ascii_ignore_case(key.substr(0, prefix.size()), prefix)) {
                keys.push_back(entry_save_key(key.substr(prefix.size())));
            }
        }
    }
    return keys;
}

}  // namespace

// The review of a day reads the unassigned entries, and the earlier entries their titles are
// matched against, which takes long on a large store: it is read on the blocking pool.
void get_day_review(Call& call) {
    const auto day_offset = call.arg<std::int32_t>(0);
    run_blocking(
        call.state(),
        [day_offset](const std::shared_ptr<state::AppState>& s) { return day_review_body(*s, day_offset); },
        answer_later<ipc::DayReview>(call));
}

// Accepting writes entries, which may wait up to 10 s for the suite writer lock: it runs on the
// blocking pool, the day review's writes in the order they were asked for, and is answered once
// done.
void accept_day_proposals(Call& call) {
    const auto day_offset = call.arg<std::int32_t>(0);
    auto choices = call.arg<std::vector<ipc::ProposalChoice>>(1);
    auto keys = accept_keys(choices);
    run_blocking_in_order(
        call.state(), std::move(keys),
        [day_offset, choices = std::move(choices)](const std::shared_ptr<state::AppState>& s) {
            return accept_proposals_body(*s, day_offset, choices);
        },
        answer_later<ipc::AcceptProposalsResult>(call));
}

// Hiding or showing a proposal answers with the day's review read again: a day review write like
// accepting.
void set_day_proposal_dismissed(Call& call) {
    const auto day_offset = call.arg<std::int32_t>(0);
    auto key = call.arg<std::string>(1);
    const bool dismissed = call.arg<bool>(2);
    run_blocking_in_order(
        call.state(), std::string(kDayReviewWritesKey),
        [day_offset, key = std::move(key), dismissed](const std::shared_ptr<state::AppState>& s) {
            return dismiss_proposal_body(*s, day_offset, key, dismissed);
        },
        answer_later<ipc::DayReview>(call));
}

// The proposals read every unassigned entry: on the blocking pool like the day review.
void get_meeting_proposals(Call& call) {
    run_blocking(
        call.state(), [](const std::shared_ptr<state::AppState>& s) { return meeting_proposals_body(*s); },
        answer_later<std::vector<ipc::MeetingProposal>>(call));
}

}  // namespace rure::app::commands::entries
