// The proposal for an untracked span the user picked (mostly a gap of the day timeline): a
// description from what the activity capture saw in the span and, when the app has learned
// which project the span's dominant application belongs to, that project and its client.
// Nothing is written; the user saves the proposal as a manual entry.
#pragma once

#include <string_view>

#include <rure/app/ipc/views/results.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/nudge.hpp>
#include <rure/core/calc/text_lookup.hpp>
#include <rure/storage/store.hpp>

namespace rure::app::services {

// At most this many application names make up a description, joined by kBackfillNameJoiner.
inline constexpr std::size_t kBackfillAppNames = 3;
inline constexpr std::string_view kBackfillNameJoiner = " \u00B7 ";
// A project is proposed for the span's dominant application when it was learned for it at
// least twice and makes up at least this share of the application's observations. Lower than
// the nudge's share: the user reviews the proposal before anything is saved.
inline constexpr double kBackfillMinShare = 0.3;

struct BackfillInputs {
    core::time::UtcDateTime start;  // the two ends of the span, in either order
    core::time::UtcDateTime end;
    bool learn_app_projects = false;              // the nudge setting "learnAppProjects"
    core::calc::LearnedCounts app_project_counts;  // copied from the runtime state
};

// The proposal for the span; only the read of the activity samples can fail it. `texts` gives
// the description when nothing was sampled ("timeline.backfill.suggestion").
storage::StoreResult<ipc::BackfillProposal> backfill_proposal(const storage::Store& store,
                                                              const core::calc::calendar::LocalCalendar& calendar,
                                                              const BackfillInputs& inputs,
                                                              const core::calc::TextLookup& texts);

}  // namespace rure::app::services
