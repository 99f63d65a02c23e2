#include <rerud/mcp/suite_palette.hpp>

#include <rerud/base/log.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/json.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/graph/time.hpp>
#include <rerud/mcp/language.hpp>

namespace rerud::mcp::suite_palette {

namespace fs = std::filesystem;
using nlohmann::json;
using rerud::base::unexpected;
using rerud::graph::SuiteApp;

namespace {

json palette_null_or(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

SuiteActionResult palette_result(SuiteActionOutcome kind, SuiteApp app, std::optional<std::string> line = {}) {
    return SuiteActionResult{kind, app, std::move(line)};
}

std::optional<std::string> palette_string(const json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The app that running an action id through the palette reaches: the app of the id, unless that
// is the suite core or the requesting app itself.
std::optional<SuiteApp> runs_under(std::string_view action_id, SuiteApp requesting) {
    const auto app = app_of_action(action_id);
    if (!app || *app == SuiteApp::core || *app == requesting) return std::nullopt;
    return app;
}

}  // namespace

std::optional<SuiteApp> app_of_action(std::string_view action_id) {
    const std::size_t dot = action_id.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return rerud::graph::parse_suite_app(action_id.substr(0, dot));
}

nlohmann::ordered_json to_json(const SuiteCommand& command) {
    nlohmann::ordered_json out;
    out["id"] = command.id;
    out["actionId"] = command.actionId;
    out["app"] = std::string(rerud::graph::suite_app_name(command.app));
    out["title"] = command.title;
    out["client"] = palette_null_or(command.client);
    out["paramsJson"] = command.paramsJson;
    out["asks"] = command.asks;
    out["running"] = command.running;
    out["startsInBackground"] = command.startsInBackground;
    return out;
}

std::string_view outcome_name(SuiteActionOutcome outcome) noexcept {
    switch (outcome) {
    case SuiteActionOutcome::done: return "done";
    case SuiteActionOutcome::failed: return "failed";
    case SuiteActionOutcome::queued: return "queued";
    case SuiteActionOutcome::timerRunning: return "timerRunning";
    case SuiteActionOutcome::notInstalled: return "notInstalled";
    case SuiteActionOutcome::unknownAction: return "unknownAction";
    case SuiteActionOutcome::notOffered: return "notOffered";
    case SuiteActionOutcome::invalidParams: return "invalidParams";
    }
    return "";
}

nlohmann::ordered_json to_json(const SuiteActionResult& result) {
    nlohmann::ordered_json out;
    out["outcome"] = std::string(outcome_name(result.outcome));
    out["app"] = std::string(rerud::graph::suite_app_name(result.app));
    out["line"] = palette_null_or(result.line);
    return out;
}

TextResult<std::vector<SuiteCommand>> commands(const fs::path& container, SuiteApp requesting,
                                               std::string_view language) {
    auto reader = rerud::graph::GraphReader::open(container);
    auto rows = rerud::graph::palette_actions(reader, requesting);
    if (!rows) return unexpected(rows.error().to_string());
    std::vector<SuiteCommand> list;
    for (const auto& row : *rows) {
        // Another app wrote the row: a command whose id does not begin with that app's identifier
        // would be refused, or reported under another app, when run. An ask entry opens its link.
        if (!row.askLink && runs_under(row.actionId, requesting) != row.app) {
            rerud::base::log::get("rerud_mcp::suite_palette")
                ->debug("palette command {} of {} left out: its id does not name its app", row.actionId,
                        rerud::graph::suite_app_name(row.app));
            continue;
        }
        if (!rerud::graph::is_app_installed(container, row.app)) continue;
        SuiteCommand command;
        command.id = row.id;
        command.actionId = row.actionId;
        command.app = row.app;
        command.title = pick_title(language, row.title, row.titleDe, row.titleEn);
        if (row.project) command.client = row.project->orgName;
        command.paramsJson = rerud::graph::to_sorted_json_string(row.params.is_object() ? row.params : json::object(), 0);
        command.asks = row.askLink.has_value();
        command.running = rerud::graph::AppRegistry::is_running(container, row.app);
        command.startsInBackground = !command.asks && !command.running && row.app != SuiteApp::core &&
                                     rerud::graph::AppRegistry::read(container, row.app).has_value();
        list.push_back(std::move(command));
    }
    return list;
}

TextResult<std::vector<rerud::graph::SuiteSearchHit>> search(const fs::path& container, SuiteApp requesting,
                                                             std::string_view query) {
    if (rerud::graph::text::code_point_count(query) > kMaxQueryChars) return std::vector<rerud::graph::SuiteSearchHit>();
    auto reader = rerud::graph::GraphReader::open(container);
    auto hits = rerud::graph::text::trim_unicode(query).empty()
                    ? rerud::graph::suite_search::recent(reader, requesting, kRecentLimit)
                    : rerud::graph::suite_search::search(reader, query, requesting, kSearchLimit);
    if (!hits) return unexpected(hits.error().to_string());
    rerud::graph::suite_search::attach_contact_presence(container, *hits, rerud::graph::graph_now());
    return std::move(*hits);
}

TextResult<SuiteActionResult> invoke(const std::optional<fs::path>& container, SuiteApp requesting,
                                     std::string_view action_id, std::string_view params_json,
                                     std::string_view no_container_text, std::chrono::nanoseconds wait) {
    const auto app = runs_under(action_id, requesting);
    if (!app) return palette_result(SuiteActionOutcome::unknownAction, SuiteApp::core);
    if (params_json.size() > kMaxParamsBytes) {
        return palette_result(SuiteActionOutcome::invalidParams, *app, "params too large");
    }
    if (!container) return unexpected(std::string(no_container_text));
    auto result = action_dispatcher::invoke(*container, requesting, action_id, params_json, wait);
    if (!result) return unexpected(result.error().to_string());
    return outcome(*app, *result);
}

TextResult<std::optional<std::string>> ask_link(const fs::path& container, SuiteApp requesting,
                                                std::string_view row_id) {
    auto reader = rerud::graph::GraphReader::open(container);
    auto rows = rerud::graph::palette_actions(reader, requesting);
    if (!rows) return unexpected(rows.error().to_string());
    for (const auto& row : *rows) {
        if (row.id == row_id) return row.askLink;
    }
    return std::optional<std::string>();
}

SuiteActionResult outcome(SuiteApp app, const action_dispatcher::InvokeOutcome& result) {
    using Kind = action_dispatcher::InvokeOutcome::Kind;
    switch (result.kind) {
    case Kind::Done: {
        const json& value = result.result;
        const bool asking = value.is_object() && value.contains("asking") && value["asking"] == json(true);
        if (asking && palette_string(value, "reason") == std::optional<std::string>("timerRunning")) {
            return palette_result(SuiteActionOutcome::timerRunning, app, palette_string(value, "running"));
        }
        return palette_result(SuiteActionOutcome::done, app, palette_string(value, "dialog"));
    }
    case Kind::Failed: return palette_result(SuiteActionOutcome::failed, app, result.message);
    case Kind::Queued: return palette_result(SuiteActionOutcome::queued, app);
    case Kind::NotInstalled: return palette_result(SuiteActionOutcome::notInstalled, app);
    case Kind::UnknownAction: return palette_result(SuiteActionOutcome::unknownAction, app);
    case Kind::NotOffered: return palette_result(SuiteActionOutcome::notOffered, app);
    case Kind::InvalidParams: return palette_result(SuiteActionOutcome::invalidParams, app, result.message);
    }
    return palette_result(SuiteActionOutcome::queued, app);
}

}  // namespace rerud::mcp::suite_palette
