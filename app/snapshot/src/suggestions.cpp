#include "rure/app/snapshot/suggestions.hpp"

#include <set>

#include <rure/app/snapshot/totals.hpp>
#include <rure/core/calc/nudge.hpp>

namespace rure::app::snapshot {

namespace calc = core::calc;

namespace {

// The catalog's spelling of a project id. Ids match ignoring case, so a recent id, the learned
// project or the running timer's project written in other letter case names the same project.
std::string catalog_project_id(const calc::CatalogIndex& catalog, const std::string& id) {
    const core::Project* p = catalog.project(id);
    return p != nullptr ? p->id : id;
}

}  // namespace

MenuSuggestions menu_suggestions(const SuggestionInputs& in) {
    std::optional<std::string> learned;
    if (in.learn_app_projects && in.foreground) {
        learned = calc::suggest_project_for_app(in.runtime.app_project_associations, in.foreground->platform_key,
                                                calc::kSuggestMinCount, calc::kSuggestMinShare);
    }
    if (learned) learned = catalog_project_id(in.catalog, *learned);
    std::optional<std::string> current;
    if (in.current_project_id) current = catalog_project_id(in.catalog, *in.current_project_id);
    // The recent ids in the catalog's spelling, each project once.
    std::vector<std::string> recent;
    std::set<std::string> listed;
    for (const std::string& id : in.runtime.recent_project_ids) {
        std::string own = catalog_project_id(in.catalog, id);
        if (listed.insert(calc::fold_id(own)).second) recent.push_back(std::move(own));
    }
    std::set<std::string> eligible;
    auto consider = [&](const std::string& id) {
        if (active_project_client(in.catalog, id)) eligible.insert(id);
    };
    for (const std::string& id : recent) consider(id);
    if (learned) consider(*learned);

    const calc::RecentSuggestions ranked =
        calc::recent_project_suggestions(learned, recent, eligible, current, calc::kRecentSuggestionLimit);

    MenuSuggestions out;
    if (ranked.primary) {
        if (const auto found = active_project_client(in.catalog, *ranked.primary)) {
            ipc::SuggestionReason reason;
            if (ranked.from_app && in.foreground) {
                reason.kind = ipc::SuggestionReasonKind::app;
                reason.app_name = in.foreground->display_name;
                reason.app_key = in.foreground->platform_key;
                reason.untracked_minutes = calc::minutes_since(in.working_since, in.any_running, in.now);
            }
            out.suggestion = ipc::MenuSuggestion{found->project_id, found->project_name, found->client_id,
                                                 found->client_name, found->client_color, std::move(reason)};
        }
    }
    for (const std::string& id : ranked.others) {
        if (const auto found = active_project_client(in.catalog, id)) {
            out.chips.push_back(ipc::SuggestionChip{found->project_id, found->project_name, found->client_id,
                                                    found->client_name, found->client_color});
        }
    }
    return out;
}

}  // namespace rure::app::snapshot
