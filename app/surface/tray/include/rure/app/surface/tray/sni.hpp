// The app's side of its own StatusNotifierItem: at most one item alive on the "rure-sni" worker
// thread, fed whole item contents and menus through a command queue, with the two symbolic
// glyphs written into a private folder under XDG_RUNTIME_DIR so that the tray host can load them
// by name. Each registration attempt carries a number; its outcome (registered, failed, slow
// after 4 s, lost to a new watcher) is posted to the event loop, where outcomes of any attempt
// but the running one are dropped. Log target: rure_app::surface::tray::sni.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <rerud/base/markup.hpp>
#include <rerud/desktop/sni.hpp>

#include "rure/app/surface/tray/model.hpp"

namespace rure::app::surface::tray {

// The outcome of one registration attempt of the own item.
namespace outcome {
struct Registered {};
struct Failed {
    std::string reason;
};
struct Slow {};
struct Lost {
    std::string reason;
};
}  // namespace outcome
using SniOutcome = std::variant<outcome::Registered, outcome::Failed, outcome::Slow, outcome::Lost>;
// "Registered", "Failed(reason)", "Slow", "Lost(reason)".
std::string debug_text(const SniOutcome& outcome);
// The variant's name alone.
std::string_view outcome_name(const SniOutcome& outcome);

namespace sni {

using ItemProps = ::rerud::desktop::sni::SniItemContent;

inline constexpr std::string_view kIdleIconName = "rure-idle-symbolic";
inline constexpr std::string_view kRunningIconName = "rure-running-symbolic";
inline constexpr std::chrono::seconds kSlowAfter{4};
inline constexpr std::chrono::seconds kStopWait{1};

// How the item's side reaches the event loop and the rest of the tray.
struct Glue {
    // Runs the task on the event loop; false (with the reason) when the loop refused it.
    std::function<std::optional<std::string>(std::function<void()>)> post;
    // An outcome of the running attempt, on the event loop.
    std::function<void(SniOutcome)> on_outcome;
    // An event of the item, on the thread that produced it (attempt number first).
    std::function<void(std::uint64_t, ::rerud::desktop::sni::SniEvent)> on_event;
};

struct StartOptions {
    // The value of XDG_RUNTIME_DIR (none: unset).
    std::optional<std::string> runtime_dir;
    std::chrono::milliseconds slow_after = kSlowAfter;
    ::rerud::desktop::sni::RegisterOptions registration;
};
StartOptions start_options_from_environment();

// The embedded SVG documents of the two symbolic glyphs.
std::string_view glyph_svg(bool running);

// The private folder "{runtime}/rure/tray-icons" (0700, owned like the runtime folder) with both
// glyph files current; none when it cannot be had (then the icon is given as pixmaps only).
std::optional<std::filesystem::path> prepare_icon_folder(const std::optional<std::string>& runtime_dir);

using ::rerud::base::escape_markup;
::rerud::desktop::sni::SniToolTip tooltip(std::string_view text);
void apply_label(ItemProps& props, std::string_view label);
std::vector<::rerud::desktop::sni::SniPixmap> pixmaps(const TrayIconSpec& icon);
void apply_icon(ItemProps& props, const TrayIconSpec& icon);
ItemProps initial_props(const TrayModel& model, const std::optional<std::string>& icon_folder);
std::vector<::rerud::desktop::dbusmenu::TrayMenuItem> menu_items(const std::vector<TrayMenuItem>& menu);

// Stops the item that runs, takes the next attempt number, prepares the icon folder and starts
// "rure-sni" and "rure-sni-timeout". False when the worker could not be started.
bool start(const Glue& glue, const TrayModel& model, const StartOptions& options = start_options_from_environment());
// Ends the running item and waits up to 1 s for the worker to confirm; returns at once when no
// item runs.
void stop();
// Sends `Stop` to the running item and returns without waiting (for callers on the event loop).
void stop_detached();
// Applies what is given; sends an update only when a property changed.
void set_status(const std::optional<TrayIconSpec>& icon, const std::optional<std::string>& tooltip_text,
                const std::optional<std::string>& label);
void set_menu(const TrayModel& model);
// The whole model: new properties (the icon folder kept), then the menu.
void refresh(const TrayModel& model);
// Whether a worker runs and the number of the latest attempt.
std::pair<bool, std::uint64_t> current_attempt();
// The properties last handed to the worker (none when no worker runs).
std::optional<ItemProps> current_props();

// Posts the outcome; on the event loop it reaches `glue.on_outcome` only when it belongs to the
// running attempt.
void post_event(const Glue& glue, std::uint64_t attempt, SniOutcome outcome);

}  // namespace sni
}  // namespace rure::app::surface::tray
