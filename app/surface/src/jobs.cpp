#include "rure/app/surface/jobs.hpp"

#include <thread>

#include <rure/app/state/managed.hpp>

namespace rure::app::surface::jobs {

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
    std::thread([state = std::move(state), wait] {
        // sleep_for continues after an interruption with the time that is left.
        std::this_thread::sleep_for(wait);
        if (const auto held = state.lock()) expire_highlight(*held);
    }).detach();
}

void spawn_mini_scale_change(webview::Application& app, std::function<void()> step, std::chrono::milliseconds settle) {
    std::thread([app = app.weak(), step = std::move(step), settle] {
        std::this_thread::sleep_for(settle);
        webview::Application::post_to_main_loop([app, step] {
            if (app.lock()) step();
        });
    }).detach();
}

void spawn_mini_unavailable() {
    std::thread([] {
        if (const auto state = state::managed()) state->request_snapshot(false);
    }).detach();
}

}  // namespace rure::app::surface::jobs
