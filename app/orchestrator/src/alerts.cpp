// The web alert queue, toasts, the installed desktop surface and the prompt resolvers.
#include "rure/app/orchestrator/alerts.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/orchestrator/window.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/app_state.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/locale.hpp>
#include <rure/reports/locale.hpp>
#include <rure/webview/application.hpp>

#include "alerts_internal.hpp"

namespace rure::app::orchestrator::alerts {

namespace {
const std::shared_ptr<spdlog::logger>& alerts_queue_log() {
    static const auto logger = ::rerud::base::log::get("rure_app::orchestrator::alerts");
    return logger;
}

constexpr auto kAlertsDeliveryLimit = std::chrono::seconds(20);
constexpr auto kAlertsDeliveryStep = std::chrono::milliseconds(100);

std::mutex g_alerts_surface_mutex;
std::shared_ptr<SurfacePort> g_alerts_surface;

std::mutex g_alerts_resolvers_mutex;
PromptResolvers g_alerts_resolvers;

// The process-wide queue; its mutex is never held with the state's or the surface's lock.
std::mutex g_alerts_queue_mutex;
std::vector<ipc::AlertPayload> g_alerts_queue;

bool alerts_wait_for_panel_page(const runtime::Clock& clock);
void alerts_emit_queue(const StatePtr& state);

void alerts_drop_locked(std::string_view prompt_id) {
    std::erase_if(g_alerts_queue, [&](const ipc::AlertPayload& queued) {
        return queued.prompt_id && *queued.prompt_id == prompt_id;
    });
}
}  // namespace

void install_surface(std::shared_ptr<SurfacePort> installed) {
    const std::lock_guard lock(g_alerts_surface_mutex);
    g_alerts_surface = std::move(installed);
}

std::shared_ptr<SurfacePort> surface() {
    const std::lock_guard lock(g_alerts_surface_mutex);
    return g_alerts_surface;
}

void set_prompt_resolvers(PromptResolvers resolvers) {
    const std::lock_guard lock(g_alerts_resolvers_mutex);
    g_alerts_resolvers = std::move(resolvers);
}

PromptResolvers prompt_resolvers() {
    const std::lock_guard lock(g_alerts_resolvers_mutex);
    return g_alerts_resolvers;
}

bool web_alert_mode() {
    const char* value = std::getenv(std::string(kAlertsVariable).c_str());
    return value != nullptr && std::string_view(value) == "webview";
}

void enqueue_alert(const StatePtr& state, ipc::AlertPayload alert) {
    {
        const std::lock_guard lock(g_alerts_queue_mutex);
        if (alert.prompt_id) alerts_drop_locked(*alert.prompt_id);
        g_alerts_queue.push_back(std::move(alert));
    }
    if (const auto port = surface()) port->ensure_panel(ipc::OpenReason::notification);
    try {
        // The thread may wait long for the panel page: it does not keep the app state (and so
        // the store) alive meanwhile, only once there is something to hand over.
        std::thread([weak = std::weak_ptr<state::AppState>(state)] {
            (void)runtime::run_caught("alert delivery", [&] {
                if (alerts_wait_for_panel_page(runtime::Clock::steady())) alerts_emit_queue(weak.lock());
            });
        }).detach();
    } catch (const std::system_error& e) {
        // The alert stays queued; the next enqueued alert's thread delivers it.
        alerts_queue_log()->warn("alert delivery not started: {}", e.what());
    }
}

void drop_prompt_alerts(std::string_view prompt_id) {
    const std::lock_guard lock(g_alerts_queue_mutex);
    alerts_drop_locked(prompt_id);
}

std::vector<ipc::AlertPayload> queued_alerts() {
    const std::lock_guard lock(g_alerts_queue_mutex);
    return g_alerts_queue;
}

void deliver_alerts(const StatePtr& state, const runtime::Clock& clock) {
    if (alerts_wait_for_panel_page(clock)) alerts_emit_queue(state);
}

namespace {

bool alerts_wait_for_panel_page(const runtime::Clock& clock) {
    const auto deadline = clock.now() + kAlertsDeliveryLimit;
    for (;;) {
        const auto port = surface();
        if (port && port->panel_page_ready()) return true;
        if (clock.now() >= deadline) {
            alerts_queue_log()->warn("panel page not ready — alert stays queued");
            return false;
        }
        clock.sleep_for(kAlertsDeliveryStep);
    }
}

void alerts_emit_queue(const StatePtr& state) {
    std::vector<ipc::AlertPayload> taken;
    {
        const std::lock_guard lock(g_alerts_queue_mutex);
        taken.swap(g_alerts_queue);
    }
    const std::optional<webview::Application::Handle> app = state ? state->app_handle() : std::nullopt;
    for (const ipc::AlertPayload& alert : taken) {
        if (!app) {
            alerts_queue_log()->warn("alert emit failed: {}", "no application");
            continue;
        }
        app->emit_json_to(std::string(windows::kPanelLabel), std::string(kAlertEvent), ipc::to_json_text(alert));
    }
}

}  // namespace

void toast(const webview::Application::Handle& app, ipc::ToastKind kind, std::string key,
           std::vector<std::string> args) {
    const ipc::Toast payload{kind, std::move(key), std::move(args)};
    app.emit_json_to(std::string(windows::kPanelLabel), std::string(kToastEvent), ipc::to_json_text(payload));
}

bool is_wayland_session(const state::AppState&) {
    const auto port = surface();
    return port != nullptr && port->wayland_session();
}

std::string format_prompt_time(const state::AppState& state, UtcDateTime instant) {
    const core::calc::calendar::LocalCalendar calendar(state.time_zone());
    const core::locale::LocaleFacts locale =
        core::locale::with_system_region(state.services().locale, state.ui_language());
    return reports::format_time(core::calc::calendar::to_local(calendar, instant), locale);
}

}  // namespace rure::app::orchestrator::alerts
