// The main window's size per monitor: it opens again at the size the user gave it on that
// monitor (or filling the work area), centred on the monitor where the user is working,
// never larger than the work area; user resizes are remembered in "window-sizes.json" in
// the configuration folder. Works on the GTK window itself; every function here except
// `place_and_front`'s queued part runs on the GTK main thread.
//
// Wiring: the application creates one GeometryState at start (the tracked label "main",
// the minimum inner size 940 × 600, the configuration folder asked on every use), calls
// `place_and_front` whenever it creates or re-shows the main window, hands the tracked
// window's events to `on_window_event`, and calls `save_sizes` when the application exits,
// when an exit with a code is requested, and before the main window closes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rerud/window/geometry_tracker.hpp>

typedef struct _GtkWindow GtkWindow;

namespace rerud::window {

inline constexpr const char* kGeometryPluginName = "rerud-window-geometry";
inline constexpr const char* kSizesFileName = "window-sizes.json";

struct GeometryConfig {
    std::string label = "main";
    Size min_inner{940, 600};
    // The folder holding the size file; nothing while it is not known (sizes are then
    // neither read nor written).
    std::function<std::optional<std::filesystem::path>()> config_folder;
};

class GeometryState {
public:
    explicit GeometryState(GeometryConfig config) : config_(std::move(config)) {}

    const std::string& label() const { return config_.label; }
    Size min_inner() const;
    std::optional<std::filesystem::path> sizes_file() const;

    // The tracking record; held for short steps (and across a save's file read and write).
    std::mutex& lock() { return mutex_; }
    GeometryTracker& tracker() { return tracker_; }

private:
    GeometryConfig config_;
    mutable std::mutex mutex_;
    GeometryTracker tracker_;
};

// Events of the tracked window and of the application that the geometry follows.
enum class GeometryEvent {
    AppExit,               // the application exits
    ExitRequestedWithCode, // an exit with an exit code was requested
    Resized,
    Focused,
    Blurred,
    Moved,
    Destroyed,
    ThemeChanged,
    CloseRequested,
    ScaleFactorChanged,
    EventsCleared,         // the event loop has handled all pending events
};

// Un-minimises, queues the placement (when there is a state) on the main loop, shows and
// focuses the window; the placement thus runs after the show. `requested` is the monitor
// the request came from, `created` whether the caller has just created the window.
void place_and_front(GtkWindow* window, const std::shared_ptr<GeometryState>& state,
                     const std::optional<MonitorArea>& requested, bool created);

// Places the main window (main thread): size from the file for the target monitor,
// centred on X11; a re-shown window that still fits stays where it is.
void place_work_window(GtkWindow* window, const std::shared_ptr<GeometryState>& state,
                       const std::optional<MonitorArea>& requested, bool created);

// Writes the sizes the user changed; failures are logged at debug level.
void save_sizes(GtkWindow* window, GeometryState& state);

// Follows one event of the tracked window (`window` may be null for AppExit when the
// window is gone). A scale change schedules EventsCleared on the main loop itself.
void on_window_event(GtkWindow* window, const std::shared_ptr<GeometryState>& state, GeometryEvent event);

// The window's measurement when it is in a normal state and mapped.
std::optional<WindowMeasure> measure(GtkWindow* window);

// Window-system helpers (main thread).
bool is_normal_state(GtkWindow* window);
std::optional<Size> frame_size(GtkWindow* window);
Size decoration_size(GtkWindow* window);
bool is_x11(GtkWindow* window);
std::optional<MonitorArea> current_monitor(GtkWindow* window);
std::optional<MonitorArea> pointer_monitor(GtkWindow* window);

}  // namespace rerud::window
