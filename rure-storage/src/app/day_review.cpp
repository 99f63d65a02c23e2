// The day review: proposals for one local day, accepting and dismissing them, and the open
// reviews of finished AI sessions.
#include <rure/storage/day_review.hpp>

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include <rure/core/calc/day_timeline.hpp>
#include <rure/core/calc/nudge.hpp>
#include <rure/core/text.hpp>
#include <rure/core/time.hpp>
#include <rure/storage/entry_write_types.hpp>
#include <rure/storage/store.hpp>
#include <rure/storage/write_ops.hpp>

#include "app_common.hpp"
#include "stored_instants.hpp"
#include "writes/entry_util.hpp"

namespace rure::storage {

using core::time::truncate_to_millis;
using rerud::base::unexpected;
namespace timeline = core::calc::day_timeline;


namespace {

// The day's catalog, looked up by id with ASCII letter case ignored.
class CatalogIndex {
public:
    CatalogIndex(std::vector<Project> projects, std::vector<Client> clients)
        : projects_(std::move(projects)), clients_(std::move(clients)) {
        for (std::size_t i = 0; i < projects_.size(); ++i) {
            project_at_.emplace(core::text::ascii_lower(projects_[i].id), i);
        }
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            client_at_.emplace(core::text::ascii_lower(clients_[i].id), i);
        }
    }

    // Any project with its client when that exists.
    std::optional<day_review::ProjectSuggestion> any(std::string_view project_id) const {
        const Project* p = project(project_id);
        if (!p) return std::nullopt;
        const Client* c = p->client_id ? client(*p->client_id) : nullptr;
        return day_review::ProjectSuggestion{*p, c ? std::optional<Client>(*c) : std::nullopt};
    }

    // Only an active project of an existing, active client.
    std::optional<day_review::ProjectSuggestion> active(std::string_view project_id) const {
        const Project* p = project(project_id);
        if (!p || !p->is_active || !p->client_id) return std::nullopt;
        const Client* c = client(*p->client_id);
        if (!c || !c->is_active) return std::nullopt;
        return day_review::ProjectSuggestion{*p, *c};
    }

private:
    const Project* project(std::string_view id) const {
        auto it = project_at_.find(core::text::ascii_lower(id));
        return it == project_at_.end() ? nullptr : &projects_[it->second];
    }
    const Client* client(std::string_view id) const {
        auto it = client_at_.find(core::text::ascii_lower(id));
        return it == client_at_.end() ? nullptr : &clients_[it->second];
    }

    std::vector<Project> projects_;
    std::vector<Client> clients_;
    // First row of each id wins, as a lookup in name order would find it.
    std::unordered_map<std::string, std::size_t> project_at_;
    std::unordered_map<std::string, std::size_t> client_at_;
};

}  // namespace

StoreResult<DayReview> Store::day_review(const DayReviewRequest& request) const {
    DayReview review;
    review.day = day_review::day_key(request.day_start, calendar());

    auto projects = RERUD_TRY(list_projects());
    auto clients = RERUD_TRY(list_clients());
    const CatalogIndex catalog(std::move(projects), std::move(clients));

    // Tracked intervals, cut to the day; running entries end now.
    const std::vector<timeline::TimeSpan> spans = timeline::tracked_spans(
        RERUD_TRY(list_entries_overlapping(request.day_start, request.day_end, request.now)), request.day_start,
        request.day_end, request.now);

    timeline::ActivityByMinute activity;
    if (request.capture_enabled) {
        const auto samples = RERUD_TRY(list_activity_between(request.day_start, request.day_end));
        activity = timeline::activity_segments(samples, request.day_start);
    }

    std::vector<DayProposal> proposals;
    for (const timeline::ReviewGap& gap :
         timeline::day_review_gaps(spans, activity, request.day_start, request.day_end, request.now)) {
        if (!gap.has_activity) {
            proposals.push_back(day_review::collect_group(ProposalKind::gap, ProposalSource::neutral, gap.span.start,
                                                          gap.span.end, nullptr, std::nullopt));
            continue;
        }
        const auto top = timeline::top_apps(gap.span, request.day_start, activity.app_names, 1);
        std::optional<day_review::ProjectSuggestion> suggestion;
        if (request.learned_apps) {
            // Learned counts are kept per application identifier (what a timer start records
            // for the application in front), not per display name.
            if (const auto app = timeline::dominant_app(gap.span, request.day_start, activity.app_keys)) {
                if (const auto pid = core::calc::suggest_project_for_app(*request.learned_apps, *app,
                                                                         core::calc::kSuggestMinCount,
                                                                         core::calc::kSuggestMinShare)) {
                    suggestion = catalog.active(*pid);
                }
            }
        }
        const ProposalSource source = suggestion       ? ProposalSource::learnedApp
                                      : !top.empty()   ? ProposalSource::dominantApp
                                                       : ProposalSource::neutral;
        DayProposal p = day_review::collect_group(ProposalKind::activity, source, gap.span.start, gap.span.end,
                                                  nullptr, std::move(suggestion));
        if (!top.empty()) {
            p.description = top.front();
            p.app_name = top.front();
        }
        proposals.push_back(std::move(p));
    }

    for (const TimeEntry& e : RERUD_TRY(list_unassigned_entries())) {
        if (!e.start_time || !e.end_time) continue;
        if (*e.start_time < request.day_start || !(*e.start_time < request.day_end)) continue;
        std::optional<day_review::ProjectSuggestion> suggestion;
        ProposalSource source = ProposalSource::neutral;
        if (auto it = request.meeting_suggestions.find(e.id); it != request.meeting_suggestions.end()) {
            suggestion = catalog.active(it->second.project_id);
            if (suggestion) source = it->second.source;
        }
        proposals.push_back(day_review::collect_group(ProposalKind::meeting, source, *e.start_time, *e.end_time, &e,
                                                      std::move(suggestion)));
    }

    for (const OpenAiReviewWithEntry& item : RERUD_TRY(open_ai_reviews_for_day(request.day_start, request.day_end))) {
        const TimeEntry& e = item.entry;
        if (!e.start_time || !e.end_time) continue;
        UtcDateTime end = *e.end_time;
        if (item.review.active_end && *e.start_time < *item.review.active_end && *item.review.active_end < *e.end_time) {
            end = *item.review.active_end;
        }
        std::optional<day_review::ProjectSuggestion> suggestion;
        if (e.project_id) suggestion = catalog.any(*e.project_id);
        proposals.push_back(day_review::collect_group(ProposalKind::aiSession, ProposalSource::aiSession,
                                                      *e.start_time, end, &e, std::move(suggestion)));
    }

    // Dismissed keys compare ignoring letter case, as the stored keys do.
    std::vector<std::string> dismissed;
    for (std::string& key : RERUD_TRY(dismissed_proposal_keys(review.day))) {
        dismissed.push_back(core::text::ascii_lower(key));
    }
    std::sort(dismissed.begin(), dismissed.end());
    const auto before = proposals.size();
    std::erase_if(proposals, [&](const DayProposal& p) {
        return std::binary_search(dismissed.begin(), dismissed.end(), core::text::ascii_lower(p.key));
    });
    review.dismissed_count = static_cast<std::int64_t>(before - proposals.size());

    std::stable_sort(proposals.begin(), proposals.end(),
                     [](const DayProposal& a, const DayProposal& b) { return a.start < b.start; });
    review.proposals = std::move(proposals);
    return review;
}

StoreResult<AcceptedProposal> Store::accept_day_proposals(const DayProposal& proposal,
                                                          std::string_view fallback_description,
                                                          UtcDateTime now) const {
    switch (proposal.kind) {
        case ProposalKind::activity:
        case ProposalKind::gap: {
            if (!proposal.project_id) return unexpected(StoreError(ValidationError::missing_field("Project")));
            const auto project = RERUD_TRY(get_project(*proposal.project_id));
            if (!project || !project->client_id) {
                return unexpected(StoreError::time_entry(TimeEntryError::Kind::ClientOrProjectNotFound));
            }
            const bool blank = !proposal.description || core::text::trim(*proposal.description).empty();
            ManualEntryInput input;
            input.client_id = *project->client_id;
            input.project_id = *proposal.project_id;
            input.description = blank ? std::string(fallback_description) : *proposal.description;
            input.start_time = proposal.start;
            input.end_time = proposal.end;
            auto added = RERUD_TRY(add_manual_entry(input, now));
            return AcceptedProposal{std::move(added.entry), std::move(added.triggers), project->kg_engagement_id};
        }
        case ProposalKind::meeting: {
            if (!proposal.project_id) return unexpected(StoreError(ValidationError::missing_field("Project")));
            if (!proposal.entry_id) return unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
            const auto entry = RERUD_TRY(get_entry(*proposal.entry_id));
            if (!entry) return unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
            if (entry->is_invoiced()) return unexpected(StoreError::invoiced_locked());
            auto assigned = RERUD_TRY(assign_entry(*proposal.entry_id, *proposal.project_id, std::nullopt, true, now));
            return AcceptedProposal{std::move(assigned.entry), std::move(assigned.triggers),
                                    std::move(assigned.engagement_id)};
        }
        case ProposalKind::aiSession:
            break;
    }
    if (!proposal.entry_id) return unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
    // The session's links follow its project's engagement, read before the booking so that a
    // failed read leaves the session as it was.
    std::optional<std::string> engagement_id;
    if (const auto session = RERUD_TRY(get_entry(*proposal.entry_id)); session && session->project_id) {
        if (const auto project = RERUD_TRY(get_project(*session->project_id))) engagement_id = project->kg_engagement_id;
    }
    auto booked = RERUD_TRY(book_ai_session(*proposal.entry_id, proposal.end, now));
    return AcceptedProposal{std::move(booked.entry), std::move(booked.changes), std::move(engagement_id)};
}

StoreResult<BookedAiSession> Store::book_ai_session(std::string_view entry_id, UtcDateTime end, UtcDateTime now) const {
    const auto cal = calendar();
    return run_write<BookedAiSession>(
        *this, "accept_day_proposals", WriteScope::SuiteBound, writes::entry_tables(),
        [&](sql::Connection& conn) -> StoreResult<BookedAiSession> {
            auto found = RERUD_TRY(rows::select_entry(conn, entry_id));
            if (!found) return unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
            TimeEntry entry = std::move(*found);
            if (entry.is_invoiced()) return unexpected(StoreError::invoiced_locked());
            BookedAiSession out;
            out.entry_id = entry.id;
            if (entry.start_time && entry.end_time && *entry.start_time < end && end < *entry.end_time) {
                entry.end_time = truncate_to_millis(end);
                entry.unread.erase("end_time");
                auto finished = RERUD_TRY(db::finish_entry_tx(conn, entry, cal, now));
                entry = std::move(finished.entry);
                out.changes = std::move(finished.triggers);
            }
            RERUD_TRY(lift(db::execute_with_params(conn, "DELETE FROM open_ai_review WHERE entry_id = ?1",
                                                   {sql::Value(out.entry_id)})));
            out.entry = std::move(entry);
            return out;
        });
}

StoreResult<bool> Store::set_proposal_dismissed(std::string_view day, std::string_view key, bool dismissed,
                                                UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    return run_write<bool>(*this, "set_proposal_dismissed", WriteScope::AppLocal, TableSet{},
                           [&](sql::Connection& conn) -> StoreResult<bool> {
                               std::int64_t n = 0;
                               if (dismissed) {
                                   n = RERUD_TRY(lift(db::execute_with_params(
                                       conn,
                                       "INSERT OR IGNORE INTO dismissed_proposal (day, key, dismissed_at) VALUES "
                                       "(?1, ?2, ?3)",
                                       {sql::Value(day), sql::Value(key), app::ts(at)})));
                               } else {
                                   n = RERUD_TRY(lift(db::execute_with_params(
                                       conn, "DELETE FROM dismissed_proposal WHERE day = ?1 AND key = ?2",
                                       {sql::Value(day), sql::Value(key)})));
                               }
                               return n > 0;
                           });
}

StoreResult<std::vector<std::string>> Store::dismissed_proposal_keys(std::string_view day) const {
    auto held = lock();
    auto stmt = RERUD_TRY(lift(held->prepare_cached("SELECT key FROM dismissed_proposal WHERE day = ?1")));
    RERUD_TRY(lift(stmt.bind(1, sql::Value(day))));
    std::vector<std::string> keys;
    for (;;) {
        const bool more = RERUD_TRY(lift(stmt.step()));
        if (!more) break;
        auto key = RERUD_TRY(lift(stmt.row().optional_text(0)));
        if (key) keys.push_back(std::move(*key));
    }
    return keys;
}

StoreResult<void> Store::remember_ai_review(std::string_view entry_id, std::int64_t active_minutes,
                                            std::int64_t wallclock_minutes, std::optional<UtcDateTime> active_end,
                                            UtcDateTime now) const {
    const UtcDateTime at = truncate_to_millis(now);
    auto done = run_write<NoValue>(
        *this, "remember_ai_review", WriteScope::AppLocal, TableSet{}, [&](sql::Connection& conn) -> StoreResult<NoValue> {
            if (!RERUD_TRY(rows::select_entry(conn, entry_id))) {
                return unexpected(StoreError::time_entry(TimeEntryError::Kind::NotFound));
            }
            RERUD_TRY(lift(db::execute_with_params(
                conn,
                "INSERT OR REPLACE INTO open_ai_review (entry_id, active_end, active_minutes, wallclock_minutes, "
                "created_at)\n"
                "                 VALUES (?1, ?2, ?3, ?4, ?5)",
                {sql::Value(entry_id),
                 active_end ? app::ts(truncate_to_millis(*active_end)) : sql::Value(),
                 sql::Value(active_minutes), sql::Value(wallclock_minutes), app::ts(at)})));
            return NoValue{};
        });
    if (!done) return unexpected(std::move(done).error());
    return {};
}

StoreResult<bool> Store::close_ai_review(std::string_view entry_id) const {
    return run_write<bool>(*this, "close_ai_review", WriteScope::AppLocal, TableSet{},
                           [&](sql::Connection& conn) -> StoreResult<bool> {
                               const auto n = RERUD_TRY(lift(db::execute_with_params(
                                   conn, "DELETE FROM open_ai_review WHERE entry_id = ?1", {sql::Value(entry_id)})));
                               return n > 0;
                           });
}

StoreResult<std::vector<OpenAiReviewWithEntry>> Store::open_ai_reviews_for_day(UtcDateTime day_start,
                                                                              UtcDateTime day_end) const {
    static const std::string entry_text =
        rows::with_columns("SELECT {} FROM time_entry WHERE id = ?1 AND " + instants::of("start_time") + " >= ?2 AND " +
                               instants::of("start_time") + " < ?3",
                           rows::kEntryColumns);
    auto held = lock();
    std::vector<OpenAiReview> reviews;
    {
        auto stmt = RERUD_TRY(lift(held->prepare_cached(
            "SELECT entry_id, active_end, active_minutes, wallclock_minutes FROM open_ai_review")));
        for (;;) {
            const bool more = RERUD_TRY(lift(stmt.step()));
            if (!more) break;
            const sql::Row row = stmt.row();
            OpenAiReview r;
            r.entry_id = RERUD_TRY(lift(row.text(0)));
            r.active_end = RERUD_TRY(lift(rows::parse_timestamp(row, 1)));
            r.active_minutes = RERUD_TRY(lift(row.int64(2)));
            r.wallclock_minutes = RERUD_TRY(lift(row.int64(3)));
            reviews.push_back(std::move(r));
        }
    }
    std::vector<OpenAiReviewWithEntry> out;
    for (OpenAiReview& r : reviews) {
        auto stmt = RERUD_TRY(lift(held->prepare_cached(entry_text)));
        RERUD_TRY(lift(stmt.bind_all(std::vector<sql::Value>{sql::Value(r.entry_id), app::ts(day_start),
                                                             app::ts(day_end)})));
        const bool found = RERUD_TRY(lift(stmt.step()));
        if (!found) continue;
        auto entry = RERUD_TRY(lift(rows::entry_from_row(stmt.row())));
        out.push_back(OpenAiReviewWithEntry{std::move(r), std::move(entry)});
    }
    return out;
}

}  // namespace rure::storage
