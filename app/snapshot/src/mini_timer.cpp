#include "rure/app/snapshot/mini_timer.hpp"

#include <algorithm>

#include <rure/app/snapshot/facts.hpp>
#include <rure/core/calc/helpers.hpp>
#include <rure/core/calc/l10n.hpp>
#include <rure/core/calc/status_title.hpp>

namespace rure::app::snapshot {

namespace calc = core::calc;
namespace status_title = core::calc::status_title;

namespace {

std::string text_of(const calc::TextLookup& texts, std::string_view key, std::string_view arg) {
    const std::string tmpl = texts ? texts(key) : std::string(key);
    return calc::l10n::format(tmpl, {arg});
}

// Up to three recent projects found in the panel rows that have no timer running now.
std::vector<ipc::MiniTimerProject> quick_projects(const ipc::AppSnapshot& snap) {
    std::vector<ipc::MiniTimerProject> candidates;
    for (const std::string& id : snap.recent_project_ids) {
        if (candidates.size() == kMiniProjectCandidates) break;
        for (const ipc::PanelClient& client : snap.panel.clients) {
            const auto it = std::find_if(client.projects.begin(), client.projects.end(),
                                         [&](const ipc::PanelProject& p) { return calc::eq_ignore_case(p.id, id); });
            if (it == client.projects.end()) continue;
            candidates.push_back(ipc::MiniTimerProject{it->id, it->name, client.color});
            break;
        }
    }
    std::vector<ipc::MiniTimerProject> out;
    for (ipc::MiniTimerProject& p : candidates) {
        if (out.size() == kMiniProjects) break;
        const bool running = std::any_of(snap.timers.begin(), snap.timers.end(), [&](const ipc::RunningTimer& t) {
            return t.project_id && calc::eq_ignore_case(*t.project_id, p.project_id);
        });
        if (!running) out.push_back(std::move(p));
    }
    return out;
}

}  // namespace

ipc::MiniTimerState mini_timer_state(const ipc::AppSnapshot& snap, const calc::TextLookup& texts, bool opens_down) {
    using core::settings::TrayLabelMode;
    const UtcDateTime now = snap.now;
    const TrayLabelMode mode = snap.settings.tray_label;
    std::vector<status_title::StatusTimer> timers;
    for (const ipc::RunningTimer& t : snap.timers) timers.push_back(status_timer(t));
    const std::size_t n = timers.size();

    ipc::MiniTimerState s;
    s.icon_state = n == 0 ? ipc::TrayIconState::idle : n == 1 ? ipc::TrayIconState::running : ipc::TrayIconState::multi;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string label = status_title::timer_label(timers[i], texts);
        s.rows.push_back(ipc::MiniTimerRow{snap.timers[i].entry_id, label,
                                           status_title::elapsed_text(timers[i].start, now),
                                           status_title::dot_color_text(snap.timers[i].client_color),
                                           text_of(texts, "miniTimer.stop", label)});
    }
    if (n > 0 && mode != TrayLabelMode::off) {
        std::optional<UtcDateTime> earliest;
        for (const auto& t : timers) {
            if (t.start && (!earliest || *t.start < *earliest)) earliest = t.start;
        }
        s.time = status_title::elapsed_text(earliest, now);
    }
    if (n == 1) {
        if (mode == TrayLabelMode::taskAndTime) s.task = s.rows.front().task;
        s.entry_id = s.rows.front().entry_id;
        s.color = s.rows.front().color;
        s.action_label = s.rows.front().stop_label;
    } else if (n > 1) {
        for (std::size_t i = 0; i < n && i < status_title::kMaxDots; ++i) s.dot_colors.push_back(s.rows[i].color);
        s.overflow = static_cast<std::uint32_t>(n - s.dot_colors.size());
    }
    s.a11y_label = n > 0 ? text_of(texts, "miniTimer.a11y.running", status_title::title_parts(timers, now, texts))
                         : calc::lookup_text(texts, "miniTimer.a11y.idle");
    s.a11y_hint = calc::lookup_text(texts, "miniTimer.a11y.hint");
    s.projects = quick_projects(snap);
    if (n == 0 && !s.projects.empty()) {
        const ipc::MiniTimerProject& next = s.projects.front();
        s.color = next.color;
        s.next_project_id = next.project_id;
        s.next_project_name = next.name;
        s.next_prefix = calc::lookup_text(texts, "miniTimer.next");
        s.action_label = text_of(texts, "miniTimer.start", next.name);
    }
    s.labels = ipc::MiniTimerLabels{
        calc::lookup_text(texts, "miniTimer.list.running"), calc::lookup_text(texts, "miniTimer.list.start"),
        calc::lookup_text(texts, "miniTimer.list.parallelHint"), calc::lookup_text(texts, "miniTimer.list.open"),
        calc::lookup_text(texts, "miniTimer.list.toggle")};
    s.opens_down = opens_down;
    return s;
}

}  // namespace rure::app::snapshot
