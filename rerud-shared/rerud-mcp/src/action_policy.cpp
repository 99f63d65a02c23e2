#include "rerud/mcp/action_policy.hpp"

#include <fmt/format.h>

#include <rerud/graph/action_definitions.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/action_dispatcher.hpp>
#include <rerud/mcp/client.hpp>
#include <rerud/mcp/graph_service.hpp>

namespace rerud::mcp::graph_service {
namespace {

using nlohmann::json;
using rerud::graph::QueuedAction;
using rerud::graph::QueuedActionState;
using rerud::graph::RegisteredAction;

constexpr std::size_t kQuestionParams = 12;
constexpr std::size_t kQuestionValueChars = 200;
constexpr std::chrono::seconds kInAppConfirmWait{45};
constexpr std::string_view kUserOnlyNote = "only the user can start this in the rerud apps; invoke_action refuses it";

// The question's params, as deep as the request let them through: each one is shown.
std::optional<json> parse_any(std::string_view text) {
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// One question line of a parameter; keys and values lose control characters, and what is cut
// is marked so the user sees that more followed.
std::string question_line(const std::string& key, const json& value) {
    bool key_cut = false;
    bool value_cut = false;
    std::string shown_key = sanitize_param_value(key, kQuestionValueChars, &key_cut);
    const std::string raw = value.is_string() ? value.get<std::string>() : rerud::graph::to_sorted_json_string(value);
    std::string shown_value = sanitize_param_value(raw, kQuestionValueChars, &value_cut);
    if (key_cut) shown_key += "\xE2\x80\xA6";
    if (value_cut) shown_value += "\xE2\x80\xA6";
    return "\n" + shown_key + ": " + shown_value;
}

}  // namespace

std::string_view app_display_name(rerud::graph::SuiteApp app) noexcept {
    switch (app) {
        case rerud::graph::SuiteApp::riri: return "riri";
        case rerud::graph::SuiteApp::rure: return "Rure";
        case rerud::graph::SuiteApp::zuruz: return "zuruz";
        case rerud::graph::SuiteApp::core: return "rerud";
        case rerud::graph::SuiteApp::zar: return "Zar";
    }
    return "rerud";
}

bool dispatch_flag(std::string_view dispatch_json, std::string_view key) {
    const json object = rerud::graph::parse_json_object_or_empty(dispatch_json);
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

json action_entry(const RegisteredAction& action) {
    json entry{{"actionId", action.actionId}, {"app", std::string(rerud::graph::suite_app_name(action.app))},
               {"title", action.title}};
    if (auto schema = rerud::graph::parse_json_value(action.paramSchemaJSON)) {
        if (schema->is_object()) {
            if (const auto d = schema->find("description"); d != schema->end() && d->is_string()) entry["description"] = *d;
        }
        entry["paramSchema"] = std::move(*schema);
    }
    if (dispatch_flag(action.dispatchJSON, "userOnly")) {
        entry["mcpInvocable"] = false;
        entry["userOnly"] = kUserOnlyNote;
    }
    const auto hints = rerud::graph::read_display_hints(action.dispatchJSON);
    if (hints.safe) entry["safe"] = true;
    json titles = json::object();
    if (hints.titleDe) titles["de"] = *hints.titleDe;
    if (hints.titleEn) titles["en"] = *hints.titleEn;
    if (!titles.empty()) entry["titles"] = std::move(titles);
    return entry;
}

rerud::graph::Result<std::string> list_actions(const std::filesystem::path& container, std::optional<std::string_view> app) {
    std::optional<rerud::graph::SuiteApp> filter;
    if (app) filter = rerud::graph::parse_suite_app(*app);
    auto reader = rerud::graph::GraphReader::open_core(container);
    const auto actions = RERUD_TRY(rerud::graph::core_store::registered_actions(reader, filter));
    json entries = json::array();
    for (const auto& action : actions) entries.push_back(action_entry(action));
    return pretty(entries);
}

rerud::graph::Result<ResolvedAction> resolve_action(const std::filesystem::path& container, std::string_view action_id,
                                                    std::string_view params_json) {
    auto reader = rerud::graph::GraphReader::open_core(container);
    auto actions = RERUD_TRY(rerud::graph::core_store::registered_actions(reader, std::nullopt));
    for (auto& action : actions) {
        if (action.actionId != action_id) continue;
        if (dispatch_flag(action.dispatchJSON, "userOnly")) {
            return ResolvedAction(error_json(fmt::format(
                "{} can only be started by the user in the rerud apps (it records, dictates, notifies another person or "
                "opens a call); it is not invocable through MCP. Nothing was started. Tell the user they can start it "
                "themselves, e.g. from the app or its Ctrl/Cmd+K palette.",
                action_id)));
        }
        if (auto missing = action_dispatcher::missing_required_param(params_json, action.paramSchemaJSON)) {
            return ResolvedAction(error_json(fmt::format("missing required param '{}' for {}", *missing, action_id)));
        }
        return ResolvedAction(std::move(action));
    }
    return ResolvedAction(error_json(fmt::format("unknown action: {} (not in registry)", action_id)));
}

// Characters that would let a value pass for something else in the question: control characters
// (the line feed among them) and line and paragraph separators break the line, and format
// characters (direction overrides, invisible joiners) change how the text reads without showing
// themselves.
namespace {
bool breaks_line(char32_t cp) { return rerud::graph::text::is_control(cp) || cp == U'\u2028' || cp == U'\u2029'; }
bool hides_in_question(char32_t cp) { return breaks_line(cp) || rerud::graph::text::is_format_char(cp); }

std::string without(std::string_view text, bool (*drop)(char32_t), std::size_t limit, bool* cut) {
    std::string kept;
    std::size_t count = 0;
    if (cut != nullptr) *cut = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t at = i;
        const char32_t cp = rerud::graph::text::next_code_point(text, i);
        if (drop(cp)) continue;
        if (count == limit) {
            if (cut != nullptr) *cut = true;
            break;
        }
        kept.append(text, at, i - at);
        ++count;
    }
    return kept;
}
}  // namespace

std::string sanitize_param_value(std::string_view text, std::size_t limit, bool* cut) {
    return without(text, hides_in_question, limit, cut);
}

std::string one_line_param_value(std::string_view text) { return without(text, breaks_line, std::string::npos, nullptr); }

std::string confirmation_question(const RegisteredAction& action, std::string_view params_json) {
    const auto hints = rerud::graph::read_display_hints(action.dispatchJSON);
    std::string question = fmt::format("An AI assistant wants to run this {} action:\n{} ({})",
                                       app_display_name(action.app), hints.titleEn.value_or(action.title), action.actionId);
    if (const auto params = parse_any(params_json); params && params->is_object()) {
        std::size_t shown = 0;
        for (const auto& [key, value] : params->items()) {  // keys in ascending order
            if (shown == kQuestionParams) break;
            question += question_line(key, value);
            ++shown;
        }
        if (params->size() > kQuestionParams) {
            const std::size_t more = params->size() - kQuestionParams;
            question += fmt::format("\n\xE2\x80\xA6 and {} more {}", more, more == 1 ? "parameter" : "parameters");
        }
    }
    return question + "\nAllow it?";
}

std::string outcome_json(std::string_view id, const std::optional<QueuedAction>& row) {
    if (!row) return pretty(json{{"id", id}, {"note", "enqueued; target app not reachable"}, {"queued", true}});
    switch (row->state) {
        case QueuedActionState::Pending:
            return pretty(json{{"id", id},
                               {"note",
                                "target app did not take the request up within 8s; unless it does within 2 minutes of "
                                "enqueueing, it expires unrun"},
                               {"queued", true},
                               {"state", "pending"}});
        case QueuedActionState::Running:
            return pretty(json{{"id", id}, {"note", "target app did not finish within 8s"}, {"queued", true}, {"state", "running"}});
        case QueuedActionState::Done: {
            json result = json::object();
            if (row->resultJSON) {
                auto parsed = rerud::graph::parse_json_value(*row->resultJSON);
                result = parsed ? std::move(*parsed) : json(*row->resultJSON);
            }
            return pretty(json{{"id", id}, {"ok", true}, {"result", std::move(result)}});
        }
        case QueuedActionState::Failed:
            return pretty(json{{"error", row->errorText.value_or("action failed")}, {"id", id}, {"ok", false}});
    }
    return pretty(json{{"id", id}, {"note", "enqueued; target app not reachable"}, {"queued", true}});
}

namespace {

// Queues the request for the owning app, waits for it, and answers from the row read back.
rerud::graph::Result<std::string> dispatch_action(const std::filesystem::path& container, const RegisteredAction& action,
                                                  std::string_view params_json, bool confirm_in_app) {
    action_dispatcher::DispatchOptions options;
    options.confirmInApp = confirm_in_app;
    options.wait = confirm_in_app ? std::chrono::nanoseconds(kInAppConfirmWait) : std::chrono::nanoseconds(action_dispatcher::kOutcomeWait);
    const std::string id = RERUD_TRY(action_dispatcher::dispatch(container, action, params_json, options));
    auto reader = rerud::graph::GraphReader::open_core(container);
    const auto row = RERUD_TRY(rerud::graph::core_store::queued_action(reader, id));
    if (confirm_in_app && row && (row->state == QueuedActionState::Pending || row->state == QueuedActionState::Running)) {
        const auto app = app_display_name(action.app);
        return pretty(json{{"id", id},
                           {"note", fmt::format("{0} asks the user to confirm this action in its own window; it runs only "
                                                "if they allow it there within 2 minutes. Tell the user to confirm it in "
                                                "{0}; do not invoke it again.",
                                                app)},
                           {"queued", true},
                           {"state", "pending"}});
    }
    return outcome_json(id, row);
}

}  // namespace

rerud::graph::Result<std::string> invoke_registered_action(const server::ServerState& state, std::string_view action_id,
                                                           std::string_view params_json, server::ClientChannel& channel) {
    auto resolved = RERUD_TRY(resolve_action(state.container, action_id, params_json));
    if (auto* refusal = std::get_if<std::string>(&resolved)) return std::move(*refusal);
    const auto& action = std::get<RegisteredAction>(resolved);
    if (dispatch_flag(action.dispatchJSON, "readOnly")) return dispatch_action(state.container, action, params_json, false);
    if (state.client_elicitation) {
        switch (client::elicit_allow(channel, confirmation_question(action, params_json))) {
            case client::ElicitOutcome::Allowed: return dispatch_action(state.container, action, params_json, false);
            case client::ElicitOutcome::Declined:
                return error_json(fmt::format("The user declined {}; nothing was done. Do not retry it.", action_id));
            case client::ElicitOutcome::Unanswered: break;
        }
    }
    if (rerud::graph::read_confirms_in_app(action.dispatchJSON)) {
        return dispatch_action(state.container, action, params_json, true);
    }
    return error_json(fmt::format(
        "{0} changes data in {1}, so it needs the user's confirmation, but this AI client cannot ask them (no MCP "
        "elicitation) and {1} cannot ask in its own window. Nothing was done. Tell the user they can run it themselves "
        "in {1} or its Ctrl/Cmd+K palette.",
        action_id, app_display_name(action.app)));
}

}  // namespace rerud::mcp::graph_service
