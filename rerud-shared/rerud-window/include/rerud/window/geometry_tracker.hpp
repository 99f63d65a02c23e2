// The bookkeeping behind remembering the main window's size per monitor, apart from the
// window system: what was measured and placed, which placement is still settling, and which
// user resizes wait to be written to "window-sizes.json". All lengths are logical pixels.
//
// A measurement taken when a placement has settled (or the window reached another monitor
// or scale) is the baseline; later resizes on the same monitor and scale mark it dirty, and
// a dirty baseline moves into the pending sizes when it is replaced or saved. Sizes that
// differ by at most 2 in each dimension match, so jitter never counts as a resize.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <rerud/support/size_map.hpp>

namespace rerud::window {

using rerud::support::Size;

// One monitor as placement sees it; `key` names the monitor configuration
// ("DP-1:1920x1080@0,0"), the work area is logical pixels.
struct MonitorArea {
    std::string key;
    double work_width = 0;
    double work_height = 0;
    double work_x = 0;
    double work_y = 0;
    double scale = 1;

    Size work_size() const { return {work_width, work_height}; }
    bool operator==(const MonitorArea&) const = default;
};

// The monitor key: name (empty without one), ":", the full size in logical pixels (physical
// divided by the scale, rounded half away from zero), "@", the physical position.
std::string monitor_key(std::string_view name, double physical_width, double physical_height, std::int64_t physical_x,
                        std::int64_t physical_y, double scale);

// One measurement of the window in a normal state: its monitor, its outer (frame) size
// and its scale factor.
struct WindowMeasure {
    MonitorArea monitor;
    Size outer;
    double scale = 1;
    bool operator==(const WindowMeasure&) const = default;
};

// Within 2 in each dimension.
bool sizes_match(const Size& a, const Size& b);
// No dimension exceeds the area's by more than 2.
bool size_fits(const Size& size, const Size& area);

// The outer size a placement applies: the saved size (when valid; else the work area),
// at least the minimum inner size plus decorations, at most the work area.
Size outer_size_for(const std::optional<Size>& saved, const Size& min_inner, const Size& decoration,
                    const Size& work);

enum class GeometryPhase : std::uint8_t {
    AwaitingFirstShow = 0,    // placed while hidden; waits for the first map or frame
    AwaitingGrantedSize = 1,  // a size was applied; waits for it to be measured
    ScaleChanged = 2,         // the scale changed; a new baseline follows the pending events
    Settled = 255,
};

class GeometryTracker {
public:
    GeometryPhase phase() const { return phase_; }
    void set_phase(GeometryPhase phase) { phase_ = phase; }
    std::uint64_t generation() const { return generation_; }
    const std::optional<WindowMeasure>& baseline() const { return baseline_; }
    bool dirty() const { return dirty_; }
    const std::map<std::string, std::pair<MonitorArea, Size>>& pending() const { return pending_; }

    // Moves a dirty baseline (its monitor and the latest size) into the pending sizes.
    void flush_dirty();
    // Flushes, then makes `measure` the new clean baseline (none drops it).
    void rebase(const std::optional<WindowMeasure>& measure);
    // A measurement from a resize (`resize`) or a focus gain.
    void record(const WindowMeasure& measure, bool resize);

    // Notes an applied placement; returns its generation. A settled phase starts waiting
    // for the granted size.
    std::uint64_t apply_placement(const MonitorArea& target, const Size& outer);
    // Whether a re-shown window of `frame` size may stay where it is on `target`.
    bool fits_last_placement(const MonitorArea& target, const Size& frame) const;

    // After the first show: when the phase still awaits it, settles and returns the monitor
    // to place on again (if any); `from_map_event` on X11, where the window is moved back to
    // the monitor it was asked for.
    std::optional<MonitorArea> first_show(const std::optional<WindowMeasure>& measure, bool from_map_event);
    // A granted size for placement `generation`: settles when that placement is the latest
    // and still waits. True when it settled.
    bool granted(std::uint64_t generation, const std::optional<WindowMeasure>& measure);

    // Merges the pending sizes into the file's map and empties them. Entries that fill the
    // work area are not remembered unless the file already holds a valid size for the key.
    // True when the map changed and must be written.
    bool merge_pending(rerud::support::SizeMap& file);
    void drop_pending() { pending_.clear(); }

private:
    GeometryPhase phase_ = GeometryPhase::Settled;
    std::optional<WindowMeasure> baseline_;
    Size latest_;
    bool dirty_ = false;
    std::optional<std::pair<MonitorArea, Size>> applied_;
    std::uint64_t generation_ = 0;
    std::map<std::string, std::pair<MonitorArea, Size>> pending_;
};

}  // namespace rerud::window
