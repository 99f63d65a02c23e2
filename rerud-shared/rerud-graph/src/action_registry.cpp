#include "rerud/graph/action_registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>

#include "rerud/graph/app_registry.hpp"
#include "rerud/graph/catalog.hpp"
#include "rerud/graph/json.hpp"
#include <rerud/graph/text.hpp>

namespace rerud::graph {
namespace {

using nlohmann::json;

constexpr std::string_view kRegisterSql =
    "INSERT INTO action_registry (actionId, app, title, paramSchemaJSON, dispatchJSON, updatedAt)\n"
    "            VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "            ON CONFLICT(actionId) DO UPDATE SET\n"
    "              app = excluded.app, title = excluded.title, paramSchemaJSON = excluded.paramSchemaJSON,\n"
    "              dispatchJSON = excluded.dispatchJSON, updatedAt = excluded.updatedAt";

bool is_string_property(const json& schema, const std::string& name) {
    auto props = schema.find("properties");
    if (props == schema.end() || !props->is_object()) return false;
    auto p = props->find(name);
    if (p == props->end() || !p->is_object()) return false;
    auto t = p->find("type");
    return t != p->end() && t->is_string() && t->get_ref<const std::string&>() == "string";
}

std::optional<std::string> suffixed(const std::optional<std::string>& title, std::string_view suffix) {
    if (!title) return std::nullopt;
    return *title + std::string(suffix);
}

Result<std::vector<RegisteredAction>> offered_actions(GraphReader& reader, SuiteApp requesting) {
    auto all = RERUD_TRY(core_store::actions_of_app(reader, std::nullopt));
    std::vector<RegisteredAction> kept;
    for (auto& a : all) {
        if (a.app == SuiteApp::core || a.app == requesting) continue;
        if (!read_display_hints(a.dispatchJSON).safe) continue;
        kept.push_back(std::move(a));
    }
    return kept;
}

}  // namespace

namespace core_store {

VoidResult register_actions(CoreStore& store, const std::vector<RegisteredAction>& actions,
                            std::chrono::nanoseconds deadline) {
    return store.write_transaction(deadline, [&](sqlite::Connection& c) -> VoidResult {
        for (const auto& a : actions) {
            auto stmt = RERUD_TRY(c.prepare_cached(kRegisterSql));
            RERUD_TRY(stmt.bind_all(a.actionId, suite_app_name(a.app), a.title, a.paramSchemaJSON, a.dispatchJSON,
                                    format_graph_time(a.updatedAt)));
            RERUD_TRY(stmt.run());
        }
        return {};
    });
}

}  // namespace core_store

Result<std::vector<ActionSummary>> palette_action_summaries(GraphReader& reader, SuiteApp requesting) {
    auto kept = RERUD_TRY(offered_actions(reader, requesting));
    std::vector<ActionSummary> out;
    out.reserve(kept.size());
    for (const auto& a : kept) out.push_back(summarize_action(a));
    return out;
}

Result<std::vector<PaletteEntry>> palette_actions(GraphReader& reader, SuiteApp requesting) {
    auto kept = RERUD_TRY(offered_actions(reader, requesting));
    std::vector<PaletteCandidate> candidates;
    candidates.reserve(kept.size());
    bool wants_projects = false;
    for (const auto& a : kept) {
        PaletteCandidate c{summarize_action(a), read_palette_hints(a.dispatchJSON)};
        wants_projects = wants_projects || c.hints.projectParam.has_value();
        candidates.push_back(std::move(c));
    }
    std::vector<ProjectChoice> choices;
    if (wants_projects) choices = RERUD_TRY(project_choices(reader));
    return build_palette_entries(candidates, choices);
}

Result<std::vector<ProjectChoice>> project_choices(GraphReader& reader) {
    const auto orgs = RERUD_TRY(core_store::organizations(reader));
    std::map<std::string, std::string> org_names;
    for (const auto& o : orgs) org_names.emplace(catalog::normalize_org_id(o.id), o.name);

    const auto entries = RERUD_TRY(projection_store::nodes_of_type(reader, "timeentry", SuiteApp::rure,
                                                                    palette::kRecentTimeEntries));
    std::map<std::string, std::size_t> recency;
    std::size_t position = 0;
    for (const auto& node : entries) {
        const json props = parse_json_object_or_empty(node.propsJSON);
        if (auto it = props.find("engagementId"); it != props.end() && it->is_string()) {
            recency.emplace(text::to_lower_unicode(it->get_ref<const std::string&>()), position);
        }
        ++position;
    }

    const auto engagements = RERUD_TRY(core_store::engagements(reader, true));
    struct Ranked {
        std::size_t rank;
        std::string lower_title;
        ProjectChoice choice;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(engagements.size());
    for (const auto& e : engagements) {
        auto r = recency.find(text::to_lower_unicode(e.id));
        std::optional<std::string> org_name;
        if (e.orgId) {
            if (auto o = org_names.find(catalog::normalize_org_id(*e.orgId)); o != org_names.end()) org_name = o->second;
        }
        ranked.push_back(Ranked{r == recency.end() ? std::numeric_limits<std::size_t>::max() : r->second,
                                text::to_lower_unicode(e.title), ProjectChoice{e.id, e.title, std::move(org_name)}});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.lower_title < b.lower_title;
    });
    std::vector<ProjectChoice> out;
    out.reserve(ranked.size());
    for (auto& r : ranked) out.push_back(std::move(r.choice));
    return out;
}

bool is_valid_ask_link(std::string_view link, SuiteApp app) {
    if (link.size() > palette::kMaxAskLinkBytes) return false;
    const auto sep = link.find("://");
    if (sep == std::string_view::npos || link.substr(0, sep) != suite_app_name(app)) return false;
    if (sep + 3 >= link.size()) return false;
    std::size_t pos = 0;
    while (pos < link.size()) {
        const char32_t cp = text::next_code_point(link, pos);
        if (text::is_unicode_white_space(cp) || text::is_control(cp)) return false;
    }
    return true;
}

std::vector<PaletteEntry> build_palette_entries(const std::vector<PaletteCandidate>& candidates,
                                                const std::vector<ProjectChoice>& choices) {
    std::vector<PaletteEntry> out;
    for (const auto& c : candidates) {
        const ActionSummary& s = c.summary;
        std::vector<std::string> required;
        if (auto it = s.schema.find("required"); it != s.schema.end() && it->is_array()) {
            for (const auto& e : *it) {
                if (e.is_string()) required.push_back(e.get<std::string>());
            }
        }
        auto base_entry = [&]() {
            PaletteEntry e;
            e.actionId = s.actionId;
            e.description = s.description;
            e.app = s.app;
            return e;
        };
        if (required.empty()) {
            PaletteEntry e = base_entry();
            e.id = s.actionId;
            e.title = s.title;
            e.titleDe = s.titleDe;
            e.titleEn = s.titleEn;
            out.push_back(std::move(e));
            continue;
        }
        if (c.hints.projectParam && !choices.empty()) {
            const std::string& param = *c.hints.projectParam;
            const bool all_param = std::all_of(required.begin(), required.end(),
                                               [&](const std::string& r) { return r == param; });
            if (all_param && is_string_property(s.schema, param)) {
                const bool also_project_id = param != "projectId" && is_string_property(s.schema, "projectId");
                const std::size_t n = std::min(choices.size(), palette::kProjectEntriesPerAction);
                for (std::size_t i = 0; i < n; ++i) {
                    const ProjectChoice& choice = choices[i];
                    const std::string suffix = std::string(palette::kProjectTitleSeparator) + choice.title;
                    PaletteEntry e = base_entry();
                    e.id = s.actionId + "@" + choice.id;
                    e.title = s.title + suffix;
                    e.titleDe = suffixed(s.titleDe, suffix);
                    e.titleEn = suffixed(s.titleEn, suffix);
                    e.params[param] = choice.title;
                    if (also_project_id) e.params["projectId"] = choice.id;
                    e.project = choice;
                    out.push_back(std::move(e));
                }
            }
        }
        if (c.hints.askLink && is_valid_ask_link(*c.hints.askLink, s.app)) {
            PaletteEntry e = base_entry();
            e.id = s.actionId + palette::kAskIdSuffix;
            e.title = s.title + palette::kAskTitleSuffix;
            e.titleDe = suffixed(s.titleDe, palette::kAskTitleSuffix);
            e.titleEn = suffixed(s.titleEn, palette::kAskTitleSuffix);
            e.askLink = *c.hints.askLink;
            out.push_back(std::move(e));
        }
    }
    return out;
}

void merge_missing_params(nlohmann::json& params, const nlohmann::json& defaults) {
    if (!params.is_object() || !defaults.is_object()) return;
    for (const auto& [key, value] : defaults.items()) {
        auto it = params.find(key);
        const bool blank = it != params.end() && it->is_string() &&
                           text::trim_unicode(it->get_ref<const std::string&>()).empty();
        if (it == params.end() || blank) params[key] = value;
    }
}

std::optional<std::filesystem::path> home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && v[0] != '\0' && text::is_valid_utf8(v)) return std::filesystem::path(v);
    }
    return std::nullopt;
}

std::vector<std::filesystem::path> app_install_candidates(SuiteApp app, const std::optional<std::filesystem::path>& home) {
    std::vector<std::filesystem::path> out;
    if (app == SuiteApp::core) return out;
    const std::string name(suite_app_name(app));
    out.push_back(std::filesystem::path("/usr/bin") / name);
    out.push_back(std::filesystem::path("/usr/local/bin") / name);
    if (home) out.push_back(*home / ".local/bin" / name);
    return out;
}

bool is_app_installed(const std::filesystem::path& container, SuiteApp app) {
    if (AppRegistry::is_running(container, app)) return true;
    std::error_code ec;
    if (auto reg = AppRegistry::read(container, app)) {
        if (!reg->executable.empty() && reg->executable.front() == '/' && std::filesystem::exists(reg->executable, ec)) {
            return true;
        }
    }
    for (const auto& p : app_install_candidates(app, home_folder())) {
        if (std::filesystem::exists(p, ec)) return true;
    }
    return false;
}

}  // namespace rerud::graph
