// The mini timer as the program builds it, for tests on a real display server: a private
// folder with state.json, the application, the managed state with the mini timer switched on
// and onboarding done, and the main loop run by hand. The display (X11 or Wayland) must be
// chosen in the environment before `open`.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include <rure/app/state/app_state.hpp>
#include <rure/app/state/managed.hpp>
#include <rure/app/surface/mini/window.hpp>
#include <rure/app/surface/surface.hpp>
#include <rure/storage/store.hpp>

#include "support/managed_display.hpp"
#include "support/peers.hpp"

namespace rure::app::surface::mini::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using surface::testing::spawn_peer;

class MiniHarness {
public:
    explicit MiniHarness(const std::string& name)
        : folder_(fs::temp_directory_path() / ("rure-mini-" + name + "-" + std::to_string(::getpid()))) {
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "data");
        fs::create_directories(folder_ / "config");
    }
    ~MiniHarness() {
        mini.reset();
        app.reset();
        // A placement saved last is still on its way to state.json: the folder goes once it is
        // there, not while the writer puts the file in it.
        if (state) state->flush_runtime();
        fs::remove_all(folder_);
    }
    MiniHarness(const MiniHarness&) = delete;
    MiniHarness& operator=(const MiniHarness&) = delete;

    // Builds the application, the state and the mini timer; the error text when it failed.
    std::optional<std::string> open(std::optional<core::settings::MiniPlacement> saved) {
        auto store = storage::Store::open_in_memory(nullptr);
        if (!store) return "in-memory store: " + store.error().text();
        auto services = std::make_shared<state::Services>(std::move(*store));
        services->status = std::make_shared<state::SharedStatus>();
        core::settings::AppSettings settings;
        settings.mini_timer.enabled = true;
        settings.language = "en";
        core::settings::PersistedRuntime runtime;
        runtime.has_completed_onboarding = true;
        runtime.mini_timer.placement = saved;
        webview::AppConfig config;
        config.identifier = "app.ziduve.rure.minitest";
        auto created = webview::Application::create(std::move(config));
        if (!created) return created.error();
        app = std::move(*created);
        state = state::AppState::create(state::AppStateParts{
            .dirs = {folder_ / "data", folder_ / "config"},
            .services = std::move(services),
            .settings = settings,
            .runtime = runtime,
            .demo = false,
            .texts = nullptr,
            .emit = nullptr,
            .application = app.get(),
        });
        state::manage(state);
        surface = Surface::get_or_init(*app);
        mini = std::make_shared<MiniTimer>(*app, MiniHost{});
        mini->ready_fallback = 30s;  // the test reports ready and size itself
        return std::nullopt;
    }

    // Runs the main loop until `done` or the limit.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
        return surface::testing::pump_main_loop(done, limit);
    }

    // Creates the window, reports the page ready with its size and waits until it is shown;
    // the shown window's toolkit window, or null.
    GdkWindow* show(double width, double height) {
        mini->ensure_window();
        if (!pump([&] { return app->window(kWindowLabel) != nullptr; })) return nullptr;
        mini->on_ready();
        mini->report_size(width, height);
        if (!pump([&] { return mini->with_state([](MiniState& s) { return s.visible; }); })) return nullptr;
        GdkWindow* gdk = nullptr;
        pump([&] { return (gdk = gtk_widget_get_window(app->window(kWindowLabel)->gtk_window())) != nullptr; });
        return gdk;
    }

    // The file once the pending runtime write reached it.
    fs::path state_json() const {
        if (state) state->flush_runtime();
        return folder_ / "data" / "state.json";
    }

    std::unique_ptr<webview::Application> app;
    std::shared_ptr<state::AppState> state;
    std::shared_ptr<Surface> surface;
    std::shared_ptr<MiniTimer> mini;

private:
    fs::path folder_;
};

}  // namespace rure::app::surface::mini::testing
