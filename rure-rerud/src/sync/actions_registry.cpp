#include <rure/rerud/sync/actions_registry.hpp>

#include <nlohmann/json.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_definitions.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rure/rerud/sync/service.hpp>

namespace rure::rerud::sync {

namespace graph = ::rerud::graph;

namespace actions_registry {

namespace {

constexpr std::string_view kQuickTrackSchema =
    R"json({"type":"object","description":"START a time-tracking timer (Zeiterfassung) immediately on a project BY NAME — no projectId/UUID needed. Resolves projectName case-insensitively (incl. short forms / partial names) against the active project list. Use for 'starte rure timer auf <name>', 'tracke <name>', 'starte zeiterfassung für <name>'. NOT a countdown, alarm or pomodoro. On unknown/ambiguous name returns an error listing candidates. If a timer is already running and mode is omitted, returns an error asking you to retry with mode=\"replace\" or mode=\"parallel\".","properties":{"projectName":{"type":"string","description":"Project name or an unambiguous part of it, e.g. 'adn'. Case-insensitive."},"description":{"type":"string","description":"What you are working on (optional)."},"mode":{"type":"string","enum":["replace","parallel"],"description":"How to handle an already-running timer. \"replace\": stop the running timer and start the new one. \"parallel\": start the new timer alongside the running one without stopping it. Omit to be warned if a timer is already running."},"projectId":{"type":"string","description":"Optional exact project id (from list_projects). When given it selects the project and projectName is only its display name; use it to tell same-named projects apart."}},"required":["projectName"]})json";

constexpr std::string_view kStartTimerSchema =
    R"json({"type":"object","description":"Start tracking work TIME on a project (time-tracking / Zeiterfassung) — records billable work time against a projectId. This is NOT a countdown, alarm or pomodoro. If you only have the project name, prefer rure.quickTrack.","properties":{"projectId":{"type":"string","description":"UUID of the project (from list_projects)."},"description":{"type":"string","description":"What you are working on."}},"required":["projectId","description"]})json";

// Stopping needs an explicit target: one entry, or "all": true for every running timer.
constexpr std::string_view kStopTimerSchema =
    R"json({"type":"object","description":"Stop a running time-tracking timer (Zeiterfassung): pass entryId to stop that entry, or all=true to stop every running timer. Without either nothing is stopped. NOT a countdown/alarm.","properties":{"entryId":{"type":"string","description":"Entry to stop."},"all":{"type":"boolean","description":"true stops every running timer; used when no entryId is given."}}})json";

constexpr std::string_view kAddTimeEntrySchema =
    R"json({"type":"object","description":"Add a COMPLETED time-tracking entry (Zeiterfassung) with explicit start and end time on a project. For logging past work — not a live timer or countdown.","properties":{"projectId":{"type":"string"},"description":{"type":"string"},"start":{"type":"string","format":"date-time"},"end":{"type":"string","format":"date-time"},"notes":{"type":"string"},"billable":{"type":"boolean"}},"required":["projectId","description","start","end"]})json";

constexpr std::string_view kCreateProjectSchema =
    R"json({"type":"object","description":"Create a NEW time-tracking project under an EXISTING client (resolved by exact client name, case-insensitive). Use when a project is missing from list_projects. Does not create clients.","properties":{"name":{"type":"string","description":"Project name."},"clientName":{"type":"string","description":"Exact name of an existing client, e.g. 'Eigene Produkte'. Case-insensitive."},"description":{"type":"string","description":"Optional project description."},"hourlyRate":{"type":"number","description":"Optional project rate; omit to inherit the client rate."}},"required":["name","clientName"]})json";

constexpr std::string_view kEditTimeEntrySchema =
    R"json({"type":"object","description":"Edit fields (description, times, project, notes, billable) of an existing time-tracking entry (Zeiterfassung).","properties":{"entryId":{"type":"string"},"description":{"type":"string"},"start":{"type":"string","format":"date-time"},"end":{"type":"string","format":"date-time"},"projectId":{"type":"string"},"notes":{"type":"string"},"billable":{"type":"boolean"}},"required":["entryId"]})json";

}  // namespace

const std::array<ActionSpec, 6> kActionSpecs = {{
    {"rure.quickTrack", "Start timer NOW (by project name)", kQuickTrackSchema,
     R"json({"kind":"appintent","name":"StartTimerIntent"})json", "Timer starten", "Start timer",
     std::pair<std::string_view, std::string_view>("mode", "ask"), "projectName", true},
    {"rure.startTimer", "Start timer", kStartTimerSchema, R"json({"kind":"appintent","name":"StartTimerIntent"})json",
     "Timer für Projekt starten", "Start timer for project", std::nullopt, std::nullopt, false},
    {"rure.stopTimer", "Stop timer", kStopTimerSchema, R"json({"kind":"appintent","name":"StopTimerIntent"})json",
     "Timer stoppen", "Stop timer", std::nullopt, std::nullopt, true},
    {"rure.addTimeEntry", "Add time entry", kAddTimeEntrySchema,
     R"json({"kind":"appintent","name":"AddTimeEntryIntent"})json", "Zeit nachtragen", "Add time entry", std::nullopt,
     std::nullopt, true},
    {"rure.createProject", "Create project", kCreateProjectSchema, R"json({"kind":"worker","name":"createProject"})json",
     "Projekt anlegen", "Create project", std::nullopt, std::nullopt, true},
    {"rure.editTimeEntry", "Edit time entry", kEditTimeEntrySchema,
     R"json({"kind":"appintent","name":"EditTimeEntryIntent"})json", "Zeiteintrag bearbeiten", "Edit time entry",
     std::nullopt, std::nullopt, false},
}};

const ActionSpec* find_spec(std::string_view action_id) {
    for (const ActionSpec& spec : kActionSpecs) {
        if (spec.id == action_id) return &spec;
    }
    return nullptr;
}

std::string complete_dispatch(const ActionSpec& spec) {
    namespace keys = graph::action_definitions;
    std::string dispatch = graph::set_display_hints(spec.dispatch, std::string(spec.title_de),
                                                    std::string(spec.title_en), spec.safe);
    std::optional<std::string> project_param;
    if (spec.project_param) project_param = std::string(*spec.project_param);
    dispatch = graph::set_palette_hints(dispatch, project_param, std::nullopt);
    std::optional<nlohmann::json> palette;
    if (spec.palette_param) {
        palette = nlohmann::json::object();
        (*palette)[std::string(spec.palette_param->first)] = std::string(spec.palette_param->second);
    }
    dispatch = graph::set_dispatch_key(dispatch, keys::kPaletteParams, palette);
    return graph::set_dispatch_key(dispatch, keys::kConfirmsInApp, nlohmann::json(true));
}

std::vector<graph::RegisteredAction> registry_entries(graph::GraphTime registered_at) {
    std::vector<graph::RegisteredAction> rows;
    rows.reserve(kActionSpecs.size());
    for (const ActionSpec& spec : kActionSpecs) {
        graph::RegisteredAction row;
        row.app = graph::SuiteApp::rure;
        row.actionId = std::string(spec.id);
        row.title = std::string(spec.title);
        row.paramSchemaJSON = std::string(spec.schema);
        row.dispatchJSON = complete_dispatch(spec);
        row.updatedAt = registered_at;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace actions_registry

void SuiteSync::register_actions(graph::CoreStore& core) {
    auto rows = actions_registry::registry_entries(graph::graph_now());
    if (auto registered = graph::core_store::register_actions(core, rows); !registered) {
        ::rerud::base::log::get("rure_rerud::sync::actions_registry")
            ->warn("Rerud: registering Rure actions failed: {}", registered.error().to_string());
    }
}

}  // namespace rure::rerud::sync
