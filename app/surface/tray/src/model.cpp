#include "rure/app/surface/tray/model.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <rerud/base/debug_text.hpp>

#include <rure/app/snapshot/facts.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/calc/status_title.hpp>
#include <rure/core/text.hpp>

namespace rure::app::surface::tray {

namespace status_title = core::calc::status_title;
using Arg = text::TextArg;

namespace {

// Whole minutes from `start` to `now`; 0 for a start after now.
std::int64_t tray_minutes_since(UtcDateTime start, UtcDateTime now) {
    const std::int64_t millis = now.unix_millis() - start.unix_millis();
    return millis <= 0 ? 0 : millis / 60000;
}

std::string tray_format(std::string_view language, std::string_view key, std::initializer_list<Arg> args) {
    const std::vector<Arg> list(args);
    return text::format(language, key, list);
}

// "▶ Project (Client)", each name isolated from the other and from the marks around them.
std::string tray_start_label(std::string_view language, std::string_view project_name, std::string_view client_name) {
    return tray_format(language, "tray.start",
                       {core::text::isolated_name(text::shown_project_name(language, project_name)),
                        core::text::isolated_name(client_name)});
}

core::calc::TextLookup tray_lookup(std::string language) {
    return [language = std::move(language)](std::string_view key) { return template_text(language, key); };
}

TrayMenuItem tray_stop_entry(const ipc::RunningTimer& timer, UtcDateTime now, std::string_view language,
                             const core::calc::TextLookup& lookup) {
    const std::string name =
        status_title::truncate(status_title::timer_label({timer.description, timer.project_name, {}, {}}, lookup), 40);
    return TrayMenuItem::item("stop:" + timer.entry_id,
                              tray_format(language, "tray.stop",
                                          {core::text::isolated_name(name), hhmm(tray_minutes_since(timer.started_at, now))}));
}

std::string tray_suggestion_label(const ipc::AppSnapshot& snapshot, const ipc::MenuSuggestion& s,
                                  std::string_view language) {
    const std::string start = tray_start_label(language, s.project_name, s.client_name);
    std::optional<std::string> reason;
    if (s.reason.kind == ipc::SuggestionReasonKind::recent) {
        reason = tray_format(language, "menubar.suggestion.reason.recent", {});
    } else if (s.reason.app_name) {
        reason = tray_format(language, "menubar.suggestion.reason.appOpen", {core::text::isolated_name(*s.reason.app_name)});
    }
    std::optional<std::int64_t> untracked;
    if (snapshot.untracked) {
        untracked = snapshot.untracked->minutes;
    } else if (s.reason.untracked_minutes) {
        untracked = s.reason.untracked_minutes;
    }
    if (untracked && *untracked > 0) {
        std::string u = tray_format(language, "menubar.suggestion.untracked", {*untracked});
        reason = reason ? *reason + " · " + u : std::move(u);
    }
    return reason ? start + " – " + *reason : start;
}

void tray_clean_separators(std::vector<TrayMenuItem>& items) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const bool separator = items[i].kind == TrayMenuItem::Kind::Separator;
        if (separator && (kept == 0 || items[kept - 1].kind == TrayMenuItem::Kind::Separator)) continue;
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    while (kept > 0 && items[kept - 1].kind == TrayMenuItem::Kind::Separator) --kept;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

void tray_flatten_into(const std::vector<TrayMenuItem>& menu, std::vector<const TrayMenuItem*>& out) {
    for (const auto& item : menu) {
        if (item.kind == TrayMenuItem::Kind::Separator) continue;
        out.push_back(&item);
        if (item.kind == TrayMenuItem::Kind::Submenu) tray_flatten_into(item.children, out);
    }
}

void tray_fingerprint_into(const std::vector<TrayMenuItem>& menu, std::string& out) {
    for (const auto& item : menu) {
        switch (item.kind) {
            case TrayMenuItem::Kind::Item: out.append("i:").append(item.id).append("|"); break;
            case TrayMenuItem::Kind::Check: out.append("c:").append(item.id).append("|"); break;
            case TrayMenuItem::Kind::Submenu:
                out.append("s:").append(item.id).append("[");
                tray_fingerprint_into(item.children, out);
                out.append("]|");
                break;
            case TrayMenuItem::Kind::Separator: out.append("-|"); break;
        }
    }
}

}  // namespace

std::string_view icon_state_name(TrayIconState state) {
    switch (state) {
        case TrayIconState::idle: return "Idle";
        case TrayIconState::running: return "Running";
        case TrayIconState::multi: return "Multi";
    }
    return "Idle";
}

TrayMenuItem TrayMenuItem::item(std::string id, std::string label, bool enabled) {
    return {Kind::Item, std::move(id), std::move(label), enabled, false, {}};
}
TrayMenuItem TrayMenuItem::check(std::string id, std::string label, bool enabled, bool checked) {
    return {Kind::Check, std::move(id), std::move(label), enabled, checked, {}};
}
TrayMenuItem TrayMenuItem::submenu(std::string id, std::string label, std::vector<TrayMenuItem> children,
                                   bool enabled) {
    return {Kind::Submenu, std::move(id), std::move(label), enabled, false, std::move(children)};
}
TrayMenuItem TrayMenuItem::separator() { return {Kind::Separator, {}, {}, true, false, {}}; }

std::string debug_text(const TrayAction& action) {
    struct Visitor {
        std::string operator()(const action::Open&) const { return "Open"; }
        std::string operator()(const action::Stop& a) const {
            return fmt::format("Stop({})", rerud::base::debug_quoted(a.entry_id));
        }
        std::string operator()(const action::ShowRunning&) const { return "ShowRunning"; }
        std::string operator()(const action::StopAll&) const { return "StopAll"; }
        std::string operator()(const action::Start& a) const {
            return fmt::format("Start {{ project_id: {}, mode: {}, backdate: {} }}",
                               rerud::base::debug_quoted(a.project_id),
                               a.mode == ipc::StartMode::parallel ? "Parallel" : "Replace", a.backdate);
        }
        std::string operator()(const action::AssignMeetings&) const { return "AssignMeetings"; }
        std::string operator()(const action::TimeEntry&) const { return "TimeEntry"; }
        std::string operator()(const action::Reports&) const { return "Reports"; }
        std::string operator()(const action::Settings&) const { return "Settings"; }
        std::string operator()(const action::Quit&) const { return "Quit"; }
        std::string operator()(const action::ToggleMiniTimer&) const { return "ToggleMiniTimer"; }
    };
    return std::visit(Visitor{}, action);
}

std::optional<TrayAction> parse_menu_id(std::string_view id) {
    if (id == "open") return action::Open{};
    if (id == "quit") return action::Quit{};
    if (id == "entry") return action::TimeEntry{};
    if (id == "reports") return action::Reports{};
    if (id == "stop-all") return action::StopAll{};
    if (id == "meetings") return action::AssignMeetings{};
    if (id == "settings") return action::Settings{};
    if (id == "mini-timer") return action::ToggleMiniTimer{};
    if (id == "more-running") return action::ShowRunning{};
    const auto colon = id.find(':');
    if (colon == std::string_view::npos || colon + 1 == id.size()) return std::nullopt;
    const std::string_view prefix = id.substr(0, colon);
    std::string rest(id.substr(colon + 1));
    if (prefix == "p") return action::Start{std::move(rest), ipc::StartMode::parallel, false};
    if (prefix == "c" || prefix == "m" || prefix == "s1") return action::Start{std::move(rest), ipc::StartMode::replace, false};
    if (prefix == "s0") return action::Start{std::move(rest), ipc::StartMode::replace, true};
    if (prefix == "stop") return action::Stop{std::move(rest)};
    return std::nullopt;
}

std::string hhmm(std::int64_t minutes) {
    if (minutes < 0) minutes = 0;
    // Called for every project of the menu on every update: no format parsing here.
    std::string out = std::to_string(minutes / 60);
    if (out.size() < 2) out.insert(out.begin(), '0');
    out.push_back(':');
    out.push_back(static_cast<char>('0' + minutes % 60 / 10));
    out.push_back(static_cast<char>('0' + minutes % 10));
    return out;
}

std::string template_text(std::string_view language, std::string_view key) {
    static const std::array<Arg, 9> markers = [] {
        std::array<Arg, 9> out;
        for (int i = 0; i < 9; ++i) out[static_cast<std::size_t>(i)] = std::string("\xEE\x80\x80") + char('1' + i);
        return out;
    }();
    const std::string filled = text::format(language, key, markers);
    std::string out;
    out.reserve(filled.size() + 8);
    for (std::size_t i = 0; i < filled.size(); ++i) {
        if (filled.compare(i, 3, "\xEE\x80\x80") == 0 && i + 3 < filled.size()) {
            out.append("%").push_back(filled[i + 3]);
            out.append("$@");
            i += 3;
        } else if (filled[i] == '%') {
            out.append("%%");
        } else {
            out.push_back(filled[i]);
        }
    }
    return out;
}

namespace model {

std::vector<Rgba32> running_views(const std::vector<ipc::RunningTimer>& timers) {
    std::vector<Rgba32> out;
    out.reserve(timers.size());
    for (const auto& t : timers) {
        const auto parsed = t.client_color ? status_title::parse_hex_color(*t.client_color) : std::nullopt;
        if (!parsed) {
            out.push_back(kDefaultTimerColor);
            continue;
        }
        out.push_back(Rgba32(parsed->r) | Rgba32(parsed->g) << 8 | Rgba32(parsed->b) << 16 | Rgba32(parsed->a) << 24);
    }
    return out;
}

std::int64_t live_total_minutes(const ipc::LiveTotal& total, UtcDateTime now) {
    std::int64_t minutes = total.base_minutes;
    for (const auto& part : total.running) minutes += tray_minutes_since(part.started_at, now);
    return minutes;
}

std::vector<TrayMenuItem> start_items(const std::vector<StartCandidate>& projects, std::string_view language) {
    std::vector<TrayMenuItem> out;
    out.reserve(projects.size());
    for (const auto& p : projects) {
        out.push_back(TrayMenuItem::item("p:" + p.project_id, tray_start_label(language, p.project_name, p.client_name)));
    }
    return out;
}

std::vector<TrayMenuItem> menu(const ipc::AppSnapshot& snapshot, UtcDateTime now, std::string_view language) {
    const auto lookup = tray_lookup(std::string(language));
    std::vector<TrayMenuItem> items;
    items.reserve(32);
    items.push_back(TrayMenuItem::item("open", tray_format(language, "tray.open", {})));
    items.push_back(TrayMenuItem::separator());

    const auto& timers = snapshot.timers;
    const std::size_t n = timers.size();
    if (n == 0) {
        const std::int64_t total = std::max<std::int64_t>(live_total_minutes(snapshot.today, now), 0);
        items.push_back(TrayMenuItem::item(
            "today", tray_format(language, "tray.today", {status_title::day_total_text(total)}), false));
    } else if (n == 1) {
        items.push_back(tray_stop_entry(timers.front(), now, language, lookup));
    } else {
        UtcDateTime earliest = timers.front().started_at;
        for (const auto& t : timers) earliest = std::min(earliest, t.started_at);
        items.push_back(TrayMenuItem::item(
            "running",
            tray_format(language, "tray.running", {static_cast<std::int64_t>(n), hhmm(tray_minutes_since(earliest, now))}),
            false));
        for (std::size_t i = 0; i < std::min<std::size_t>(n, 4); ++i) {
            items.push_back(tray_stop_entry(timers[i], now, language, lookup));
        }
        if (n > 4) {
            items.push_back(TrayMenuItem::item(
                "more-running", tray_format(language, "tray.moreRunning", {static_cast<std::int64_t>(n - 4)})));
        }
        items.push_back(TrayMenuItem::item("stop-all", tray_format(language, "tray.stopAll", {})));
    }
    items.push_back(TrayMenuItem::separator());

    std::vector<StartCandidate> candidates;
    if (const auto& s = snapshot.suggestion) {
        if (n >= 1) {
            const std::string project = text::shown_project_name(language, s->project_name);
            items.push_back(TrayMenuItem::item("s1:" + s->project_id, tray_format(language, "tray.switchTo", {project})));
        } else {
            items.push_back(TrayMenuItem::item("s0:" + s->project_id, tray_suggestion_label(snapshot, *s, language)));
        }
        candidates.push_back({s->project_id, s->project_name, s->client_name});
    }
    std::size_t chips_taken = 0;
    for (const auto& chip : snapshot.chips) {
        if (chips_taken == 3) break;
        if (snapshot.suggestion && chip.project_id == snapshot.suggestion->project_id) continue;
        ++chips_taken;
        std::string label =
            n >= 1 ? tray_format(language, "tray.switchTo",
                                 {core::text::isolated_name(text::shown_project_name(language, chip.project_name))})
                   : tray_start_label(language, chip.project_name, chip.client_name);
        items.push_back(TrayMenuItem::item("c:" + chip.project_id, std::move(label)));
        candidates.push_back({chip.project_id, chip.project_name, chip.client_name});
    }
    if (n >= 1 && !candidates.empty()) {
        items.push_back(TrayMenuItem::submenu("parallel", tray_format(language, "menubar.startChoice.parallel", {}),
                                              start_items(candidates, language)));
    }
    std::vector<TrayMenuItem> clients;
    clients.reserve(snapshot.panel.clients.size());
    for (const auto& client : snapshot.panel.clients) {
        if (client.projects.empty()) continue;
        std::vector<TrayMenuItem> projects;
        projects.reserve(client.projects.size());
        for (const auto& p : client.projects) {
            const bool running = !p.running_entry_ids.empty();
            const std::string label =
                core::text::isolated_name(text::shown_project_name(language, p.name)) + "  " + hhmm(live_total_minutes(p.totals, now));
            projects.push_back(TrayMenuItem::check("m:" + p.id, label, !running, running));
        }
        const std::string label =
            core::text::isolated_name(text::shown_client_name(language, client.name)) + "  " + hhmm(live_total_minutes(client.totals, now));
        clients.push_back(TrayMenuItem::submenu("client:" + client.id, label, std::move(projects)));
    }
    if (!clients.empty()) {
        items.push_back(TrayMenuItem::submenu("more", tray_format(language, "tray.moreProjects", {}), std::move(clients)));
    }

    if (!snapshot.unassigned.empty()) {
        items.push_back(TrayMenuItem::separator());
        items.push_back(TrayMenuItem::item(
            "meetings", tray_format(language, "tray.meetings", {static_cast<std::int64_t>(snapshot.unassigned.size())})));
    }

    items.push_back(TrayMenuItem::separator());
    items.push_back(TrayMenuItem::item("entry", tray_format(language, "tray.timeEntry", {})));
    items.push_back(TrayMenuItem::item("reports", tray_format(language, "tray.reports", {})));
    if (snapshot.shell.mini_timer.availability == ipc::MiniAvailability::available) {
        items.push_back(TrayMenuItem::check("mini-timer", tray_format(language, "tray.miniTimer", {}), true,
                                            snapshot.settings.mini_timer.enabled));
    }
    items.push_back(TrayMenuItem::item("settings", tray_format(language, "tray.settings", {})));
    items.push_back(TrayMenuItem::separator());
    items.push_back(TrayMenuItem::item("quit", tray_format(language, "menubar.action.quit", {})));
    tray_clean_separators(items);
    return items;
}

TrayModel build(const ipc::AppSnapshot& snapshot, UtcDateTime now, TrayTheme theme) {
    const std::string language = text::ui_language(snapshot.settings);
    TrayModel model;
    model.menu = menu(snapshot, now, language);
    const std::size_t n = snapshot.timers.size();
    model.icon.state = n == 0 ? TrayIconState::idle : n == 1 ? TrayIconState::running : TrayIconState::multi;
    if (n >= 2) model.icon.dots = running_views(snapshot.timers);
    model.icon.theme = theme;

    std::int64_t today = snapshot.today.base_minutes;
    for (const auto& part : snapshot.today.running) today += tray_minutes_since(part.started_at, now);
    const auto timers = app::snapshot::status_timers(snapshot.timers);
    const auto lookup = tray_lookup(language);
    using core::settings::TrayLabelMode;
    const auto plain = status_title::build(timers, today, now, TrayLabelMode::off, lookup);
    model.tooltip = plain.tooltip;
    model.window_title = plain.window_title;
    model.label = status_title::build(timers, today, now, snapshot.settings.tray_label, lookup).label;
    return model;
}

std::string clock_key(const ipc::AppSnapshot& snapshot, UtcDateTime now) {
    std::string key;
    const auto minutes = [&](UtcDateTime start) {
        key += std::to_string(tray_minutes_since(start, now));
        key += ',';
    };
    const auto parts = [&](const ipc::LiveTotal& total) {
        for (const auto& part : total.running) minutes(part.started_at);
    };
    for (const auto& timer : snapshot.timers) {
        minutes(timer.started_at);
        key += status_title::elapsed_text(timer.started_at, now);
        key += ',';
    }
    parts(snapshot.today);
    for (const auto& client : snapshot.panel.clients) {
        parts(client.totals);
        for (const auto& project : client.projects) parts(project.totals);
    }
    return key;
}

bool same_inputs(const ipc::AppSnapshot& a, const ipc::AppSnapshot& b) {
    return a.settings.language == b.settings.language && a.settings.tray_label == b.settings.tray_label &&
           a.settings.mini_timer.enabled == b.settings.mini_timer.enabled &&
           a.shell.mini_timer.availability == b.shell.mini_timer.availability && a.timers == b.timers &&
           a.today == b.today && a.suggestion == b.suggestion && a.untracked == b.untracked && a.chips == b.chips &&
           a.unassigned.size() == b.unassigned.size() && a.panel.clients == b.panel.clients;
}

}  // namespace model

std::shared_ptr<const TrayModel> ModelCache::get(std::shared_ptr<const ipc::AppSnapshot> snapshot, UtcDateTime now,
                                                 TrayTheme theme) {
    std::string clock = model::clock_key(*snapshot, now);
    const std::lock_guard lock(mutex_);
    if (model_ && theme_ == theme && clock_ == clock &&
        (snapshot_ == snapshot || model::same_inputs(*snapshot_, *snapshot))) {
        snapshot_ = std::move(snapshot);
        return model_;
    }
    model_ = std::make_shared<const TrayModel>(model::build(*snapshot, now, theme));
    snapshot_ = std::move(snapshot);
    theme_ = theme;
    clock_ = std::move(clock);
    return model_;
}

std::vector<const TrayMenuItem*> flatten_menu(const std::vector<TrayMenuItem>& menu) {
    std::vector<const TrayMenuItem*> out;
    tray_flatten_into(menu, out);
    return out;
}

std::string menu_fingerprint(const std::vector<TrayMenuItem>& menu) {
    std::string out;
    out.reserve(menu.size() * 16);
    tray_fingerprint_into(menu, out);
    return out;
}

bool submenus_differ(const std::vector<TrayMenuItem>& installed, const std::vector<TrayMenuItem>& next) {
    const auto a = flatten_menu(installed);
    const auto b = flatten_menu(next);
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i]->kind != TrayMenuItem::Kind::Submenu || b[i]->kind != TrayMenuItem::Kind::Submenu) continue;
        if (a[i]->id != b[i]->id || a[i]->label != b[i]->label) return true;
    }
    return false;
}

UtcDateTime next_minute_boundary(const std::vector<UtcDateTime>& starts, UtcDateTime deadline, UtcDateTime now) {
    UtcDateTime best = deadline;
    for (const auto& s : starts) {
        std::int64_t e = now.unix_seconds() - s.unix_seconds();
        if (now.nanos() < s.nanos()) --e;
        if (e < 0) e = 0;
        const auto boundary = s.plus((e / 60 + 1) * 60);
        if (boundary && *boundary < best) best = *boundary;
    }
    return best;
}

}  // namespace rure::app::surface::tray
