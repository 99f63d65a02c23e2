// The mini timer window: small, undecorated, always on top, never focused, labelled "mini";
// it exists while the setting is on, the desktop can host it and the program is not quitting,
// and shows after its page said it is ready and how large it is (or after 2 s). The floating
// window (X11) is placed by the program in a saved corner, dragged with the pointer, snapped
// to the edges, and takes over moves the window manager makes after a quiet 400 ms; on Wayland
// it is a layer surface positioned by margins. Log target: rure_app::surface::mini.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <rerud/base/expected.hpp>
#include <rure/app/ipc/views/shell.hpp>
#include <rure/app/ipc/views/window.hpp>
#include <rure/app/surface/mini/placement.hpp>
#include <rure/app/surface/peers.hpp>
#include <rure/webview/application.hpp>

typedef struct _GdkMonitor GdkMonitor;

namespace rure::app::surface::mini {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kWindowLabel = "mini";

enum class WindowState : std::uint8_t { None, Creating, Created };

// The mini timer's shared state; one mutex, never held across a window, framework or state call.
struct MiniState {
    WindowState window_state = WindowState::None;
    ipc::MiniBackend backend = ipc::MiniBackend::none;
    std::uint64_t generation = 0;
    bool page_ready = false;
    bool size_known = false;
    bool visible = false;
    bool layer_initialised = false;
    bool released = false;
    std::optional<Instant> shown_at;
    bool panel_shown = false;
    std::optional<PanelRect> panel_rect;
    // The page's size in its own pixels, and how many logical pixels one of them takes.
    double reported_width = 0;
    double reported_height = 0;
    double page_zoom = 1;
    std::optional<ipc::MiniTimerState> last_state;
    std::uint64_t emit_seq = 0;
    bool opens_down = false;
    // Placement and dragging (physical pixels unless said otherwise).
    std::optional<MiniRect> rect;
    std::optional<MiniMonitor> monitor;
    std::optional<std::string> monitor_name;
    std::optional<std::pair<double, double>> applied_position;
    std::optional<std::pair<double, double>> press;  // logical pixels
    std::optional<MiniDrag> drag;
    std::optional<Instant> placed_at;
    std::optional<Instant> suppress_until;
    std::pair<double, double> wm_offset{0, 0};
    std::uint64_t move_generation = 0;
    bool adoption_pending = false;
};

// What a "moved" event of the window means.
enum class WmMove : std::uint8_t { Ignored, Echo, OffsetLearned, Moved, AdoptLater };
// Takes in a position the window manager reported (physical pixels) at `now`; AdoptLater when
// the move is to be adopted once no further move follows for 400 ms (the generation to compare
// is `state.move_generation` then).
WmMove learn_wm_move(MiniState& state, double x, double y, Instant now);

// What the mini timer needs of the rest of the program.
struct MiniHost {
    // Writes the `miniTimer` settings group (settings.json, then a new snapshot).
    std::function<rerud::base::expected<void, std::string>(core::settings::MiniTimerSettings)> apply_settings;
    std::function<Instant()> now = [] { return std::chrono::steady_clock::now(); };
};

class MiniTimer : public std::enable_shared_from_this<MiniTimer> {
public:
    MiniTimer(webview::Application& app, MiniHost host);

    template <class Fn>
    auto with_state(Fn&& fn) {
        const std::lock_guard lock(mutex_);
        return fn(state_);
    }

    // ---- window life
    void ensure_window();
    ipc::MiniTimerShellState availability();
    ipc::MiniTimerState on_ready();
    // The page's size in its own CSS pixels (main thread).
    void report_size(double width, double height);
    // The page's zoom changed with the desktop's text scale: the window takes the size the page
    // last reported in the new zoom (main thread). The page reports nothing: its CSS size stays.
    void page_zoom_changed();
    void sync_visibility();
    void emit_state();
    void destroy_window();
    void release();
    void toggle_setting();
    // The window was asked to close while the mini timer is on. A floating window is closed by
    // the user through the window manager: the mini timer is switched off. A layer surface is
    // closed by the compositor alone, when the output that showed it went away: the setting
    // stays, and the window is made again on an output the display still has.
    void close_requested();
    void set_panel_state(bool shown, std::optional<PanelRect> rect);
    std::optional<PanelRect> floating_rect(bool only_visible);

    // ---- placement and dragging
    // "down" gives the press's offset in the page's CSS pixels, "dragMove" the pointer's movement
    // on the screen in logical pixels (main thread).
    void on_pointer(ipc::MiniPointerPhase phase, double dx, double dy);
    void reset_position();
    void place();
    void adopt_position();
    void learn_wm_origin_offset(double x, double y);
    void spawn_replace();
    void suppress_adoption();
    void replace_after_display_change();
    void check_display_geometry();

    std::chrono::milliseconds ready_fallback{2000};
    std::chrono::milliseconds adoption_quiet{400};

private:
    void create_window(std::uint64_t generation, ipc::MiniBackend backend);
    void on_layer_shell_failed();
    ipc::MiniTimerState build_state();
    void on_main(std::function<void()> fn);
    // Posts `fn` to the main loop; it is dropped when it finds the application gone.
    void post_main(std::function<void()> fn);
    std::optional<std::pair<MiniMonitor, MiniPlacement>> resolve_target();
    std::optional<MiniMonitor> window_monitor();
    std::vector<MiniMonitor> monitors();
    std::optional<MiniPlacement> saved_placement();
    void save_placement(const std::optional<MiniPlacement>& placement);
    void apply_rect(const MiniRect& rect, const MiniMonitor& monitor, const std::optional<std::string>& name);
    void set_window_size(double width, double height);
    void apply_layer_placement(const MiniPlacement& placement);
    std::pair<double, double> layer_drag_range();
    // How far from its corner the bar may sit and still lie inside `monitor` (logical pixels);
    // none without a monitor.
    std::optional<std::pair<double, double>> layer_room(GdkMonitor* monitor);
    // Where a layer surface shows `saved`: no further from its corner than `monitor` allows (the
    // saved placement's monitor; without it, the smallest one).
    MiniPlacement layer_shown_placement(const MiniPlacement& saved, GdkMonitor* monitor);
    void after_move();
    // The page's list unfolds downwards from a top corner; the page hears of a change.
    void set_opens_down(MiniCorner corner);

    webview::Application& app_;
    // The timer lives as long as the process: other threads reach the application through
    // `main_`, its delayed jobs check on it through `alive_`.
    const webview::Application::Handle main_;
    const std::weak_ptr<webview::Application> alive_;
    MiniHost host_;
    std::mutex mutex_;
    MiniState state_;
    std::mutex toggle_mutex_;
};

// The process's mini timer on `app`; `host` counts at the first call.
std::shared_ptr<MiniTimer> program(webview::Application& app, MiniHost host = {});
// The surface's mini peer over it.
MiniPeer peer(webview::Application& app, MiniHost host);
// "mini_timer_ready", "mini_timer_report_size", "mini_timer_pointer", "mini_timer_reset_position".
void register_commands(webview::Application& app);

}  // namespace rure::app::surface::mini
