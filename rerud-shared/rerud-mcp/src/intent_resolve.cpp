#include <rerud/mcp/suite_intent.hpp>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <rerud/base/direction.hpp>
#include <rerud/graph/action_registry.hpp>
#include <rerud/graph/graph_reader.hpp>
#include <rerud/graph/text.hpp>
#include <rerud/mcp/language.hpp>

namespace rerud::mcp::suite_intent {

using nlohmann::json;
using rerud::graph::SuiteApp;
namespace text = rerud::graph::text;

namespace {

constexpr std::array<std::string_view, 13> kFactOrder = {"projectId", "projectName", "clientName", "name",
                                                         "day",       "duration",    "start",      "end",
                                                         "description", "mode",      "billable",   "hourlyRate",
                                                         "notes"};

bool resolve_holds(const std::vector<std::string>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// "Project · Client", each name set apart from the other and the dot when it reads right to left.
std::string project_label(const ProjectRef& project) {
    using rerud::base::direction::isolated_name;
    return project.clientName
               ? fmt::format("{} \u00b7 {}", isolated_name(project.name), isolated_name(*project.clientName))
               : project.name;
}

// One fact before its label is added.
IntentFact catalog_fact(std::string id, std::string value, bool assumed, std::optional<IntentChoice> choice = {}) {
    return IntentFact{std::move(id), {}, std::move(value), assumed, std::move(choice)};
}

// The project parameters; false drops the candidate.
bool resolve_project_params(const json& properties, const std::vector<std::string>& required, json& params,
                            const std::vector<std::string>& assumed, const IntentCatalog& catalog, bool german,
                            std::vector<IntentFact>& facts) {
    for (const char* key : {"projectId", "projectName"}) {
        if (!properties.contains(key)) continue;
        const bool by_name = std::string_view(key) == "projectName";
        std::vector<std::size_t> matches;
        std::optional<std::string> note;
        bool filled = false;
        const auto it = params.find(key);
        if (it != params.end() && it->is_string()) {
            const std::string& v = it->get_ref<const std::string&>();
            for (std::size_t i = 0; i < catalog.projects.size(); ++i) {
                if (ascii_equal_ignoring_case(catalog.projects[i].id, v)) {
                    matches.push_back(i);
                    break;
                }
            }
            if (matches.empty()) {
                std::vector<std::string> names;
                for (const auto& project : catalog.projects) names.push_back(project.name);
                matches = match_names(v, names);
            }
            if (matches.empty()) {
                const auto clients = match_names(v, catalog.clients);
                if (!clients.empty()) {
                    const std::string& client = catalog.clients[clients.front()];
                    for (std::size_t i = 0; i < catalog.projects.size(); ++i) {
                        if (catalog.projects[i].clientName == client) matches.push_back(i);
                    }
                    if (matches.size() == 1) {
                        note = fmt::format(fmt::runtime(german ? "1 Projekt bei {}" : "1 project at {}"), client);
                    } else {
                        note = fmt::format(fmt::runtime(german ? "{} Projekte bei {}" : "{} projects at {}"), matches.size(),
                                           client);
                    }
                }
            }
            if (matches.empty()) return false;
        } else if (resolve_holds(required, key)) {
            if (catalog.projects.empty()) return false;
            for (std::size_t i = 0; i < catalog.projects.size(); ++i) matches.push_back(i);
            filled = true;
        } else {
            continue;
        }
        const auto value_of = [&](const ProjectRef& project) { return by_name ? project.name : project.id; };
        const ProjectRef& chosen = catalog.projects[matches.front()];
        params[key] = value_of(chosen);
        if (matches.size() == 1) {
            facts.push_back(catalog_fact(key, project_label(chosen), filled || resolve_holds(assumed, key)));
            continue;
        }
        IntentChoice choice;
        for (std::size_t i = 0; i < matches.size() && i < kMaxChoiceOptions; ++i) {
            const ProjectRef& project = catalog.projects[matches[i]];
            choice.options.push_back(IntentOption{value_of(project), project_label(project)});
        }
        choice.value = value_of(chosen);
        choice.note = note;
        facts.push_back(catalog_fact(key, project_label(chosen), true, std::move(choice)));
    }
    return true;
}

bool resolve_client_param(const json& properties, json& params, const std::vector<std::string>& assumed,
                          const std::vector<std::string>& clients, std::vector<IntentFact>& facts) {
    if (!properties.contains("clientName")) return true;
    const auto it = params.find("clientName");
    if (it == params.end() || !it->is_string()) return true;
    const auto matches = match_names(it->get_ref<const std::string&>(), clients);
    if (matches.empty()) return false;
    const std::string& chosen = clients[matches.front()];
    params["clientName"] = chosen;
    if (matches.size() == 1) {
        facts.push_back(catalog_fact("clientName", chosen, resolve_holds(assumed, "clientName")));
        return true;
    }
    IntentChoice choice;
    for (std::size_t i = 0; i < matches.size() && i < kMaxChoiceOptions; ++i) {
        choice.options.push_back(IntentOption{clients[matches[i]], clients[matches[i]]});
    }
    choice.value = chosen;
    facts.push_back(catalog_fact("clientName", chosen, true, std::move(choice)));
    return true;
}

bool is_date_time_schema(const json& schema) {
    if (!schema.is_object()) return false;
    const auto format = schema.find("format");
    return format != schema.end() && format->is_string() && format->get_ref<const std::string&>() == "date-time";
}

bool kind_matches(const json& value, std::string_view kind) {
    if (kind == "null") return value.is_null();
    if (kind == "boolean") return value.is_boolean();
    if (kind == "integer") return value.is_number_integer();
    if (kind == "number") return value.is_number();
    if (kind == "string") return value.is_string();
    if (kind == "array") return value.is_array();
    if (kind == "object") return value.is_object();
    return true;
}

std::string parameter_value(const json& value, bool german) {
    if (value.is_boolean()) return value.get<bool>() ? (german ? "ja" : "yes") : (german ? "nein" : "no");
    if (value.is_string()) return value.get<std::string>();
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

int fact_rank(std::string_view key) {
    for (std::size_t i = 0; i < kFactOrder.size(); ++i) {
        if (kFactOrder[i] == key) return static_cast<int>(i);
    }
    return 100;
}

std::vector<std::size_t> match_names(std::string_view raw, const std::vector<std::string>& names) {
    const std::string needle = text::to_lower_unicode(text::trim_unicode(raw));
    if (needle.empty()) return {};
    std::vector<std::string> lowered;
    for (const auto& name : names) lowered.push_back(text::to_lower_unicode(name));
    for (int pass = 0; pass < 3; ++pass) {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < lowered.size(); ++i) {
            const std::string_view name = lowered[i];
            const bool hit = pass == 0 ? name == needle
                           : pass == 1 ? name.starts_with(needle)
                                       : name.find(needle) != std::string_view::npos;
            if (hit) found.push_back(i);
        }
        if (!found.empty()) return found;
    }
    return {};
}

bool value_matches_schema(const json& value, const json& schema) {
    if (!schema.is_object()) return true;
    if (auto type = schema.find("type"); type != schema.end()) {
        if (type->is_string() && !kind_matches(value, type->get_ref<const std::string&>())) return false;
        if (type->is_array()) {
            bool any = false;
            for (const auto& kind : *type) {
                if (kind.is_string() && kind_matches(value, kind.get_ref<const std::string&>())) any = true;
            }
            if (!any) return false;
        }
    }
    if (auto options = schema.find("enum"); options != schema.end() && options->is_array()) {
        return std::find(options->begin(), options->end(), value) != options->end();
    }
    return true;
}

rerud::graph::Result<IntentCatalog> read_catalog(rerud::graph::GraphReader& reader) {
    IntentCatalog catalog;
    auto choices = rerud::graph::project_choices(reader);
    if (!choices) return rerud::graph::fail(choices.error());
    for (const auto& choice : *choices) catalog.projects.push_back(ProjectRef{choice.id, choice.title, choice.orgName});
    auto organizations = rerud::graph::core_store::organizations(reader);
    if (!organizations) return rerud::graph::fail(organizations.error());
    std::vector<std::pair<std::string, std::string>> keyed;
    for (const auto& org : *organizations) keyed.emplace_back(text::to_lower_unicode(org.name), org.name);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, name] : keyed) catalog.clients.push_back(std::move(name));
    return catalog;
}

std::optional<ResolvedIntent> resolve_candidate(const IntentCatalog& catalog, const IntentCandidate& candidate,
                                                const IntentAction& action, SuiteApp requesting,
                                                std::string_view language, std::int64_t now_utc,
                                                const suite_time::SuiteZone& zone) {
    const bool german = is_german(language);
    json properties = json::object();
    if (auto it = action.schema.find("properties"); it != action.schema.end() && it->is_object()) properties = *it;
    std::vector<std::string> required;
    if (auto it = action.schema.find("required"); it != action.schema.end() && it->is_array()) {
        for (const auto& key : *it) {
            if (key.is_string()) required.push_back(key.get<std::string>());
        }
    }
    json params = candidate.params;
    std::vector<std::string> assumed = candidate.assumed;
    std::vector<IntentFact> facts;

    if (!resolve_project_params(properties, required, params, candidate.assumed, catalog, german, facts)) {
        return std::nullopt;
    }
    if (!resolve_client_param(properties, params, candidate.assumed, catalog.clients, facts)) return std::nullopt;
    const std::size_t catalog_facts = facts.size();

    std::vector<std::string> date_time_keys;
    for (const auto& [key, schema] : properties.items()) {
        if (is_date_time_schema(schema)) date_time_keys.push_back(key);
    }
    std::map<std::string, suite_time::OffsetDateTime> full_values;
    const suite_time::CandidateView view{candidate.params, candidate.assumed, candidate.durationMinutes};
    if (!suite_time::run_date_step(zone, date_time_keys, required, view, now_utc, params, assumed, full_values)) {
        return std::nullopt;
    }

    for (const auto& key : required) {
        if (params.contains(key)) continue;
        const auto prop = properties.find(key);
        const bool text_default = prop != properties.end() && prop->is_object() && prop->contains("type") &&
                                  (*prop)["type"] == json("string") && !resolve_holds(date_time_keys, key);
        if (!text_default) return std::nullopt;
        params[key] = "";
        assumed.push_back(key);
    }

    for (const auto& [key, value] : params.items()) {
        const auto prop = properties.find(key);
        if (prop == properties.end() || !value_matches_schema(value, *prop)) return std::nullopt;
        if (is_date_time_schema(*prop)) {
            if (!value.is_string()) return std::nullopt;
            const std::string& text_value = value.get_ref<const std::string&>();
            if (text_value.find('.') != std::string::npos || !suite_time::parse_rfc3339(text_value)) return std::nullopt;
        }
    }
    for (const auto& key : required) {
        if (!params.contains(key)) return std::nullopt;
    }

    bool has_day = false;
    for (const auto& fact : suite_time::date_facts(full_values, view, assumed, german)) {
        has_day = has_day || fact.id == "day";
        facts.push_back(IntentFact{fact.id, {}, fact.value, fact.assumed, std::nullopt});
    }
    std::vector<std::string> keys;
    for (const auto& [key, value] : params.items()) {
        bool has_fact = false;
        for (std::size_t i = 0; i < catalog_facts; ++i) has_fact = has_fact || facts[i].id == key;
        if (has_fact || (has_day && (key == "start" || key == "end"))) continue;
        keys.push_back(key);
    }
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        const int ra = fact_rank(a);
        const int rb = fact_rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    for (const auto& key : keys) {
        const auto full = full_values.find(key);
        const std::string value = resolve_holds(date_time_keys, key) && full != full_values.end()
                                      ? suite_time::format_local(full->second, german)
                                      : parameter_value(params[key], german);
        facts.push_back(IntentFact{key, {}, value, resolve_holds(assumed, key), std::nullopt});
    }
    std::stable_sort(facts.begin(), facts.end(),
                     [](const IntentFact& a, const IntentFact& b) { return fact_rank(a.id) < fact_rank(b.id); });
    for (auto& fact : facts) fact.label = field_label(fact.id, german);

    ResolvedIntent resolved;
    resolved.app = action.app;
    resolved.actionId = action.actionId;
    resolved.title = pick_title(language, action.title, action.titleDe, action.titleEn);
    resolved.facts = std::move(facts);
    resolved.params = std::move(params);
    resolved.adjustInApp = action.app == requesting;
    return resolved;
}

rerud::graph::Result<std::vector<ResolvedIntent>> resolve_candidates(
    rerud::graph::GraphReader& reader, const std::vector<IntentCandidate>& candidates,
    const std::vector<IntentAction>& actions, SuiteApp requesting, std::string_view language, std::int64_t now_utc,
    const suite_time::SuiteZone& zone) {
    auto catalog = read_catalog(reader);
    if (!catalog) return rerud::graph::fail(catalog.error());
    std::vector<ResolvedIntent> list;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto action = std::find_if(actions.begin(), actions.end(), [&](const IntentAction& offered) {
            return offered.actionId == candidates[i].actionId;
        });
        if (action == actions.end()) continue;
        auto resolved = resolve_candidate(*catalog, candidates[i], *action, requesting, language, now_utc, zone);
        if (!resolved) continue;
        resolved->id = candidates[i].actionId + ":" + std::to_string(i);
        list.push_back(std::move(*resolved));
    }
    return list;
}

}  // namespace rerud::mcp::suite_intent
