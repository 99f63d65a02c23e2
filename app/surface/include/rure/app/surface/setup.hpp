// Bringing the desktop surface up, once per run, on the event-loop thread: the suite
// presence (a start that finds it held elsewhere ends with exit 0), the desktop profile (its
// session-bus probes run off the main thread; the set-up goes on in order when they return),
// the first snapshot and the panel presentation, the hidden panel window, the tray, the exit
// hook, screen changes, the snapshot listener, the tray tick, the activation service, the
// desktop watchers, the "rure://" scheme under an AppImage, the process's own launch
// arguments, the onboarding check, the nudge and the mini timer.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rerud/base/expected.hpp>
#include <rerud/graph/app_registry.hpp>
#include <rure/webview/application.hpp>

#include "rure/app/surface/launch_args.hpp"
#include "rure/app/surface/surface.hpp"

namespace rure::app::surface {

// The thread that ran the set-up (the event loop's); empty before.
std::optional<std::thread::id> main_thread();

// What announcing the suite presence found.
struct PresenceOutcome {
    enum class Kind { announced, no_container, no_executable, held_elsewhere, not_announced };
    Kind kind = Kind::not_announced;
    std::string text;                                     // the error, or the executable when announced
    std::shared_ptr<rerud::graph::AppPresence> presence;  // announced: the held lock
};
// Registers rure in the suite container's app registry, taking its presence lock (locating the
// container when no folder is given). Given the lock this process already holds, it writes the
// registration again under that lock and takes no second one.
PresenceOutcome announce_presence(const std::optional<std::filesystem::path>& container, std::string_view version,
                                  std::shared_ptr<rerud::graph::AppPresence> held = nullptr);

inline constexpr std::string_view kAnotherInstanceLine = "another Rure instance is running (rerud presence held) — exiting";

// A start's arguments carried out against the surface (toggle, new entry, stop-all, links).
class SurfaceLaunchHost final : public LaunchHost {
public:
    SurfaceLaunchHost(std::shared_ptr<Surface> surface, std::function<void()> stop_all,
                      std::function<bool()> startup_failed)
        : surface_(std::move(surface)), stop_all_(std::move(stop_all)), startup_failed_(std::move(startup_failed)) {}
    void toggle_panel(LaunchReason reason) override;
    void ensure_panel(LaunchReason reason) override;
    void open_new_entry() override;
    void stop_all_timers() override;
    void handle_deep_link(const std::string& link) override;
    std::uint8_t profile_mode() const override;
    bool startup_failed() const override;

private:
    std::shared_ptr<Surface> surface_;
    std::function<void()> stop_all_;
    std::function<bool()> startup_failed_;
};

struct SetupOptions {
    std::vector<std::string> argv;   // the process's own arguments, program path first
    std::string version;             // registered with the presence
    std::vector<std::string> deep_link_schemes;
    bool probe_build = false;
    // Runs "stop_all_timers" in the background (a start's "--stop-all").
    std::function<void()> stop_all_timers;
    std::function<bool()> startup_failed;
    // Whether a later start handed over now is still carried out (false once the quit has
    // begun); asked on the thread that receives it. Empty: always.
    std::function<bool()> later_starts_accepted;
    // Runs one named, timed teardown step at the end of the event loop.
    TeardownStep teardown_step;
    // Whether the mini timer can be a layer surface on this Wayland session (main thread);
    // empty: it cannot.
    std::function<bool()> layer_shell_available;
    // Logs a part of the surface that is not in this build.
    std::function<void(std::string_view what)> not_started;
};

using SetupDone = std::function<void(rerud::base::expected<void, std::string>)>;

// Runs the set-up; `done` is called on the main thread with success or the panel window's
// creation error. A start that finds the presence held elsewhere quits with 0 and never calls
// `done`.
void setup(webview::Application& app, SetupOptions options, SetupDone done);

// A later start's arguments: carried out on the surface, or, while it is still being set up,
// kept and carried out once it is (main thread).
void later_start(const std::vector<std::string>& argv, const std::string& cwd);

// A monitor was added or removed, or the screen changed size.
void on_screen_changed(Surface& surface);

}  // namespace rure::app::surface
