// The project suggested for the next start and the quick-start chips: the project learned
// for the application in front (when learning is on), else the most recent eligible one;
// chips are the next eligible recent projects. Only active projects of active clients are
// offered, and never the project of the timer started last.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <rure/app/ipc/views/day.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/settings.hpp>
#include <rure/core/state.hpp>

namespace rure::app::snapshot {

struct SuggestionInputs {
    bool learn_app_projects = false;
    const core::settings::PersistedRuntime& runtime;
    const core::calc::CatalogIndex& catalog;
    std::optional<std::string> current_project_id;
    std::optional<ForegroundApp> foreground;
    std::optional<UtcDateTime> working_since;
    bool any_running = false;
    UtcDateTime now;
};

struct MenuSuggestions {
    std::optional<ipc::MenuSuggestion> suggestion;
    std::vector<ipc::SuggestionChip> chips;
};

MenuSuggestions menu_suggestions(const SuggestionInputs& in);

}  // namespace rure::app::snapshot
