// The snapshot's facts about the environment: the tray's status item, the shell facts with
// their pre-surface defaults and the update facts, the backup state (with the answer of the
// secret-store lookup kept 300 seconds), the suite presence (kept 30 seconds while the
// agent-tracking flags stay), and the command line a desktop keybinding runs to toggle the
// panel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <rure/app/ipc/views/panel.hpp>
#include <rure/app/ipc/views/shell.hpp>
#include <rure/app/snapshot/sources.hpp>
#include <rure/core/calc/calendar.hpp>
#include <rure/core/calc/status_title.hpp>
#include <rure/core/calc/text_lookup.hpp>

namespace rure::app::snapshot {

inline constexpr std::string_view kPreSurfaceToggleCommand = "rure --toggle";
inline constexpr double kBackupPasswordLifetimeSeconds = 300.0;
inline constexpr double kSuiteStatusLifetimeSeconds = 30.0;

// A running timer as the status-title calculation sees it.
core::calc::status_title::StatusTimer status_timer(const ipc::RunningTimer& timer);
// The running timers so, in timer order.
std::vector<core::calc::status_title::StatusTimer> status_timers(const std::vector<ipc::RunningTimer>& timers);

// The tray and title texts of the running timers (in timer order) and today's minutes.
ipc::StatusItem status_item(const std::vector<ipc::RunningTimer>& timers, std::int64_t today_minutes,
                            UtcDateTime now, core::settings::TrayLabelMode mode, const core::calc::TextLookup& texts);

// The display session from the environment: "wayland" with a non-empty WAYLAND_DISPLAY, else
// "x11" with a non-empty DISPLAY, else "unknown".
ipc::SessionKind session_from_environment();

// The shell facts before the surface is set up, with the update facts.
ipc::ShellState default_shell(const core::settings::AppSettings& settings, const LocaleFacts& locale,
                              const std::filesystem::path& data_dir, ipc::UpdateChannel channel,
                              const std::optional<AvailableUpdate>& update);

// The shell's zone offsets (`ShellState::zone_offsets`) of the calendar's zone from 1970 up
// to ten years after `now`.
std::vector<std::vector<std::int64_t>> zone_offsets(const core::calc::calendar::LocalCalendar& calendar,
                                                    UtcDateTime now);

// Lays what the surface knows over the shell facts.
void apply_surface(ipc::ShellState& shell, const SurfaceFacts& surface);

// Whether this user can write into the folder (and enter it): false when none is chosen, it
// is missing, is no directory or refuses writing.
bool folder_reachable(const std::optional<std::string>& folder);

// The command line a desktop keybinding runs to toggle the panel, one shell word and
// " --toggle": the executable's file stem when its folder is on `path_env` (entries split at
// ":", compared component by component) and the stem is plain (letters, digits and "._-+,:@%=");
// otherwise the whole path in double quotes, with `"`, `$`, backtick and backslash escaped.
std::string toggle_command(const std::filesystem::path& executable, const std::optional<std::string>& path_env);

// An answer kept for a while, judged against a monotonic clock in seconds, and only for the
// `Key` it was computed for (what the answer depends on besides the moment): a build that
// computed it from an older state, after `clear`, leaves no answer a later state would keep.
template <class T, class Key = std::monostate>
class TimedAnswer {
public:
    template <class Compute>
    T get(double now, double lifetime, Compute&& compute) {
        return get(now, lifetime, Key{}, std::forward<Compute>(compute));
    }
    template <class Compute>
    T get(double now, double lifetime, const Key& key, Compute&& compute) {
        const std::lock_guard lock(mutex_);
        // An answer made "after" `now` is kept too: a build that read the clock and then waited
        // here for another build's answer takes that one rather than asking again.
        if (value_ && key_ == key && (now < at_ || now - at_ < lifetime)) return *value_;
        value_ = compute();
        key_ = key;
        at_ = now;
        return *value_;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        value_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
    Key key_{};
    double at_ = 0.0;
};

}  // namespace rure::app::snapshot
