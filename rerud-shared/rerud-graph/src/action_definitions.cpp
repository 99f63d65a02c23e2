#include "rerud/graph/action_definitions.hpp"

#include "rerud/graph/json.hpp"
#include <rerud/graph/text.hpp>

namespace rerud::graph {
namespace {

using nlohmann::json;

std::optional<std::string> trimmed_text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    const std::string_view t = text::trim_unicode(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

}  // namespace

std::string update_json_object(std::string_view text, const std::vector<JsonObjectChange>& changes) {
    json obj = parse_json_object_or_empty(text);
    for (const auto& [key, value] : changes) {
        obj.erase(key);
        if (value) obj[key] = *value;
    }
    return to_sorted_json_string(obj, json_flags::escape_slash);
}

std::string set_display_hints(std::string_view dispatch, const std::optional<std::string>& title_de,
                              const std::optional<std::string>& title_en, bool safe) {
    std::optional<json> titles;
    if (title_de || title_en) {
        json t = json::object();
        if (title_de) t["de"] = *title_de;
        if (title_en) t["en"] = *title_en;
        titles = std::move(t);
    }
    std::optional<json> safe_value;
    if (safe) safe_value = json(true);
    return update_json_object(dispatch, {{action_definitions::kTitle, titles}, {action_definitions::kSafe, safe_value}});
}

std::string set_palette_hints(std::string_view dispatch, const std::optional<std::string>& project_param,
                              const std::optional<std::string>& ask_link) {
    std::optional<json> p;
    if (project_param) p = json(*project_param);
    std::optional<json> a;
    if (ask_link) a = json(*ask_link);
    return update_json_object(dispatch, {{action_definitions::kProjectParam, p}, {action_definitions::kAskLink, a}});
}

std::string set_dispatch_key(std::string_view dispatch, std::string_view key, const std::optional<nlohmann::json>& value) {
    return update_json_object(dispatch, {{std::string(key), value}});
}

DisplayHints read_display_hints(std::string_view dispatch) {
    DisplayHints h;
    const json obj = parse_json_object_or_empty(dispatch);
    if (auto it = obj.find(action_definitions::kSafe); it != obj.end() && it->is_boolean()) {
        h.safe = it->get<bool>();
    }
    if (auto it = obj.find(action_definitions::kTitle); it != obj.end() && it->is_object()) {
        h.titleDe = trimmed_text(*it, "de");
        h.titleEn = trimmed_text(*it, "en");
    }
    return h;
}

PaletteHints read_palette_hints(std::string_view dispatch) {
    const json obj = parse_json_object_or_empty(dispatch);
    return PaletteHints{trimmed_text(obj, action_definitions::kProjectParam), trimmed_text(obj, action_definitions::kAskLink)};
}

nlohmann::json read_palette_params(std::string_view dispatch) {
    const json obj = parse_json_object_or_empty(dispatch);
    if (auto it = obj.find(action_definitions::kPaletteParams); it != obj.end() && it->is_object()) return *it;
    return json::object();
}

bool read_confirms_in_app(std::string_view dispatch) {
    const json obj = parse_json_object_or_empty(dispatch);
    auto it = obj.find(action_definitions::kConfirmsInApp);
    return it != obj.end() && it->is_boolean() && it->get<bool>();
}

ActionSummary summarize_action(const RegisteredAction& action) {
    ActionSummary s;
    const DisplayHints hints = read_display_hints(action.dispatchJSON);
    s.actionId = action.actionId;
    s.title = action.title;
    s.titleDe = hints.titleDe;
    s.titleEn = hints.titleEn;
    s.schema = parse_json_object_or_empty(action.paramSchemaJSON);
    if (auto it = s.schema.find("description"); it != s.schema.end() && it->is_string()) {
        s.description = it->get<std::string>();
    }
    if (auto it = s.schema.find("required"); it != s.schema.end() && it->is_array()) {
        s.hasRequiredParams = !it->empty();
    }
    s.app = action.app;
    return s;
}

}  // namespace rerud::graph
