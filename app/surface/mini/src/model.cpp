#include "rure/app/surface/mini/model.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include <rure/app/snapshot/facts.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/app/surface/tray/model.hpp>
#include <rure/core/calc/billing.hpp>
#include <rure/core/calc/status_title.hpp>

namespace rure::app::surface::mini {

namespace {

namespace status_title = core::calc::status_title;

status_title::Rgba mini_rgba(tray::Rgba32 c) {
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>((c >> 16) & 0xFF), static_cast<std::uint8_t>((c >> 24) & 0xFF)};
}

// "#rrggbb", or "#rrggbbaa" when not opaque.
std::string mini_row_color(tray::Rgba32 c) {
    const status_title::Rgba rgba = mini_rgba(c);
    char buf[16];
    if (rgba.a == 0xFF) {
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x", rgba.r, rgba.g, rgba.b);
    } else {
        std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", rgba.r, rgba.g, rgba.b, rgba.a);
    }
    return buf;
}

std::string mini_format(std::string_view language, std::string_view key, std::string arg) {
    const text::TextArg args[] = {std::move(arg)};
    return text::format(language, key, args);
}

std::string mini_text(std::string_view language, std::string_view key) { return text::format(language, key, {}); }

core::calc::TextLookup mini_lookup(std::string_view language) {
    return [language = std::string(language)](std::string_view key) { return tray::template_text(language, key); };
}

}  // namespace

std::vector<ipc::MiniTimerRow> running_rows(const std::vector<ipc::RunningTimer>& timers, std::size_t limit,
                                            std::string_view language, UtcDateTime now) {
    const std::size_t n = std::min(limit, timers.size());
    const std::vector<ipc::RunningTimer> shown(timers.begin(), timers.begin() + static_cast<std::ptrdiff_t>(n));
    const std::vector<tray::Rgba32> colors = tray::model::running_views(shown);
    const auto lookup = mini_lookup(language);
    std::vector<ipc::MiniTimerRow> rows;
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const ipc::RunningTimer& t = shown[i];
        std::string label = status_title::timer_label(app::snapshot::status_timer(t), lookup);
        std::string stop = mini_format(language, "miniTimer.stop", label);
        rows.push_back(ipc::MiniTimerRow{t.entry_id, std::move(label), status_title::elapsed_text(t.started_at, now),
                                         mini_row_color(colors[i]), std::move(stop)});
    }
    return rows;
}

std::vector<ipc::MiniTimerProject> candidates(const ipc::AppSnapshot& snapshot) {
    // Ids match ignoring case: a recent id as another suite app wrote it names the catalog's
    // project, which is offered in the catalog's spelling and once.
    std::vector<ipc::MiniTimerProject> out;
    std::set<std::string> listed;
    for (const std::string& id : snapshot.recent_project_ids) {
        if (out.size() == kCandidateLimit) break;
        const std::string folded = core::calc::fold_id(id);
        if (listed.contains(folded)) continue;
        for (const ipc::PanelClient& client : snapshot.panel.clients) {
            const auto same = [&](const ipc::PanelProject& p) { return core::calc::same_id(p.id, id); };
            const auto it = std::find_if(client.projects.begin(), client.projects.end(), same);
            if (it == client.projects.end()) continue;
            listed.insert(folded);
            out.push_back(ipc::MiniTimerProject{it->id, it->name, client.color});
            break;
        }
    }
    return out;
}

ipc::MiniTimerState mini_timer_state(const std::vector<ipc::RunningTimer>& timers, UtcDateTime now,
                                     core::settings::TrayLabelMode label_mode, std::string_view language,
                                     const std::vector<ipc::MiniTimerProject>& candidates) {
    using core::settings::TrayLabelMode;
    ipc::MiniTimerState s;
    const std::size_t n = timers.size();
    s.a11y_hint = mini_text(language, "miniTimer.a11y.hint");
    s.rows = running_rows(timers, kRowLimit, language, now);
    for (const ipc::MiniTimerProject& c : candidates) {
        if (s.projects.size() == kProjectLimit) break;
        // A timer's project id may come in other letter case (another suite app wrote the entry).
        const bool running = std::any_of(timers.begin(), timers.end(), [&](const ipc::RunningTimer& t) {
            return t.project_id && core::calc::same_id(*t.project_id, c.project_id);
        });
        if (!running) s.projects.push_back({c.project_id, text::shown_project_name(language, c.name), c.color});
    }
    s.labels = ipc::MiniTimerLabels{mini_text(language, "miniTimer.list.running"),
                                    mini_text(language, "miniTimer.list.start"),
                                    mini_text(language, "miniTimer.list.parallelHint"),
                                    mini_text(language, "miniTimer.list.open"),
                                    mini_text(language, "miniTimer.list.toggle")};
    s.opens_down = false;

    if (n == 0) {
        s.icon_state = ipc::TrayIconState::idle;
        s.a11y_label = mini_text(language, "miniTimer.a11y.idle");
        if (!candidates.empty()) {
            const ipc::MiniTimerProject& next = candidates.front();
            s.color = next.color;
            s.next_project_id = next.project_id;
            s.next_project_name = text::shown_project_name(language, next.name);
            s.next_prefix = mini_text(language, "miniTimer.next");
            s.action_label = mini_format(language, "miniTimer.start", *s.next_project_name);
        }
        // The suggestion is not offered twice.
        if (!s.projects.empty()) s.projects.erase(s.projects.begin());
        return s;
    }

    std::vector<status_title::StatusTimer> views;
    views.reserve(n);
    std::optional<UtcDateTime> earliest;
    for (const ipc::RunningTimer& t : timers) {
        views.push_back(app::snapshot::status_timer(t));
        if (!earliest || t.started_at < *earliest) earliest = t.started_at;
    }
    const auto lookup = mini_lookup(language);
    s.a11y_label = mini_format(language, "miniTimer.a11y.running", status_title::title_parts(views, now, lookup));
    if (label_mode != TrayLabelMode::off) s.time = status_title::elapsed_text(earliest, now);
    const std::vector<tray::Rgba32> colors = tray::model::running_views(timers);
    if (n == 1) {
        s.icon_state = ipc::TrayIconState::running;
        const std::string label = status_title::timer_label(views.front(), lookup);
        if (label_mode == TrayLabelMode::taskAndTime) s.task = label;
        s.entry_id = timers.front().entry_id;
        s.color = status_title::color_text(mini_rgba(colors.front()));
        s.action_label = mini_format(language, "miniTimer.stop", label);
        return s;
    }
    s.icon_state = ipc::TrayIconState::multi;
    for (std::size_t i = 0; i < n && i < status_title::kMaxDots; ++i) {
        s.dot_colors.push_back(status_title::color_text(mini_rgba(colors[i])));
    }
    s.overflow = static_cast<std::uint32_t>(n - s.dot_colors.size());
    return s;
}

}  // namespace rure::app::surface::mini
