#include "rure/app/surface/jobs.hpp"

#include <string_view>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/runtime/thread.hpp>
#include <rure/app/state/managed.hpp>

namespace rure::app::surface::jobs {

namespace {

std::shared_ptr<spdlog::logger> jobs_log() { return rerud::base::log::get("rure_app::surface::jobs"); }

// The job on a detached thread of its own; without one (the system's thread limit) it is
// logged and dropped, and the caller goes on.
void jobs_detached(std::string_view what, std::string name, std::function<void()> body) {
    if (auto started = runtime::spawn_detached(std::move(name), std::move(body)); !started) {
        jobs_log()->warn("{} not started: no thread ({})", what, started.error());
    }
}

}  // namespace

bool expire_highlight(state::AppState& state) {
    const auto now = state.now();
    bool removed = false;
    {
        const auto inner = state.lock();
        auto& highlight = inner->work.highlight;
        if (highlight && highlight->until <= now) {
            highlight.reset();
            removed = true;
        }
    }
    if (removed) state.request_snapshot(false);
    return removed;
}

void spawn_highlight_expiry(std::weak_ptr<state::AppState> state, std::chrono::milliseconds wait) {
    jobs_detached("entry highlight expiry", "rure-highlight", [state = std::move(state), wait] {
        // sleep_for continues after an interruption with the time that is left.
        std::this_thread::sleep_for(wait);
        if (const auto held = state.lock()) expire_highlight(*held);
    });
}

void spawn_mini_scale_change(webview::Application& app, std::function<void()> step, std::chrono::milliseconds settle) {
    jobs_detached("mini timer re-placement", "rure-mini-scale", [app = app.weak(), step = std::move(step), settle] {
        std::this_thread::sleep_for(settle);
        webview::Application::post_to_main_loop([app, step] {
            if (app.lock()) step();
        });
    });
}

void spawn_mini_unavailable() {
    jobs_detached("mini timer snapshot", "rure-mini-gone", [] {
        if (const auto state = state::managed()) state->request_snapshot(false);
    });
}

}  // namespace rure::app::surface::jobs
