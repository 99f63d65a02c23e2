// The mini timer's hot paths: the page's state for 50 running timers and nine candidates (each
// tick and snapshot), and one drag step from the page's command to the window's move.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <rure/app/surface/mini/model.hpp>
#include <rure/app/surface/mini/window.hpp>

namespace {
namespace mini_bench {

using rure::app::surface::mini::UtcDateTime;
namespace ipc = rure::app::ipc;
namespace mini = rure::app::surface::mini;

const UtcDateTime kNow = *UtcDateTime::from_unix(1'800'000'000);

std::vector<ipc::RunningTimer> timers(int n) {
    std::vector<ipc::RunningTimer> out;
    for (int i = 0; i < n; ++i) {
        ipc::RunningTimer t;
        t.entry_id = fmt::format("entry-{}", i);
        t.started_at = *UtcDateTime::from_unix(1'800'000'000 - 60 * (i + 1));
        t.description = fmt::format("Task number {}", i);
        t.project_id = fmt::format("p{}", i);
        t.project_name = fmt::format("Project {}", i);
        t.client_color = i % 3 == 0 ? std::optional<std::string>() : std::optional<std::string>("#3B82F6");
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<ipc::MiniTimerProject> candidates() {
    std::vector<ipc::MiniTimerProject> out;
    for (int i = 0; i < 9; ++i) out.push_back({fmt::format("p{}", i * 7), fmt::format("Project {}", i), "#112233"});
    return out;
}

void BM_MiniTimerState(benchmark::State& state) {
    const auto running = timers(50);
    const auto offered = candidates();
    for (auto _ : state) {
        auto s = mini::mini_timer_state(running, kNow, rure::core::settings::TrayLabelMode::taskAndTime, "en", offered);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_MiniTimerState)->Unit(benchmark::kMicrosecond);

// A real window on the display (run under Xvfb): "dragMove" from the command's body to the
// position handed to the window.
void BM_MiniDragMove(benchmark::State& state) {
    rure::webview::AppConfig config;
    config.identifier = "app.ziduve.rure.bench";
    auto app = rure::webview::Application::create(std::move(config));
    if (!app) {
        state.SkipWithError("no display");
        return;
    }
    rure::webview::WindowOptions options;
    options.label = std::string(mini::kWindowLabel);
    options.url = "about:blank";
    options.width = 120;
    options.height = 32;
    options.decorations = false;
    if (!(*app)->create_window(options)) {
        state.SkipWithError("no window");
        return;
    }
    auto timer = std::make_shared<mini::MiniTimer>(**app, mini::MiniHost{});
    timer->with_state([](mini::MiniState& s) {
        s.window_state = mini::WindowState::Created;
        s.backend = ipc::MiniBackend::floating;
        s.rect = mini::MiniRect{100, 100, 120, 32};
        s.drag = mini::MiniDrag{std::pair(10.0, 10.0), std::nullopt, std::nullopt};
    });
    double step = 1;
    for (auto _ : state) {
        timer->on_pointer(ipc::MiniPointerPhase::dragMove, step, 0);
        step = -step;
    }
}
BENCHMARK(BM_MiniDragMove)->Unit(benchmark::kMicrosecond);

}  // namespace mini_bench
}  // namespace
