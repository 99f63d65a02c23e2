#include <rure/app/surface/panel_state.hpp>

#include <algorithm>
#include <array>
#include <cstdint>

namespace rure::app::surface {

namespace {

// now − t, 0 when t lies ahead.
std::uint64_t panel_state_since(std::uint64_t now_ms, std::uint64_t t) { return now_ms > t ? now_ms - t : 0; }

template <class... F>
struct PanelStateVisitor : F... {
    using F::operator()...;
};
template <class... F>
PanelStateVisitor(F...) -> PanelStateVisitor<F...>;

constexpr std::array<std::string_view, std::variant_size_v<PanelInput>> kPanelInputNames = {
    "TrayDown", "TrayUp", "TrayDouble", "MiniDown", "MiniUp",  "Toggle",       "Ensure",      "Esc",      "Focus",
    "BlurCheck", "TimerStarted", "Modal", "Hold",   "Hide",    "Touch",        "SetPolicy",   "OutsideClick"};

}  // namespace

std::string_view panel_input_name(const PanelInput& input) { return kPanelInputNames[input.index()]; }

void PanelMachine::show(OpenReason reason, PanelEffects& out) {
    shown_ = true;
    focused_ = false;
    focused_since_show_ = false;
    pending_blur_check_.reset();
    open_id_ += 1;
    out.emplace_back(panel_effect::Show{open_id_, reason});
    out.emplace_back(panel_effect::SetViewVisible{true});
}

void PanelMachine::hide(PanelHideReason reason, PanelEffects& out) {
    shown_ = false;
    focused_ = false;
    focused_since_show_ = false;
    hold_ime_ = false;
    hold_drag_ = false;
    pending_blur_check_.reset();
    focus_lost_at_.reset();
    out.emplace_back(panel_effect::Hide{open_id_, reason});
    out.emplace_back(panel_effect::SetViewVisible{false});
}

bool PanelMachine::blur_guard() const {
    return shown_ && focused_since_show_ && !window_policy_ && modal_count_ <= 0 && !hold_ime_ && !hold_drag_;
}

void PanelMachine::release(OpenReason reason, std::uint64_t now_ms, PanelEffects& out) {
    const bool was_shown_at_press = shown_at_press_;
    const bool ignore = ignore_next_release_;
    shown_at_press_ = false;
    ignore_next_release_ = false;
    if (ignore) return;
    if (was_shown_at_press) {
        if (shown_) hide(PanelHideReason::toggle, out);
        return;
    }
    if (last_blur_hide_at_ && panel_state_since(now_ms, *last_blur_hide_at_) < kPanelBlurReopenGuardMs) return;
    if (!shown_)
        show(reason, out);
    else
        hide(PanelHideReason::toggle, out);
}

void PanelMachine::ensure(OpenReason reason, PanelEffects& out) {
    if (!shown_)
        show(reason, out);
    else if (!focused_)
        out.emplace_back(panel_effect::Focus{});
}

PanelEffects PanelMachine::step(const PanelInput& input, std::uint64_t now_ms) {
    namespace in = panel_input;
    PanelEffects out;
    std::visit(
        PanelStateVisitor{
            [&](const in::TrayDown&) { shown_at_press_ = shown_; },
            [&](const in::MiniDown&) { shown_at_press_ = shown_; },
            [&](const in::TrayUp&) { release(OpenReason::tray, now_ms, out); },
            [&](const in::MiniUp&) { release(OpenReason::miniTimer, now_ms, out); },
            [&](const in::TrayDouble&) {
                ignore_next_release_ = true;
                ensure(OpenReason::trayDouble, out);
            },
            [&](const in::Toggle& t) {
                if (!shown_) {
                    show(t.reason, out);
                } else if (focused_ ||
                           (focus_lost_at_ && panel_state_since(now_ms, *focus_lost_at_) < kPanelToggleFocusGraceMs)) {
                    hide(PanelHideReason::toggle, out);
                } else {
                    out.emplace_back(panel_effect::Focus{});
                }
            },
            [&](const in::Ensure& e) { ensure(e.reason, out); },
            [&](const in::Esc&) {
                if (shown_) hide(PanelHideReason::esc, out);
            },
            [&](const in::Focus& f) {
                if (f.focused) {
                    if (!shown_) return;
                    focused_ = true;
                    focused_since_show_ = true;
                    focus_lost_at_.reset();
                    pending_blur_check_.reset();
                    return;
                }
                if (!focused_) return;
                focused_ = false;
                focus_lost_at_ = now_ms;
                if (blur_guard()) {
                    blur_generation_ += 1;
                    pending_blur_check_ = blur_generation_;
                    out.emplace_back(panel_effect::ScheduleBlurCheck{blur_generation_});
                }
            },
            [&](const in::BlurCheck& b) {
                if (pending_blur_check_ != b.generation) return;
                pending_blur_check_.reset();
                if (blur_guard() && !focused_ && !b.own_window_focused) {
                    hide(PanelHideReason::blur, out);
                    last_blur_hide_at_ = now_ms;
                }
            },
            [&](const in::TimerStarted&) {
                if (shown_) hide(PanelHideReason::timerStarted, out);
            },
            [&](const in::Modal& m) {
                const std::int64_t count = std::int64_t{modal_count_} + m.delta;
                modal_count_ = static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, INT32_MAX));
                if (modal_count_ > 0 || hold_ime_ || hold_drag_) pending_blur_check_.reset();
            },
            [&](const in::Hold& h) {
                (h.reason == PanelHoldReason::ime ? hold_ime_ : hold_drag_) = h.active;
                if (modal_count_ > 0 || hold_ime_ || hold_drag_) pending_blur_check_.reset();
            },
            [&](const in::Hide& h) {
                if (shown_) hide(h.reason, out);
            },
            [&](const in::Touch&) { last_touch_at_ = now_ms; },
            [&](const in::SetPolicy& p) {
                window_policy_ = p.presentation == PanelPresentation::window;
                if (window_policy_) pending_blur_check_.reset();
            },
            [&](const in::OutsideClick&) {},
        },
        input);
    return out;
}

bool PanelMachine::is_engaged(std::uint64_t now_ms) const {
    if (!shown_) return false;
    return focused_ || (last_touch_at_ && panel_state_since(now_ms, *last_touch_at_) < kPanelEngagedAfterTouchMs);
}

}  // namespace rure::app::surface
