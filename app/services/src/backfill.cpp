#include "rure/app/services/backfill.hpp"

#include <rure/app/services/period_range.hpp>
#include <rure/core/calc/day_timeline.hpp>

namespace rure::app::services {

namespace {

namespace tl = core::calc::day_timeline;

std::string backfill_description(const tl::TimeSpan& span, core::time::UtcDateTime day_start,
                                 const tl::ActivityByMinute& activity, const core::calc::TextLookup& texts) {
    const std::vector<std::string> titles = tl::top_apps(span, day_start, activity.titles, 1);
    if (!titles.empty()) return titles.front();
    const std::vector<std::string> names = tl::top_apps(span, day_start, activity.app_names, kBackfillAppNames);
    if (!names.empty()) {
        std::string joined;
        for (const std::string& name : names) {
            if (!joined.empty()) joined += kBackfillNameJoiner;
            joined += name;
        }
        return joined;
    }
    return core::calc::lookup_text(texts, "timeline.backfill.suggestion");
}

// The learned project of the span's dominant application, when it and its client are active.
void suggest_backfill_project(const storage::Store& store, const tl::TimeSpan& span, core::time::UtcDateTime day_start,
                              const tl::ActivityByMinute& activity, const BackfillInputs& inputs,
                              ipc::BackfillProposal& proposal) {
    if (!inputs.learn_app_projects) return;
    const std::optional<std::string> app = tl::dominant_app(span, day_start, activity.app_keys);
    if (!app) return;
    const std::optional<std::string> project_id = core::calc::suggest_project_for_app(
        inputs.app_project_counts, *app, core::calc::kSuggestMinCount, kBackfillMinShare);
    if (!project_id) return;
    const auto project = store.get_project(*project_id);
    if (!project || !*project || !(*project)->is_active || !(*project)->client_id) return;
    const auto client = store.get_client(*(*project)->client_id);
    if (!client || !*client || !(*client)->is_active) return;
    proposal.suggested_client_id = (*client)->id;
    proposal.suggested_project_id = (*project)->id;
}

}  // namespace

storage::StoreResult<ipc::BackfillProposal> backfill_proposal(const storage::Store& store,
                                                              const core::calc::calendar::LocalCalendar& calendar,
                                                              const BackfillInputs& inputs,
                                                              const core::calc::TextLookup& texts) {
    const core::time::UtcDateTime lo = std::min(inputs.start, inputs.end);
    const core::time::UtcDateTime hi = std::max(inputs.start, inputs.end);
    const ipc::DateRange day = local_day_span(calendar, lo, lo);
    const core::time::UtcDateTime day_start = *day.start;
    const std::vector<core::ActivitySample> samples =
        RERUD_TRY(store.list_activity_between(day_start, std::max(hi, *day.end)));
    const tl::ActivityByMinute activity = tl::activity_segments(samples, day_start);
    const tl::TimeSpan span{lo, hi};

    ipc::BackfillProposal proposal;
    proposal.start = lo;
    proposal.end = hi;
    proposal.description = backfill_description(span, day_start, activity, texts);
    suggest_backfill_project(store, span, day_start, activity, inputs, proposal);
    return proposal;
}

}  // namespace rure::app::services
