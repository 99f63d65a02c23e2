// The entries of the time-entry and day review commands (lists, search, edits, manual
// entries, ignoring, the day timeline, saved filters; the day's proposals, accepting and
// dismissing them, meeting proposals), and what their bodies share.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/commands/conventions.hpp>
#include <rure/app/ipc/views/results.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/model.hpp>

namespace rure::app::state {
class AppState;
}

namespace rure::app::commands {
class Call;
}

namespace rure::app::commands::entries {

// ---- what the bodies share

// The rows of the entries, in their order, at `now`; a store failure is its UI text.
BodyResult<std::vector<ipc::EntryView>> views_or_error(const state::AppState& state,
                                                       const std::vector<core::TimeEntry>& entries,
                                                       core::time::UtcDateTime now);

// Re-points an entry's meeting links in the suite graph after it was given a project (the
// project's engagement, none: removed). Installed while suite sync runs; until then nothing is
// aligned. Its failures are suite sync's to log.
using MeetingAligner = std::function<void(const state::AppState& state, std::string_view entry_id,
                                          const std::optional<std::string>& engagement_id)>;
void set_meeting_aligner(MeetingAligner aligner);
// Calls the installed aligner, if any.
void align_meetings(const state::AppState& state, std::string_view entry_id,
                    const std::optional<std::string>& engagement_id);

// ---- time entries

void list_entries(Call& call);
void get_project_entries(Call& call);
void get_bucket_entries(Call& call);
void search_entries(Call& call);
void get_entry(Call& call);
void add_manual_entry(Call& call);
void update_entry(Call& call);
void assign_entry(Call& call);
void delete_entry(Call& call);
void set_entry_ignored(Call& call);
void list_ignored_entries(Call& call);
void get_day_timeline(Call& call);
void list_saved_filters(Call& call);
void save_filter(Call& call);
void delete_saved_filter(Call& call);

// ---- day review

void get_day_review(Call& call);
void accept_day_proposals(Call& call);
void set_day_proposal_dismissed(Call& call);
void get_meeting_proposals(Call& call);

}  // namespace rure::app::commands::entries
