// Typed sentences in the palette: which AI command-line tool reads them, whether one can now,
// and the sentence's candidates, with times in the zone of the app's calendar.
#include "rure/app/commands/suite_bodies.hpp"

#include <memory>
#include <stop_token>

#include <rerud/ai/cancel.hpp>
#include <rerud/ai/chat.hpp>
#include <rerud/ai/cli.hpp>
#include <rure/app/orchestrator/nudge.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/calendar.hpp>

#include "suite_bodies_records.hpp"

namespace rure::app::commands::suite {

namespace {

namespace intent = ::rerud::mcp::suite_intent;

ipc::IntentFact ipc_intent_fact(const intent::IntentFact& fact) {
    ipc::IntentFact out{fact.id, fact.label, fact.value, fact.assumed, std::nullopt};
    if (fact.choice) {
        ipc::IntentChoice choice;
        for (const auto& option : fact.choice->options) choice.options.push_back({option.value, option.label});
        choice.value = fact.choice->value;
        choice.note = fact.choice->note;
        out.choice = std::move(choice);
    }
    return out;
}

// The user's calendar as the sentence library reads it: the zone's name and its offsets.
::rerud::mcp::suite_time::SuiteZone intent_suite_zone(const core::calc::calendar::LocalCalendar& calendar) {
    return {calendar.zone_name(), [calendar](std::int64_t utc_seconds) -> std::int64_t {
                const auto instant = core::time::UtcDateTime::from_unix(utc_seconds);
                return instant ? calendar.offset_at(*instant) : 0;
            }};
}

std::unique_ptr<::rerud::ai::ChatBackend> intent_chat_backend(IntentTool tool) {
    if (tool == IntentTool::codex) return std::make_unique<::rerud::ai::CodexCliBackend>();
    return std::make_unique<::rerud::ai::ClaudeCliBackend>();
}

}  // namespace

ipc::ResolvedIntent ipc_resolved_intent(const intent::ResolvedIntent& resolved) {
    ipc::ResolvedIntent out;
    out.id = resolved.id;
    out.app = ipc_suite_app(resolved.app);
    out.action_id = resolved.actionId;
    out.title = resolved.title;
    for (const auto& fact : resolved.facts) out.facts.push_back(ipc_intent_fact(fact));
    out.params = ipc::JsonValue::of(resolved.params);
    out.adjust_in_app = resolved.adjustInApp;
    return out;
}

std::optional<IntentTool> intent_backend_available(const state::AppState& state) {
    if (state.demo()) return std::nullopt;
    const auto tracking = state.runtime().agent_tracking_enabled;
    if (tracking.claude && ::rerud::ai::cli::find_executable("claude")) return IntentTool::claude;
    if (tracking.codex && ::rerud::ai::cli::find_executable("codex")) return IntentTool::codex;
    return std::nullopt;
}

ipc::IntentAvailability suite_intent_availability(const state::AppState& state) {
    ipc::IntentAvailability out;
    if (const auto tool = intent_backend_available(state)) {
        out.state = ipc::IntentState::cloud;
        out.host = *tool == IntentTool::claude ? kClaudeApiHost : kCodexApiHost;
        return out;
    }
    out.state = ipc::IntentState::needsModel;
    out.settings = state.text("main.page.einstellungen") + " \u203a " + state.text("settings.pane.agents");
    return out;
}

BodyResult<std::vector<ipc::ResolvedIntent>> resolve_sentence(const state::AppState& state, std::string_view sentence) {
    const auto tool = intent_backend_available(state);
    if (!tool) return body_error(state.text("main.palette.intent.noModel"));
    const auto graph = graph_read(state);
    if (!graph) return body_error(state.text("main.palette.suite.unavailable"));
    const std::string language = state.ui_language();
    const std::string failed = state.text("main.palette.intent.failed");
    const auto zone = intent_suite_zone(snapshot::user_calendar(state));
    const auto backend = intent_chat_backend(*tool);
    // The tool may answer long after the quit stopped the read: it is ended then, and the
    // sentence is answered as without a suite.
    const auto cancel = ::rerud::ai::CancelToken::make();
    const std::stop_callback cancel_at_stop(graph->stop(), [cancel] { cancel.cancel(); });

    auto resolved = intent::resolve_sentence(graph->container(), sentence, ::rerud::graph::SuiteApp::rure, language,
                                             state.now().unix_seconds(), zone, *backend, cancel);
    if (graph->stopped()) return body_error(state.text("main.palette.suite.unavailable"));
    if (!resolved) {
        // The tool's own error is in the log; the web UI gets the app's text.
        if (resolved.error().kind == intent::SentenceError::Kind::Tool) return body_error(failed);
        return body_error(std::move(resolved.error().text));
    }
    std::vector<ipc::ResolvedIntent> out;
    out.reserve(resolved->size());
    for (const auto& candidate : *resolved) out.push_back(ipc_resolved_intent(candidate));
    return out;
}

}  // namespace rure::app::commands::suite
