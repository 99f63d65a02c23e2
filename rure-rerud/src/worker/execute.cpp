#include <rure/rerud/worker/execute.hpp>

#include <nlohmann/json.hpp>

#include <rerud/graph/action_worker.hpp>
#include <rerud/graph/json.hpp>
#include <rure/core/calc/agent.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/text.hpp>
#include <rure/rerud/sync/actions_registry.hpp>

namespace rure::rerud::worker {

using nlohmann::json;
using ::rerud::base::unexpected;
namespace text = core::text;

namespace {

constexpr std::size_t kMaxListedNames = 30;

using ActionResult = ::rerud::base::expected<std::string, ActionError>;

// ---- parameters ----

struct Params {
    json object;

    // A string's text; anything else the empty text.
    std::string text_or_empty(const char* key) const { return optional_text(key).value_or(""); }
    std::optional<std::string> optional_text(const char* key) const {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    // true/false, or the numbers 0 and 1.
    std::optional<bool> billable(const char* key) const {
        auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        if (it->is_boolean()) return it->get<bool>();
        if (it->is_number()) {
            const double v = it->get<double>();
            if (v == 0.0) return false;
            if (v == 1.0) return true;
        }
        return std::nullopt;
    }
    std::optional<double> number(const char* key) const {
        auto it = object.find(key);
        if (it == object.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    }
    bool is_string(const char* key) const {
        auto it = object.find(key);
        return it != object.end() && it->is_string();
    }
    bool is_true(const char* key) const {
        auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    }
};

bool digits_at(std::string_view s, std::initializer_list<std::size_t> positions) {
    for (std::size_t p : positions) {
        if (s[p] < '0' || s[p] > '9') return false;
    }
    return true;
}

unsigned number_at(std::string_view s, std::size_t pos, std::size_t len) {
    unsigned v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + static_cast<unsigned>(s[i] - '0');
    return v;
}

// YYYY-MM-DDTHH:MM:SSZ, or YYYY-MM-DDTHH:MM:SS+hh:mm (or -hh:mm), as a UTC instant.
std::optional<UtcDateTime> parse_action_date(std::string_view s) {
    if (s.size() != 20 && s.size() != 25) return std::nullopt;
    if (!digits_at(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})) return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    auto local = UtcDateTime::from_ymd_hms(static_cast<std::int32_t>(number_at(s, 0, 4)), number_at(s, 5, 2),
                                           number_at(s, 8, 2), number_at(s, 11, 2), number_at(s, 14, 2),
                                           number_at(s, 17, 2));
    if (!local) return std::nullopt;
    if (s.size() == 20) {
        if (s[19] != 'Z') return std::nullopt;
        return local;
    }
    if ((s[19] != '+' && s[19] != '-') || s[22] != ':' || !digits_at(s, {20, 21, 23, 24})) return std::nullopt;
    const std::int64_t offset = number_at(s, 20, 2) * 3600 + number_at(s, 23, 2) * 60;
    if (offset >= 86'400) return std::nullopt;
    return local->plus(s[19] == '+' ? -offset : offset);
}

// A required date parameter.
::rerud::base::expected<UtcDateTime, ActionError> required_date(const Params& params, const char* key) {
    if (auto text = params.optional_text(key)) {
        if (auto date = parse_action_date(*text)) return *date;
    }
    return unexpected(ActionError::invalid_date(key));
}

// An optional date parameter: a string must be a date; anything else counts as absent.
::rerud::base::expected<std::optional<UtcDateTime>, ActionError> optional_date(const Params& params, const char* key) {
    auto text = params.optional_text(key);
    if (!text) return std::optional<UtcDateTime>();
    if (auto date = parse_action_date(*text)) return std::optional<UtcDateTime>(*date);
    return unexpected(ActionError::invalid_date(key));
}

std::string answer(json object) { return ::rerud::graph::to_sorted_json_string(object, ::rerud::graph::json_flags::escape_slash); }

ActionError host_failure(HostError e) { return ActionError::host(std::move(e)); }

std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

// ---- actions ----

ActionResult stop_timer(const ActionHost& host, const Params& params) {
    const std::string entry_id = params.text_or_empty("entryId");
    std::string target;
    if (!text::trim(entry_id).empty()) {
        target = entry_id;
    } else if (!params.is_true("all")) {
        return unexpected(ActionError::stop_target_missing());
    }
    if (auto stopped = host.stop_timers(target); !stopped) return unexpected(host_failure(stopped.error()));
    return answer({{"dialog", "Timer gestoppt."}});
}

ActionResult start_timer(const ActionHost& host, const Params& params) {
    auto started = host.start_timer_replacing(params.text_or_empty("projectId"), params.text_or_empty("description"));
    if (!started) return unexpected(host_failure(started.error()));
    return answer({{"dialog", "Timer gestartet."}, {"entryId", *started}});
}

struct ResolvedProject {
    std::string id;
    std::string name;
};

::rerud::base::expected<ResolvedProject, ActionError> resolve_project(const ActionHost& host, const Params& params) {
    const std::string project_name = params.text_or_empty("projectName");
    auto projects = host.list_active_projects();
    if (!projects) return unexpected(host_failure(projects.error()));
    std::vector<core::calc::NameCandidate> candidates;
    for (const Project& p : *projects) {
        if (p.id.empty()) continue;
        candidates.push_back({p.id, p.name.value_or("")});
    }
    if (auto id = params.optional_text("projectId"); id && !text::trim(*id).empty()) {
        const std::string_view wanted = text::trim(*id);
        for (const auto& c : candidates) {
            if (text::eq_ascii_ignore_case(c.id, wanted)) return ResolvedProject{c.id, c.name};
        }
        return unexpected(host_failure(HostError::project_not_found()));
    }
    if (text::trim(project_name).empty()) {
        std::vector<std::string> names;
        for (const auto& c : candidates) names.push_back(c.name);
        return unexpected(ActionError::unknown_project(project_name, std::move(names)));
    }
    auto match = core::calc::find_project_by_name(project_name, candidates);
    switch (match.kind) {
        case core::calc::ProjectMatch::Kind::found: return ResolvedProject{match.id, match.name};
        case core::calc::ProjectMatch::Kind::ambiguous:
            return unexpected(ActionError::ambiguous_project(project_name, std::move(match.names)));
        case core::calc::ProjectMatch::Kind::notFound:
            return unexpected(ActionError::unknown_project(project_name, std::move(match.names)));
    }
    return unexpected(ActionError::unknown_project(project_name, {}));
}

ActionResult quick_track(const ActionHost& host, const Params& params) {
    auto project = resolve_project(host, params);
    if (!project) return unexpected(std::move(project).error());
    auto labels = host.running_timer_labels();
    if (!labels) return unexpected(host_failure(labels.error()));
    std::vector<std::string> kept;
    for (const auto& label : *labels) {
        if (label) kept.push_back(*label);
    }
    const auto mode = params.optional_text("mode");
    std::optional<std::string_view> mode_view;
    if (mode) mode_view = *mode;
    switch (core::calc::parse_start_mode(!labels->empty(), mode_view)) {
        case core::calc::StartModeChoice::parallel: {
            auto started = host.start_timer_alongside(project->id, params.text_or_empty("description"));
            if (!started) return unexpected(host_failure(started.error()));
            return answer({{"dialog", fill("Zusätzlicher Timer für {} gestartet.", project->name)},
                           {"entryId", *started},
                           {"project", project->name}});
        }
        case core::calc::StartModeChoice::replace: {
            auto started = host.start_timer_replacing(project->id, params.text_or_empty("description"));
            if (!started) return unexpected(host_failure(started.error()));
            return answer(
                {{"dialog", fill("Timer für {} gestartet.", project->name)}, {"entryId", *started}, {"project", project->name}});
        }
        case core::calc::StartModeChoice::undecided: break;
    }
    if (mode && text::eq_ascii_ignore_case(text::trim(*mode), "ask")) {
        if (auto shown = host.show_panel(); !shown) return unexpected(host_failure(shown.error()));
        const std::string joined = name_list(kept, "ein anderer Timer");
        return answer({{"asking", true},
                       {"dialog", fill("Es läuft schon ein Timer ({}). Entscheide in Rure, ob du wechselst oder parallel "
                                       "startest.",
                                       joined)},
                       {"project", project->name},
                       {"reason", "timerRunning"},
                       {"running", kept.empty() ? json(nullptr) : json(joined)}});
    }
    return unexpected(ActionError::timer_running(std::move(kept)));
}

ActionResult add_time_entry(const ActionHost& host, const Params& params) {
    NewEntryRequest request;
    request.project_id = params.text_or_empty("projectId");
    request.description = params.text_or_empty("description");
    auto start = required_date(params, "start");
    if (!start) return unexpected(std::move(start).error());
    auto end = required_date(params, "end");
    if (!end) return unexpected(std::move(end).error());
    request.start = *start;
    request.end = *end;
    request.notes = params.optional_text("notes");
    request.billable = params.billable("billable");
    auto added = host.add_time_entry(request);
    if (!added) return unexpected(host_failure(added.error()));
    return answer({{"dialog", "Eintrag angelegt."}, {"entryId", *added}});
}

ActionResult create_project(const ActionHost& host, const Params& params) {
    const auto hourly_rate = params.number("hourlyRate");
    if (hourly_rate && !core::calc::amount_fits(*hourly_rate)) {
        return unexpected(ActionError::amount_too_large("hourlyRate"));
    }
    const std::string client_name(text::trim(params.text_or_empty("clientName")));
    auto clients = host.list_active_clients();
    if (!clients) return unexpected(host_failure(clients.error()));
    const std::string wanted = text::to_lower(client_name);
    const Client* found = nullptr;
    for (const Client& c : *clients) {
        if (text::to_lower(c.name.value_or("")) == wanted) {
            found = &c;
            break;
        }
    }
    if (found == nullptr || found->id.empty()) {
        std::vector<std::string> names;
        for (const Client& c : *clients) {
            if (c.name) names.push_back(*c.name);
        }
        return unexpected(ActionError::unknown_client(client_name, std::move(names)));
    }
    NewProjectRequest request;
    request.client_id = found->id;
    request.name = params.text_or_empty("name");
    request.description = params.optional_text("description");
    request.hourly_rate = hourly_rate;
    auto added = host.add_project(request);
    if (!added) return unexpected(host_failure(added.error()));
    return answer({{"dialog", "Projekt angelegt."}, {"projectId", *added}});
}

ActionResult edit_time_entry(const ActionHost& host, const Params& params) {
    EntryEditRequest request;
    request.entry_id = params.text_or_empty("entryId");
    request.description = params.optional_text("description");
    auto start = optional_date(params, "start");
    if (!start) return unexpected(std::move(start).error());
    auto end = optional_date(params, "end");
    if (!end) return unexpected(std::move(end).error());
    request.start = *start;
    request.end = *end;
    request.project_id = params.optional_text("projectId");
    request.notes = params.optional_text("notes");
    request.billable = params.billable("billable");
    auto edited = host.edit_time_entry(request);
    if (!edited) return unexpected(host_failure(edited.error()));
    return answer({{"dialog", "Eintrag aktualisiert."}, {"entryId", *edited}});
}

}  // namespace

std::string HostError::to_string() const {
    switch (kind_) {
        case Kind::ProjectNotFound: return "Projekt nicht gefunden.";
        case Kind::EntryNotFound: return "Zeiteintrag nicht gefunden.";
        case Kind::EntryNotRunning: return "Dieser Zeiteintrag läuft nicht.";
        case Kind::EntryInvoiced: return "Eintrag ist fakturiert und schreibgeschützt.";
        case Kind::Other: return text_;
    }
    return text_;
}

ActionError ActionError::unknown_action(std::string id) { return ActionError(Kind::UnknownAction, std::move(id), {}); }
ActionError ActionError::invalid_date(std::string parameter) {
    return ActionError(Kind::InvalidDate, std::move(parameter), {});
}
ActionError ActionError::ambiguous_project(std::string name, std::vector<std::string> matches) {
    return ActionError(Kind::AmbiguousProject, std::move(name), std::move(matches));
}
ActionError ActionError::unknown_project(std::string name, std::vector<std::string> available) {
    return ActionError(Kind::UnknownProject, std::move(name), std::move(available));
}
ActionError ActionError::unknown_client(std::string name, std::vector<std::string> available) {
    return ActionError(Kind::UnknownClient, std::move(name), std::move(available));
}
ActionError ActionError::timer_running(std::vector<std::string> labels) {
    return ActionError(Kind::TimerRunning, {}, std::move(labels));
}
ActionError ActionError::stop_target_missing() { return ActionError(Kind::StopTargetMissing, {}, {}); }
ActionError ActionError::amount_too_large(std::string parameter) {
    return ActionError(Kind::AmountTooLarge, std::move(parameter), {});
}
ActionError ActionError::host(HostError error) {
    ActionError e(Kind::Host, {}, {});
    e.host_ = std::move(error);
    return e;
}

std::string ActionError::to_string() const {
    switch (kind_) {
        case Kind::UnknownAction: return "unknown action: " + text_;
        case Kind::InvalidDate: return "invalid ISO-8601 date for '" + text_ + "'";
        case Kind::AmbiguousProject:
            return "ambiguous project '" + text_ + "' — matches " + name_list(names_, "(none)") +
                   ". Use a more specific name, or pass the project's id (list_projects) as projectId to rure.quickTrack.";
        case Kind::UnknownProject:
            return "unknown project '" + text_ + "'. Available projects: " + name_list(names_, "(none)") + ".";
        case Kind::UnknownClient:
            return "unknown client '" + text_ + "'. Available clients: " + name_list(names_, "(none)") + ".";
        case Kind::TimerRunning:
            return "Es läuft bereits ein Timer (" + name_list(names_, "ein anderer Timer") +
                   "). Nochmal aufrufen mit mode=\"replace\" (laufenden ersetzen) oder mode=\"parallel\" (zusätzlich "
                   "starten).";
        case Kind::StopTargetMissing:
            return "rure.stopTimer needs an entryId, or \"all\": true to stop every running timer; nothing was stopped.";
        case Kind::AmountTooLarge:
            return "'" + text_ + "' must be an amount up to 1,000,000,000,000 (either sign); nothing was created.";
        case Kind::Host: return host_ ? host_->to_string() : std::string();
    }
    return {};
}

std::string name_list(const std::vector<std::string>& names, std::string_view empty) {
    if (names.empty()) return std::string(empty);
    std::string joined;
    const std::size_t shown = std::min(names.size(), kMaxListedNames);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) joined += ", ";
        joined += names[i];
    }
    if (names.size() > kMaxListedNames) joined += ", … (+" + std::to_string(names.size() - kMaxListedNames) + " more)";
    return joined;
}

::rerud::base::expected<std::string, ActionError> execute_action(const ActionHost& host, std::string_view action_id,
                                                               std::string_view params_json) {
    const Params params{::rerud::graph::parse_json_object_or_empty(params_json)};
    if (action_id == "rure.stopTimer") return stop_timer(host, params);
    if (action_id == "rure.startTimer") return start_timer(host, params);
    if (action_id == "rure.quickTrack") return quick_track(host, params);
    if (action_id == "rure.addTimeEntry") return add_time_entry(host, params);
    if (action_id == "rure.createProject") return create_project(host, params);
    if (action_id == "rure.editTimeEntry") return edit_time_entry(host, params);
    return unexpected(ActionError::unknown_action(std::string(action_id)));
}

std::pair<std::string, std::string> describe_action(std::string_view action_id, std::string_view params_json,
                                                    std::string_view language) {
    const auto* spec = sync::actions_registry::find_spec(action_id);
    std::string title = spec == nullptr ? std::string(action_id)
                                        : std::string(language == "de" ? spec->title_de : spec->title_en);
    // The lines the user allows: keys and values without control or format characters, so a
    // request cannot add lines to the question or reorder the text it shows.
    return {std::move(title), ::rerud::graph::action_worker::params_lines(params_json)};
}

}  // namespace rure::rerud::worker
