// The app's six graph actions as the suite publishes them: ids, titles, parameter schemas and
// dispatch records, and the action registry rows written at every activation.
#pragma once

#include <rure/rerud/namespaces.hpp>

#include <array>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <rerud/graph/records.hpp>
#include <rerud/graph/time.hpp>

namespace rure::rerud::sync::actions_registry {

// Everything published about one action.
struct ActionSpec {
    std::string_view id;
    std::string_view title;     // the registry title (English)
    std::string_view schema;    // the parameter schema, a JSON Schema text
    std::string_view dispatch;  // the base dispatch record with "kind" and "name"
    std::string_view title_de;
    std::string_view title_en;
    // Parameters the app fills in, where missing or blank, when it runs the action itself.
    std::optional<std::pair<std::string_view, std::string_view>> palette_param;
    std::optional<std::string_view> project_param;  // the parameter carrying the project's name
    bool safe = false;
};

// quickTrack, startTimer, stopTimer, addTimeEntry, createProject, editTimeEntry.
extern const std::array<ActionSpec, 6> kActionSpecs;

// The spec of an action id (whole, case-sensitive), or none.
const ActionSpec* find_spec(std::string_view action_id);

// The dispatch record of a spec completed with its titles, safe flag, project parameter,
// palette parameters and "confirmsInApp": compact, keys sorted, "/" escaped.
std::string complete_dispatch(const ActionSpec& spec);

// The six registry rows in table order, all with the given registration time.
std::vector<::rerud::graph::RegisteredAction> registry_entries(::rerud::graph::GraphTime registered_at);

}  // namespace rure::rerud::sync::actions_registry
