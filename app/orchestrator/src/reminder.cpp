#include "rure/app/orchestrator/reminder.hpp"

#include <cmath>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/periodic.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/app/surface/text.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/webview/plugins/notification.hpp>

namespace rure::app::orchestrator::reminder {

namespace {
const std::shared_ptr<spdlog::logger>& reminder_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::orchestrator::reminder");
    return logger;
}

constexpr double kReminderDefaultHours = 4.0;

std::string reminder_project_name(const state::AppState& state, const core::TimeEntry& entry) {
    if (entry.project_id) {
        if (auto project = state.store().get_project(*entry.project_id); project && *project && (*project)->name) {
            return surface::text::shown_project_name(state.ui_language(), *(*project)->name);
        }
    }
    return state.text("reminder.unknownProject");
}
}  // namespace

rerud::base::expected<void, std::string> post_desktop_notification(const std::string& title, const std::string& body) {
    auto notifier = webview::notification::Notifier::connect();
    if (!notifier) return rerud::base::unexpected(notifier.error());
    webview::notification::Notification notification;
    notification.title = title;
    notification.body = body;
    auto shown = (*notifier)->show(notification);
    if (!shown) return rerud::base::unexpected(shown.error());
    return {};
}

void ReminderWatch::cycle(state::AppState& state, UtcDateTime now) {
    // A system clock set back moves the reference back by as much: the running already counted
    // stays counted, where the count would otherwise wait out the hours the clock went back.
    if (now < last_cycle_) {
        reference_ = core::calc::offset_by_seconds(reference_, -core::calc::seconds_between(now, last_cycle_));
    }
    last_cycle_ = now;
    auto running = state.store().running_entries();
    if (!running) return;
    storage::sort_newest_first_list_by_start(*running);
    std::vector<std::string> ids;
    ids.reserve(running->size());
    for (const core::TimeEntry& entry : *running) ids.push_back(entry.id);
    const auto settings = state.settings().reminder;

    if (ids != watched_) {
        watched_ = std::move(ids);
        reference_ = now;
        notified_ = false;
        return;
    }
    if (watched_.empty() || !settings.enabled || notified_) return;
    const double hours = settings.after_hours > 0 ? settings.after_hours : kReminderDefaultHours;
    const double elapsed = std::floor(core::calc::seconds_between(reference_, now));
    if (elapsed < hours * 3600.0) return;
    notified_ = true;

    const std::string project = reminder_project_name(state, running->back());
    const std::string title = state.text("reminder.title");
    const auto whole_hours = static_cast<std::int64_t>(hours);
    const std::string body =
        state.text(surface::text::counted_key("reminder.body", whole_hours), {std::to_string(whole_hours), project});
    reminder_log()->info("reminder notification ({} h)", hours);
    if (auto posted = post_(title, body); !posted) reminder_log()->warn("reminder notification: {}", posted.error());
}

void reminder_loop(std::weak_ptr<state::AppState> weak, const runtime::Clock& clock, std::function<UtcDateTime()> now,
                   PostNotification post) {
    ReminderWatch watch(now(), std::move(post));
    runtime::run_periodic<state::AppState>(
        {"rure-reminder", kReminderPeriod, false}, weak,
        [&](const std::shared_ptr<state::AppState>& state) { watch.cycle(*state, now()); }, clock);
}

}  // namespace rure::app::orchestrator::reminder
