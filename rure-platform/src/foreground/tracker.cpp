#include "rure/platform/foreground/tracker.hpp"

#include <unistd.h>

#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include <rerud/base/log.hpp>

#include "detail/log_form.hpp"

namespace rure::platform::foreground {
namespace {

auto tracker_log() { return rerud::base::log::get("rure_platform::foreground"); }

struct Credited {
    std::string platform_key;
    std::string display_name;
    double seconds = 0;
};

struct State {
    std::optional<ObservedApp> current;
    UtcDateTime since;
    std::optional<UtcDateTime> lost_at;
    std::unordered_map<std::string, Credited> seconds_by_app;
    double unidentified_seconds = 0;
    bool unidentified = false;
    std::optional<UtcDateTime> last_tick;

    void accrue(UtcDateTime now) {
        if (last_tick) {
            // Whole milliseconds of the step itself (sub-millisecond steps credit nothing).
            const std::int64_t ms = std::max<std::int64_t>(0, whole_millis_between(now, *last_tick));
            const double elapsed = static_cast<double>(ms) / 1000.0;
            if (unidentified) {
                unidentified_seconds += elapsed;
            } else if (current) {
                auto& entry = seconds_by_app[current->platform_key];
                entry.platform_key = current->platform_key;
                entry.display_name = current->display_name;
                entry.seconds += elapsed;
            }
        }
        last_tick = now;
    }

    // Whether the current application changed.
    bool apply(const ForegroundObservation& observation, UtcDateTime now) {
        accrue(now);
        if (std::holds_alternative<NoActiveWindow>(observation)) return false;
        unidentified = std::holds_alternative<UnidentifiedWindow>(observation);
        const auto* app = std::get_if<ObservedApp>(&observation);
        if (app == nullptr) {
            if (current && !lost_at) lost_at = now;
            return false;
        }
        if (current && current->platform_key == app->platform_key) {
            const bool renamed = current->display_name != app->display_name;
            current = *app;
            lost_at.reset();
            return renamed;
        }
        current = *app;
        since = now;
        lost_at.reset();
        return true;
    }

    std::optional<ForegroundApp> snapshot(UtcDateTime now) const {
        if (!current) return std::nullopt;
        return ForegroundApp{current->platform_key, current->display_name, std::max(since, lost_at.value_or(now))};
    }
};

}  // namespace

struct TrackerShared {
    std::shared_ptr<Clock> clock;
    mutable std::mutex state_mutex;
    State state;
    mutable std::mutex status_mutex;
    ForegroundStatus status = ForegroundStatus::unavailable(UnavailableReason::UnsupportedOs);
    mutable std::mutex title_mutex;
    std::optional<std::pair<std::string, std::string>> title;  // platform key, window title
    std::mutex backend_mutex;
    std::unique_ptr<ForegroundBackendHandle> backend;

    ~TrackerShared() {
        // The last handle is gone: the backend stops with it (detached when this runs on the
        // backend's own thread).
        if (backend) backend->stop();
    }
};

std::string_view unavailable_reason_name(UnavailableReason reason) noexcept {
    switch (reason) {
        case UnavailableReason::Wayland: return "Wayland";
        case UnavailableReason::NoDisplay: return "NoDisplay";
        case UnavailableReason::BackendFailed: return "BackendFailed";
        case UnavailableReason::NoActiveWindowSupport: return "NoActiveWindowSupport";
        case UnavailableReason::Stopped: return "Stopped";
        case UnavailableReason::UnsupportedOs: return "UnsupportedOs";
    }
    return "UnsupportedOs";
}

std::string ForegroundStatus::text() const {
    if (active) return "Active { backend: X11ActiveWindow }";
    return fmt::format("Unavailable {{ reason: {}, detail: {} }}", unavailable_reason_name(reason),
                       detail::optional_text(this->detail));
}

ForegroundTracker::ForegroundTracker(std::shared_ptr<Clock> clock) : shared_(std::make_shared<TrackerShared>()) {
    shared_->clock = std::move(clock);
}

std::optional<ForegroundTracker> ForegroundTracker::lock(const std::weak_ptr<TrackerShared>& weak) {
    auto shared = weak.lock();
    if (!shared) return std::nullopt;
    return ForegroundTracker(std::move(shared));
}

void ForegroundTracker::observe(const ForegroundObservation& observation) {
    const UtcDateTime now = shared_->clock->now();
    bool changed = false;
    std::optional<ForegroundApp> app;
    {
        std::lock_guard lock(shared_->state_mutex);
        changed = shared_->state.apply(observation, now);
        app = shared_->state.snapshot(now);
    }
    if (changed)
        tracker_log()->debug("foreground app changed app={}",
                        detail::optional_with(app, [](const ForegroundApp& a) { return detail::quoted(a.platform_key); }));
}

void ForegroundTracker::set_status(ForegroundStatus status) {
    std::lock_guard lock(shared_->status_mutex);
    shared_->status = std::move(status);
}

void ForegroundTracker::set_backend(std::unique_ptr<ForegroundBackendHandle> backend) {
    std::lock_guard lock(shared_->backend_mutex);
    shared_->backend = std::move(backend);
}

void ForegroundTracker::stop() {
    std::unique_ptr<ForegroundBackendHandle> backend;
    {
        std::lock_guard lock(shared_->backend_mutex);
        backend = std::move(shared_->backend);
    }
    if (!backend) return;
    backend->stop();
    set_status(ForegroundStatus::unavailable(UnavailableReason::Stopped));
}

std::optional<ForegroundApp> ForegroundTracker::current() const {
    const UtcDateTime now = shared_->clock->now();
    std::lock_guard lock(shared_->state_mutex);
    return shared_->state.snapshot(now);
}

ForegroundStatus ForegroundTracker::status() const {
    std::lock_guard lock(shared_->status_mutex);
    return shared_->status;
}

bool ForegroundTracker::is_unidentified() const {
    std::lock_guard lock(shared_->state_mutex);
    return shared_->state.unidentified;
}

std::optional<std::string> ForegroundTracker::title_for(std::string_view platform_key) const {
    std::lock_guard lock(shared_->title_mutex);
    if (shared_->title && shared_->title->first == platform_key) return shared_->title->second;
    return std::nullopt;
}

DominantApp ForegroundTracker::take_dominant() {
    const UtcDateTime now = shared_->clock->now();
    std::lock_guard lock(shared_->state_mutex);
    State& s = shared_->state;
    s.accrue(now);
    auto apps = std::move(s.seconds_by_app);
    s.seconds_by_app.clear();
    const double m = s.unidentified_seconds;
    s.unidentified_seconds = 0;
    if (apps.empty()) return {m > 0 ? DominantApp::Kind::Unidentified : DominantApp::Kind::Nothing, {}, {}, 0};
    const Credited* best = nullptr;
    for (const auto& [key, entry] : apps) {
        if (best == nullptr || entry.seconds > best->seconds ||
            (entry.seconds == best->seconds && entry.platform_key < best->platform_key))
            best = &entry;
    }
    const double t = best->seconds;
    if (t <= 0 && m <= 0) return {};
    if (t >= m) return {DominantApp::Kind::App, best->platform_key, best->display_name, t};
    return {DominantApp::Kind::Unidentified, {}, {}, 0};
}

ForegroundOptions ForegroundOptions::current_process() {
    return {{"rure"}, SystemClock::shared(), static_cast<std::uint32_t>(::getpid()), detect_display_session()};
}

}  // namespace rure::platform::foreground
