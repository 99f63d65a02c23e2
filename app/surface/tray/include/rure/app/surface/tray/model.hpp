// What the tray shows, as a pure function of the last UI snapshot, the time and the tray theme:
// the menu tree, the icon description (idle, one timer, several with client-coloured dots), the
// tooltip, the label beside the icon and the panel window's title. Also the menu ids and what
// choosing one asks for (`TrayAction`), the menu's structural fingerprint and the comparisons the
// update pipeline uses to decide between a rebuild and an in-place text update, and the next
// instant at which a minute shown by the tray changes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/snapshot.hpp>
#include <rure/app/surface/profile.hpp>
#include <rure/core/time.hpp>

namespace rure::app::surface::tray {

using core::time::UtcDateTime;

// A colour as four bytes R, G, B, A from the lowest byte up (0xff49b9e9 is 233, 185, 73, 255).
using Rgba32 = std::uint32_t;
inline constexpr Rgba32 kDefaultTimerColor = 0xff49b9e9;

enum class TrayIconState : std::uint8_t { idle = 0, running = 1, multi = 2 };
// "Idle", "Running", "Multi".
std::string_view icon_state_name(TrayIconState state);

struct TrayIconSpec {
    std::vector<Rgba32> dots;  // one per running timer, only when two or more run
    TrayTheme theme = TrayTheme::Dark;
    TrayIconState state = TrayIconState::idle;
    bool operator==(const TrayIconSpec&) const = default;
};

// One entry of the menu tree.
struct TrayMenuItem {
    enum class Kind : std::uint8_t { Item, Check, Submenu, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;                // Check only
    std::vector<TrayMenuItem> children;  // Submenu only

    static TrayMenuItem item(std::string id, std::string label, bool enabled = true);
    static TrayMenuItem check(std::string id, std::string label, bool enabled, bool checked);
    static TrayMenuItem submenu(std::string id, std::string label, std::vector<TrayMenuItem> children,
                                bool enabled = true);
    static TrayMenuItem separator();
    bool operator==(const TrayMenuItem&) const = default;
};

struct TrayModel {
    std::vector<TrayMenuItem> menu;
    TrayIconSpec icon;
    std::string tooltip;
    std::string label;  // empty: no label
    std::string window_title;
    bool operator==(const TrayModel&) const = default;
};

// What a menu entry asks for.
namespace action {
struct Open {};
struct Stop {
    std::string entry_id;
};
struct ShowRunning {};
struct StopAll {};
struct Start {
    std::string project_id;
    ipc::StartMode mode = ipc::StartMode::replace;
    bool backdate = false;
};
struct AssignMeetings {};
struct TimeEntry {};
struct Reports {};
struct Settings {};
struct Quit {};
struct ToggleMiniTimer {};
}  // namespace action
using TrayAction = std::variant<action::Open, action::Stop, action::ShowRunning, action::StopAll, action::Start,
                                action::AssignMeetings, action::TimeEntry, action::Reports, action::Settings,
                                action::Quit, action::ToggleMiniTimer>;
// The variant's name and its contents, texts quoted and escaped: `Stop("e1")`,
// `Start { project_id: "p1", mode: Parallel, backdate: false }`.
std::string debug_text(const TrayAction& action);

std::optional<TrayAction> parse_menu_id(std::string_view id);

namespace model {

TrayModel build(const ipc::AppSnapshot& snapshot, UtcDateTime now, TrayTheme theme);
std::vector<TrayMenuItem> menu(const ipc::AppSnapshot& snapshot, UtcDateTime now, std::string_view language);
// One colour per running timer: its client colour, or the default one when it has none or it
// cannot be read.
std::vector<Rgba32> running_views(const std::vector<ipc::RunningTimer>& timers);
// The finished minutes plus the whole minutes of each running part up to now.
std::int64_t live_total_minutes(const ipc::LiveTotal& total, UtcDateTime now);

// A suggested project the tray offers to start beside the running timers.
struct StartCandidate {
    std::string project_id;
    std::string project_name;
    std::string client_name;
};
// "p:" + project id, "▶ {project} ({client})".
std::vector<TrayMenuItem> start_items(const std::vector<StartCandidate>& projects, std::string_view language);

// Every figure of `build` that moves with the clock, as one text: the whole minutes since each
// running start the model counts and the timers' elapsed texts. Two instants with the same
// text give the same model of one snapshot and theme.
std::string clock_key(const ipc::AppSnapshot& snapshot, UtcDateTime now);

// Whether two snapshots hold the same of what `build` reads (a snapshot for a change the tray
// does not show gives the same model).
bool same_inputs(const ipc::AppSnapshot& a, const ipc::AppSnapshot& b);

}  // namespace model

// The last model built, handed out again (the same object) while the theme, the clock key and
// the snapshot (or all `build` reads of it) stay: the model changes only with those inputs or
// when a minute it shows turns.
class ModelCache {
public:
    std::shared_ptr<const TrayModel> get(std::shared_ptr<const ipc::AppSnapshot> snapshot, UtcDateTime now,
                                         TrayTheme theme);

private:
    std::mutex mutex_;
    std::shared_ptr<const ipc::AppSnapshot> snapshot_;
    TrayTheme theme_ = TrayTheme::Dark;
    std::string clock_;
    std::shared_ptr<const TrayModel> model_;
};

// A key's text as a template with positional placeholders ("Today · %1$@ tracked") for the
// core's status-title functions.
std::string template_text(std::string_view language, std::string_view key);

// Hours and minutes, each at least two digits: "01:05", "123:00"; negative counts 0.
std::string hhmm(std::int64_t minutes);

// Every item but separators, depth first, a submenu before its children.
std::vector<const TrayMenuItem*> flatten_menu(const std::vector<TrayMenuItem>& menu);
// The menu's structure and ids without its texts and states: "i:open|-|i:settings|".
std::string menu_fingerprint(const std::vector<TrayMenuItem>& menu);
// True when a submenu at the same flattened position got another id or label, or the lengths differ.
bool submenus_differ(const std::vector<TrayMenuItem>& installed, const std::vector<TrayMenuItem>& next);

// The earliest of `deadline` and the next whole minute after each start (seconds counted from
// the start, its sub-second part kept).
UtcDateTime next_minute_boundary(const std::vector<UtcDateTime>& starts, UtcDateTime deadline, UtcDateTime now);

}  // namespace rure::app::surface::tray
