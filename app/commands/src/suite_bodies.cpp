// The palette's reach into the suite: search, the other apps' actions and their invocation,
// ask links and the contacts app's presence refresh, with the suite libraries' values turned
// into the web UI's records.
#include "rure/app/commands/suite_bodies.hpp"

#include <atomic>

#include <rerud/graph/contact_presence.hpp>
#include <rure/app/commands/shell.hpp>
#include <rure/app/state/app_state.hpp>

#include "suite_bodies_records.hpp"

namespace rure::app::commands::suite {

namespace {

namespace palette = ::rerud::mcp::suite_palette;
using ::rerud::graph::SuiteApp;

constexpr std::string_view kSuiteUnavailableKey = "main.palette.suite.unavailable";

std::atomic<std::int64_t> suite_outcome_wait_ns{
    std::chrono::duration_cast<std::chrono::nanoseconds>(::rerud::mcp::action_dispatcher::kOutcomeWait).count()};

// Whether the action's row was queued: the other app runs it whatever this app does next.
bool reached_the_queue(palette::SuiteActionOutcome outcome) noexcept {
    using Outcome = palette::SuiteActionOutcome;
    return outcome == Outcome::queued || outcome == Outcome::done || outcome == Outcome::failed ||
           outcome == Outcome::timerRunning;
}

ipc::SuiteActionRef suite_action_ref(const ::rerud::graph::SuiteActionRef& ref) {
    return ipc::SuiteActionRef{ref.actionId, ref.title, ref.titleDe, ref.titleEn, ipc::JsonValue::of(ref.params)};
}

}  // namespace

std::optional<storage::Store::SuiteRead> graph_read(const state::AppState& state) {
    return state.services().store.begin_suite_read(state.suite_container());
}

void set_outcome_wait(std::chrono::nanoseconds wait) { suite_outcome_wait_ns.store(wait.count()); }
std::chrono::nanoseconds outcome_wait() { return std::chrono::nanoseconds(suite_outcome_wait_ns.load()); }

ipc::SuiteApp ipc_suite_app(SuiteApp app) noexcept {
    switch (app) {
    case SuiteApp::riri: return ipc::SuiteApp::riri;
    case SuiteApp::rure: return ipc::SuiteApp::rure;
    case SuiteApp::zuruz: return ipc::SuiteApp::zuruz;
    case SuiteApp::core: return ipc::SuiteApp::core;
    case SuiteApp::zar: return ipc::SuiteApp::zar;
    }
    return ipc::SuiteApp::core;
}

ipc::SuiteSearchHit ipc_search_hit(const ::rerud::graph::SuiteSearchHit& hit) {
    ipc::SuiteSearchHit out;
    out.kind = hit.kind;
    out.app = ipc_suite_app(hit.app);
    out.urn = hit.urn;
    out.title = hit.title;
    out.facts = ipc::JsonValue::of(::rerud::graph::to_json(hit.facts));
    out.deep_link = hit.deepLink;
    for (const auto& ref : hit.actions) out.actions.push_back(suite_action_ref(ref));
    return out;
}

ipc::SuiteCommand ipc_suite_command(const palette::SuiteCommand& command) {
    return ipc::SuiteCommand{command.id,      command.actionId,   ipc_suite_app(command.app),
                             command.title,   command.client,     command.paramsJson,
                             command.asks,    command.running,    command.startsInBackground};
}

ipc::SuiteActionResult ipc_action_result(const palette::SuiteActionResult& result) {
    const auto outcome = core::record::from_name<ipc::SuiteActionOutcome>(palette::outcome_name(result.outcome));
    return ipc::SuiteActionResult{outcome.value_or(ipc::SuiteActionOutcome::failed), ipc_suite_app(result.app),
                                  result.line};
}

BodyResult<std::vector<ipc::SuiteSearchHit>> suite_search(const state::AppState& state, std::string_view query) {
    const auto graph = graph_read(state);
    if (!graph) return std::vector<ipc::SuiteSearchHit>();
    auto hits = palette::search(graph->container(), SuiteApp::rure, query);
    if (graph->stopped()) return std::vector<ipc::SuiteSearchHit>();
    if (!hits) return body_error(std::move(hits).error());
    std::vector<ipc::SuiteSearchHit> out;
    out.reserve(hits->size());
    for (const auto& hit : *hits) out.push_back(ipc_search_hit(hit));
    return out;
}

BodyResult<std::vector<ipc::SuiteCommand>> suite_commands(const state::AppState& state) {
    const auto graph = graph_read(state);
    if (!graph) return std::vector<ipc::SuiteCommand>();
    auto rows = palette::commands(graph->container(), SuiteApp::rure, state.ui_language());
    if (graph->stopped()) return std::vector<ipc::SuiteCommand>();
    if (!rows) return body_error(std::move(rows).error());
    std::vector<ipc::SuiteCommand> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) out.push_back(ipc_suite_command(row));
    return out;
}

BodyResult<ipc::SuiteActionResult> invoke_suite_action(const state::AppState& state, std::string_view action_id,
                                                       std::string_view params_json) {
    const std::string unavailable = state.text(kSuiteUnavailableKey);
    const auto graph = graph_read(state);
    auto result = palette::invoke(graph ? std::optional(graph->container()) : std::nullopt, SuiteApp::rure, action_id,
                                  params_json, unavailable, outcome_wait());
    // Stopped by the quit, the wait for the outcome ends at once: an action already queued is
    // answered as queued (the other app still runs it), anything else as without a suite.
    if (graph && graph->stopped() && !(result && reached_the_queue(result->outcome))) return body_error(unavailable);
    if (!result) return body_error(std::move(result).error());
    return ipc_action_result(*result);
}

BodyResult<void> open_suite_ask_link(const state::AppState& state, std::string_view row_id) {
    const auto graph = graph_read(state);
    if (!graph) return body_error(state.text(kSuiteUnavailableKey));
    auto link = palette::ask_link(graph->container(), SuiteApp::rure, row_id);
    if (graph->stopped()) return body_error(state.text(kSuiteUnavailableKey));
    if (!link) return body_error(std::move(link).error());
    if (!*link) return body_error(state.text(kSuiteUnavailableKey));
    // The link leads into the app that registered it (its own scheme, nothing else).
    return open_suite_app_link(**link);
}

BodyResult<bool> refresh_suite_contacts(const state::AppState& state) {
    const auto graph = graph_read(state);
    if (!graph) return false;
    auto queued = ::rerud::graph::contact_presence::request_refresh(graph->container());
    if (!queued) return graph->stopped() ? BodyResult<bool>(false) : body_error(queued.error().to_string());
    return *queued;
}

}  // namespace rure::app::commands::suite
