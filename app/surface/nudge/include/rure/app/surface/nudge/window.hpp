// The "nudge" window: small, undecorated, above other windows, never focused, in the
// top-right corner of a monitor's work area and just below a floating mini timer sitting
// there. Built once off the main thread and kept hidden between nudges; its page gets the
// nudge by "nudge://show", says when it is ready and how tall it is, and answers by itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <rure/app/surface/nudge/presentation.hpp>
#include <rure/webview/application.hpp>

namespace rure::app::surface::nudge {

inline constexpr std::string_view kWindowLabel = "nudge";
// Width of the nudge page, logical pixels; the margin to the work area's edges and the gap
// below a mini timer, logical pixels.
inline constexpr double kWindowWidth = 300.0;
inline constexpr double kWindowMargin = 12.0;
inline constexpr double kMiniGap = 6.0;

// Where the window goes: its logical size and, when positioned, its physical position.
struct NudgeWindowPlan {
    int width = 0;
    int height = 0;
    std::optional<std::pair<int, int>> position;
    bool operator==(const NudgeWindowPlan&) const = default;
};

// The monitor for the window: the remembered one found again (same name, position and
// size), a remembered name that exactly one monitor bears, the monitor holding the pointer,
// the primary, the first. None when there is none.
std::optional<NudgeMonitor> choose_monitor(const std::optional<NudgeMonitor>& remembered,
                                           const std::vector<NudgeMonitor>& monitors,
                                           std::optional<std::pair<double, double>> pointer,
                                           const std::optional<NudgeMonitor>& primary);

// Size and position on `monitor` for a page `content_height` logical pixels tall, below
// `mini` (physical pixels) when it overlaps. Without a monitor (Wayland, nothing found) only
// the size; with an empty work area neither.
std::optional<NudgeWindowPlan> plan_window(const std::optional<NudgeMonitor>& monitor, double content_height,
                                           const std::optional<PanelRect>& mini);

// The program's side of the window, on the application `app`. Made shared: its threads and the
// jobs they post hold it for as long as they use it, also past the quit that lets it go.
class NudgeWindow : public std::enable_shared_from_this<NudgeWindow> {
public:
    NudgeWindow(webview::Application& app, std::shared_ptr<Nudges> nudges);

    // Presents `nudge`: builds the window when there is none, waits for its page, else shows
    // it at once.
    void show_window(const ipc::NudgeRequest& nudge);
    void hide_window();
    // "nudge_ready" (also the ready wait's end).
    void on_ready();
    // "nudge_report_height": the page's height in its own CSS pixels (main thread).
    void report_height(const std::string& nudge_id, double css_height);
    // The page's zoom changed with the desktop's text scale: the window takes the height the
    // page last reported in the new zoom (main thread).
    void page_zoom_changed();
    // The mini timer was shown, hidden or moved.
    void restack();
    // The window manager asked to close the window: the current nudge is answered "close".
    void on_close_requested();

    // How long the page gets to say it is ready.
    std::chrono::milliseconds ready_wait{2000};

private:
    void create_window(const ipc::NudgeRequest& nudge);
    void await_ready(const std::string& nudge_id);
    void request_placement(const std::string& nudge_id, bool show);
    void place_window(const std::string& nudge_id, bool show);
    std::vector<NudgeMonitor> monitors() const;

    webview::Application& app_;
    // The window lives as long as the process: other threads reach the application through
    // `main_`, its delayed jobs check on it through `alive_`.
    const webview::Application::Handle main_;
    const std::weak_ptr<webview::Application> alive_;
    std::shared_ptr<Nudges> nudges_;
    std::mutex creation_mutex_;
};

}  // namespace rure::app::surface::nudge
