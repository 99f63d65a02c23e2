#include "rure/app/monitors.hpp"

#include <thread>
#include <utility>

#include <unistd.h>

#include <rerud/base/log.hpp>
#include <rure/platform/capture/capture.hpp>
#include <rure/platform/capture/store_sink.hpp>
#include <rure/platform/clock.hpp>
#include <rure/platform/idle/select.hpp>
#include <rure/platform/session.hpp>
#include <rure/platform/threads.hpp>

namespace rure::app::monitors {
namespace {

using platform::off_main_loop;
using platform::off_main_loop_void;

const std::shared_ptr<spdlog::logger>& monitors_log() {
    static const auto logger = rerud::base::log::get("rure_app::services");
    return logger;
}

// The tracker as the snapshot and the quit sequence see it.
class TrackerSource final : public state::ForegroundSource {
public:
    explicit TrackerSource(platform::foreground::ForegroundTracker tracker) : tracker_(std::move(tracker)) {}
    void stop() override {
        off_main_loop_void([&] { tracker_.stop(); });
    }
    std::string describe() const override { return tracker_.status().text(); }
    bool available() const override { return tracker_.status().active; }
    std::optional<snapshot::ForegroundApp> current() const override {
        auto app = tracker_.current();
        if (!app) return std::nullopt;
        return snapshot::ForegroundApp{std::move(app->platform_key), std::move(app->display_name), app->at};
    }
    std::optional<std::string> title_for(std::string_view app_key) const override { return tracker_.title_for(app_key); }

private:
    // Copies of the handle share one record; `stop` is the only call that changes it.
    mutable platform::foreground::ForegroundTracker tracker_;
};

class PlatformIdle final : public state::IdleSource {
public:
    explicit PlatformIdle(platform::idle::SharedIdleSource source) : source_(std::move(source)) {}
    std::optional<double> idle_seconds() override { return source_->idle_seconds(); }

private:
    platform::idle::SharedIdleSource source_;
};

class CaptureService final : public state::RunningService {
public:
    explicit CaptureService(std::shared_ptr<platform::capture::ActivityCapture> capture)
        : capture_(std::move(capture)) {}
    void stop() override {
        off_main_loop_void([&] { capture_->stop(); });
    }
    std::string describe() const override { return "activity capture"; }

private:
    std::shared_ptr<platform::capture::ActivityCapture> capture_;
};

MonitorParts start_platform_monitors() {
    return off_main_loop([] {
        auto tracker = platform::foreground::start(platform::foreground::ForegroundOptions::current_process());
        auto idle = platform::idle::select_source(platform::detect_display_session());
        return MonitorParts{std::move(tracker), std::move(idle)};
    });
}

}  // namespace

std::shared_ptr<DesktopMonitors> DesktopMonitors::start(const std::shared_ptr<state::AppState>& state,
                                                        std::optional<MonitorParts> parts) {
    if (!parts) parts = start_platform_monitors();
    monitors_log()->info("foreground tracker: {}", parts->tracker.status().text());
    monitors_log()->info("idle source: {}", parts->idle->capability().log_form());

    std::shared_ptr<DesktopMonitors> monitors(new DesktopMonitors());
    monitors->idle_ = parts->idle;
    auto tracker = std::make_shared<platform::foreground::ForegroundTracker>(parts->tracker);
    auto sink = std::make_shared<platform::capture::StoreActivitySampleSink>(state->services().store);
    monitors->capture_ = std::make_shared<platform::capture::ActivityCapture>(
        std::move(sink), parts->idle, tracker, std::make_shared<platform::SystemClock>(),
        platform::capture::ActivityCapture::kThreshold, static_cast<std::uint32_t>(::getpid()));
    monitors->capture_->set_probe(std::make_shared<platform::capture::SystemActivityProbe>());
    monitors->capture_service_ = std::make_shared<CaptureService>(monitors->capture_);

    auto& services = state->services();
    if (auto refused = services.foreground.offer(std::make_shared<TrackerSource>(std::move(parts->tracker)))) {
        (*refused)->stop();
    }
    services.idle.offer(std::make_shared<PlatformIdle>(parts->idle));
    return monitors;
}

DesktopMonitors::~DesktopMonitors() = default;

std::optional<double> DesktopMonitors::idle_seconds() const { return idle_->idle_seconds(); }

void DesktopMonitors::set_capture_titles(bool titles) { capture_->set_capture_titles(titles); }

rerud::base::expected<void, std::string> DesktopMonitors::start_capture() {
    auto started = off_main_loop([&] { return capture_->start(); });
    if (!started) return rerud::base::unexpected(started.error().text());
    return {};
}

void DesktopMonitors::stop_capture() { capture_service_->stop(); }

std::shared_ptr<state::RunningService> DesktopMonitors::capture_service() const { return capture_service_; }

orchestrator::ServiceResult DesktopMonitors::start_capture_service() {
    if (auto started = start_capture(); !started) return rerud::base::unexpected(std::move(started.error()));
    return capture_service_;
}

}  // namespace rure::app::monitors
