// The panel's show and hide machine. Every signal that may show, hide or focus the panel
// (presses and releases on the tray icon or the mini timer, double clicks, the toggle
// shortcut, focus changes that arrive late or out of order, native dialogs, input-method
// compositions and drags, commands of the panel page) meets here in one order. `step` is
// pure: it reads no clock, takes no lock and does no input or output; the caller supplies
// the time (milliseconds on the panel's monotonic clock) and carries out the effects in
// the order returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include <rure/app/ipc/enums.hpp>
#include <rure/app/ipc/views/window.hpp>

namespace rure::app::surface {

using ipc::OpenReason;
using ipc::PanelHideReason;
using ipc::PanelHoldReason;
using ipc::PanelPresentation;

// A release that follows a blur-hide this closely is the same click: it does not reopen.
inline constexpr std::uint64_t kPanelBlurReopenGuardMs = 400;
// A toggle this soon after the panel lost focus hides it: the shortcut press took the focus.
inline constexpr std::uint64_t kPanelToggleFocusGraceMs = 300;
// The user counts as working in the panel this long after touching it.
inline constexpr std::uint64_t kPanelEngagedAfterTouchMs = 60'000;

namespace panel_input {
struct TrayDown {};
struct TrayUp {};
struct TrayDouble {};
struct MiniDown {};
struct MiniUp {};
struct Toggle { OpenReason reason; };
struct Ensure { OpenReason reason; };
struct Esc {};
struct Focus { bool focused; };
struct BlurCheck {
    std::uint64_t generation;
    bool own_window_focused;
};
struct TimerStarted {};
struct Modal { std::int32_t delta; };
struct Hold {
    PanelHoldReason reason;
    bool active;
};
struct Hide { PanelHideReason reason; };
struct Touch {};
struct SetPolicy { PanelPresentation presentation; };
struct OutsideClick {};
}  // namespace panel_input

using PanelInput =
    std::variant<panel_input::TrayDown, panel_input::TrayUp, panel_input::TrayDouble, panel_input::MiniDown,
                 panel_input::MiniUp, panel_input::Toggle, panel_input::Ensure, panel_input::Esc, panel_input::Focus,
                 panel_input::BlurCheck, panel_input::TimerStarted, panel_input::Modal, panel_input::Hold,
                 panel_input::Hide, panel_input::Touch, panel_input::SetPolicy, panel_input::OutsideClick>;

namespace panel_effect {
// Create if needed, place and show the panel; announce "panel://shown".
struct Show {
    std::uint64_t open_id;
    OpenReason reason;
    bool operator==(const Show&) const = default;
};
// Bring the shown panel to the front and focus it.
struct Focus {
    bool operator==(const Focus&) const = default;
};
// Hide the panel; announce "panel://hidden".
struct Hide {
    std::uint64_t open_id;
    PanelHideReason reason;
    bool operator==(const Hide&) const = default;
};
// Deliver BlurCheck with this generation after the blur delay.
struct ScheduleBlurCheck {
    std::uint64_t generation;
    bool operator==(const ScheduleBlurCheck&) const = default;
};
// Tell the orchestrator whether the panel view is visible.
struct SetViewVisible {
    bool visible;
    bool operator==(const SetViewVisible&) const = default;
};
}  // namespace panel_effect

using PanelEffect = std::variant<panel_effect::Show, panel_effect::Focus, panel_effect::Hide,
                                 panel_effect::ScheduleBlurCheck, panel_effect::SetViewVisible>;
using PanelEffects = std::vector<PanelEffect>;

// The input's variant name ("TrayUp", "BlurCheck", ...), without its payload.
std::string_view panel_input_name(const PanelInput& input);

class PanelMachine {
public:
    // `window_policy`: the panel is presented as a window (true) or a popover (false).
    explicit PanelMachine(bool window_policy = false) : window_policy_(window_policy) {}

    // Applies one input at `now_ms`; the effects (none, one or two) in execution order.
    PanelEffects step(const PanelInput& input, std::uint64_t now_ms);

    // Shown, and focused or touched less than a minute ago.
    bool is_engaged(std::uint64_t now_ms) const;

    bool shown() const { return shown_; }
    bool focused() const { return focused_; }
    std::uint64_t open_id() const { return open_id_; }
    std::int32_t modal_count() const { return modal_count_; }
    bool window_policy() const { return window_policy_; }
    std::optional<std::uint64_t> pending_blur_check() const { return pending_blur_check_; }
    bool hold_ime() const { return hold_ime_; }
    bool hold_drag() const { return hold_drag_; }

private:
    void show(OpenReason reason, PanelEffects& out);
    void hide(PanelHideReason reason, PanelEffects& out);
    bool blur_guard() const;
    void release(OpenReason reason, std::uint64_t now_ms, PanelEffects& out);
    void ensure(OpenReason reason, PanelEffects& out);

    std::optional<std::uint64_t> last_blur_hide_at_;
    std::optional<std::uint64_t> last_touch_at_;
    std::optional<std::uint64_t> pending_blur_check_;
    std::optional<std::uint64_t> focus_lost_at_;
    std::uint64_t open_id_ = 0;
    std::uint64_t blur_generation_ = 0;
    std::int32_t modal_count_ = 0;
    bool shown_ = false;
    bool focused_ = false;
    bool focused_since_show_ = false;
    bool hold_ime_ = false;
    bool hold_drag_ = false;
    bool shown_at_press_ = false;
    bool ignore_next_release_ = false;
    bool window_policy_ = false;
};

}  // namespace rure::app::surface
