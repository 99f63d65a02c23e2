// This app's own graph actions run from the palette: the four the palette offers, with their
// defaults, through the same executor that runs the actions other apps queue for this app.
#include "rure/app/commands/suite_bodies.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>
#include <rure/app/orchestrator/action_host.hpp>
#include <rure/app/orchestrator/palette_text.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/rerud/sync/actions_registry.hpp>
#include <rure/rerud/worker/execute.hpp>

namespace rure::app::commands::suite {

namespace {

using nlohmann::json;

// The actions the palette runs here; starting a timer and editing an entry are offered
// elsewhere in the app.
constexpr std::array<std::string_view, 4> kOwnPaletteActions = {
    "rure.stopTimer",
    "rure.quickTrack",
    "rure.addTimeEntry",
    "rure.createProject",
};

constexpr std::size_t kOwnActionIdShownChars = 80;

bool is_own_palette_action(std::string_view id) {
    for (const std::string_view own : kOwnPaletteActions) {
        if (own == id) return true;
    }
    return false;
}

// What the palette fills in where a parameter is missing or blank: the action's published
// palette parameter.
json own_palette_defaults(std::string_view id) {
    json defaults = json::object();
    const auto* spec = ::rure::rerud::sync::actions_registry::find_spec(id);
    if (spec != nullptr && spec->palette_param) {
        defaults[std::string(spec->palette_param->first)] = std::string(spec->palette_param->second);
    }
    return defaults;
}

std::optional<std::string> own_outcome_text(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

BodyResult<std::string> own_action_dispatch(const ::rure::rerud::worker::ActionHost& host, std::string_view action_id,
                                            std::string_view params_json, const TimerRunningMessage& message) {
    if (!is_own_palette_action(action_id) || params_json.size() > kMaxOwnParamsBytes) {
        return body_error("unknown action: " +
                          std::string(::rerud::graph::text::first_code_points(action_id, kOwnActionIdShownChars)));
    }
    auto params = ::rerud::graph::parse_json_object(params_json);
    if (!params) return body_error("params must be a JSON object");
    ::rerud::graph::merge_missing_params(*params, own_palette_defaults(action_id));
    auto outcome =
        ::rure::rerud::worker::execute_action(host, action_id, ::rerud::graph::to_sorted_json_string(*params));
    if (!outcome) return body_error(outcome.error().to_string());

    const json result = json::parse(*outcome, nullptr, false);
    if (!result.is_object()) return std::string();
    const auto asking = result.find("asking");
    if (asking != result.end() && *asking == json(true) &&
        own_outcome_text(result, "reason") == std::optional<std::string>("timerRunning")) {
        return message(own_outcome_text(result, "running"));
    }
    return own_outcome_text(result, "dialog").value_or(std::string());
}

BodyResult<std::string> run_suite_own_action(const std::shared_ptr<state::AppState>& state, std::string_view action_id,
                                             std::string_view params_json) {
    const orchestrator::AppActionHost host(state, orchestrator::app_action_host_hooks());
    const std::weak_ptr<state::AppState> weak = state;
    const TimerRunningMessage message = [weak](const std::optional<std::string>& label) -> std::string {
        const auto held = weak.lock();
        if (!held) return std::string();
        return orchestrator::palette::timer_running_text(*held, label);
    };
    return own_action_dispatch(host, action_id, params_json, message);
}

}  // namespace rure::app::commands::suite
