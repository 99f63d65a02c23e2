// The panel's show and hide machine, as sequences of inputs at panel-clock times and the
// effects each one must produce.
#include <gtest/gtest.h>

#include <rure/app/surface/panel_state.hpp>

namespace rure::app::surface {
namespace {

namespace in = panel_input;
namespace fx = panel_effect;

struct Step {
    PanelInput input;
    std::uint64_t at;
    PanelEffects effects;
};

struct Scenario {
    const char* what;
    bool window_policy;
    std::vector<Step> steps;
};

std::string describe(const PanelEffects& effects) {
    std::string out;
    for (const PanelEffect& e : effects) {
        if (!out.empty()) out += ", ";
        if (auto* s = std::get_if<fx::Show>(&e))
            out += "Show{" + std::to_string(s->open_id) + "," + std::to_string(int(s->reason)) + "}";
        else if (std::holds_alternative<fx::Focus>(e))
            out += "Focus";
        else if (auto* h = std::get_if<fx::Hide>(&e))
            out += "Hide{" + std::to_string(h->open_id) + "," + std::to_string(int(h->reason)) + "}";
        else if (auto* b = std::get_if<fx::ScheduleBlurCheck>(&e))
            out += "ScheduleBlurCheck{" + std::to_string(b->generation) + "}";
        else if (auto* v = std::get_if<fx::SetViewVisible>(&e))
            out += v->visible ? "SetViewVisible(true)" : "SetViewVisible(false)";
    }
    return "[" + out + "]";
}

PanelEffects shows(std::uint64_t id, OpenReason reason) { return {fx::Show{id, reason}, fx::SetViewVisible{true}}; }
PanelEffects hides(std::uint64_t id, PanelHideReason reason) {
    return {fx::Hide{id, reason}, fx::SetViewVisible{false}};
}
const PanelEffects kNothing{};
const PanelEffects kFocus{fx::Focus{}};

// Shows the panel by the tray at t=0, focuses it at t=10 and loses focus at t=20 (blur
// check 1 scheduled); the popover's usual way to a blur-hide.
std::vector<Step> focused_then_blurred() {
    return {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
            {in::Focus{true}, 10, kNothing},
            {in::Focus{false}, 20, {fx::ScheduleBlurCheck{1}}}};
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PanelMachine, Scenarios) {
    const Scenario scenarios[] = {
        {"tray releases alternate show and hide", false,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::TrayUp{}, 5, hides(1, PanelHideReason::toggle)},
          {in::TrayUp{}, 10, shows(2, OpenReason::tray)}}},
        {"mini timer releases open with their reason", false,
         {{in::MiniDown{}, 0, kNothing}, {in::MiniUp{}, 1, shows(1, OpenReason::miniTimer)}}},
        {"a press that saw the panel shown, then a blur-hide: the release does nothing", false,
         focused_then_blurred() + std::vector<Step>{{in::TrayDown{}, 30, kNothing},
                                                    {in::BlurCheck{1, false}, 40, hides(1, PanelHideReason::blur)},
                                                    {in::TrayUp{}, 1000, kNothing}}},
        {"a press on the shown panel then its release hides it", false,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::TrayDown{}, 10, kNothing},
          {in::TrayUp{}, 11, hides(1, PanelHideReason::toggle)}}},
        {"release 399 ms after a blur-hide is swallowed", false,
         focused_then_blurred() + std::vector<Step>{{in::BlurCheck{1, false}, 100, hides(1, PanelHideReason::blur)},
                                                    {in::TrayUp{}, 499, kNothing}}},
        {"release 400 ms after a blur-hide shows again", false,
         focused_then_blurred() + std::vector<Step>{{in::BlurCheck{1, false}, 100, hides(1, PanelHideReason::blur)},
                                                    {in::TrayUp{}, 500, shows(2, OpenReason::tray)}}},
        {"after another hide an immediate release shows", false,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::Esc{}, 10, hides(1, PanelHideReason::esc)},
          {in::TrayUp{}, 11, shows(2, OpenReason::tray)}}},
        {"double click: its release is ignored once", false,
         {{in::TrayDouble{}, 0, shows(1, OpenReason::trayDouble)},
          {in::TrayUp{}, 1, kNothing},
          {in::TrayUp{}, 2, hides(1, PanelHideReason::toggle)}}},
        {"double click on a shown panel focuses it unless focused", false,
         {{in::Ensure{OpenReason::nudge}, 0, shows(1, OpenReason::nudge)},
          {in::TrayDouble{}, 1, kFocus},
          {in::Focus{true}, 2, kNothing},
          {in::TrayDouble{}, 3, kNothing}}},
        {"toggle 299 ms after focus loss hides", false,
         focused_then_blurred() + std::vector<Step>{{in::Toggle{OpenReason::hotkey}, 319,
                                                     hides(1, PanelHideReason::toggle)}}},
        {"toggle 300 ms after focus loss focuses", false,
         focused_then_blurred() + std::vector<Step>{{in::Toggle{OpenReason::hotkey}, 320, kFocus}}},
        {"toggle on a hidden panel shows with its reason, on a focused one hides", false,
         {{in::Toggle{OpenReason::cli}, 0, shows(1, OpenReason::cli)},
          {in::Toggle{OpenReason::cli}, 5, kFocus},
          {in::Focus{true}, 6, kNothing},
          {in::Toggle{OpenReason::deepLink}, 7, hides(1, PanelHideReason::toggle)}}},
        {"focus loss before any focus schedules nothing; then generations count up", false,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::Focus{false}, 1, kNothing},
          {in::Focus{true}, 2, kNothing},
          {in::Focus{false}, 3, {fx::ScheduleBlurCheck{1}}},
          {in::Focus{true}, 4, kNothing},
          {in::Focus{false}, 5, {fx::ScheduleBlurCheck{2}}},
          {in::BlurCheck{1, false}, 6, kNothing},
          {in::BlurCheck{2, true}, 7, kNothing},
          {in::BlurCheck{2, false}, 8, kNothing}}},
        {"a dialog makes the pending check stale; two closes leave the count at 0", false,
         focused_then_blurred() + std::vector<Step>{{in::Modal{+1}, 30, kNothing},
                                                    {in::BlurCheck{1, false}, 40, kNothing},
                                                    {in::Modal{-1}, 50, kNothing},
                                                    {in::Modal{-1}, 60, kNothing},
                                                    {in::Focus{true}, 70, kNothing},
                                                    {in::Focus{false}, 80, {fx::ScheduleBlurCheck{2}}}}},
        {"an open dialog keeps focus losses from scheduling checks", false,
         {{in::Modal{+1}, 0, kNothing},
          {in::TrayUp{}, 1, shows(1, OpenReason::tray)},
          {in::Focus{true}, 2, kNothing},
          {in::Focus{false}, 3, kNothing}}},
        {"a hold makes the check stale and ends with the hide", false,
         focused_then_blurred() + std::vector<Step>{{in::Hold{PanelHoldReason::ime, true}, 30, kNothing},
                                                    {in::BlurCheck{1, false}, 40, kNothing},
                                                    {in::Hide{PanelHideReason::openMain}, 50,
                                                     hides(1, PanelHideReason::openMain)},
                                                    {in::TrayUp{}, 60, shows(2, OpenReason::tray)},
                                                    {in::Focus{true}, 70, kNothing},
                                                    {in::Focus{false}, 80, {fx::ScheduleBlurCheck{2}}}}},
        {"window presentation: no blur checks, Esc still hides", true,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::Focus{true}, 1, kNothing},
          {in::Focus{false}, 2, kNothing},
          {in::Esc{}, 3, hides(1, PanelHideReason::esc)}}},
        {"switching to window drops the pending check", false,
         focused_then_blurred() + std::vector<Step>{{in::SetPolicy{PanelPresentation::window}, 30, kNothing},
                                                    {in::BlurCheck{1, false}, 40, kNothing}}},
        {"hides of a hidden panel emit nothing", false,
         {{in::Hide{PanelHideReason::close}, 0, kNothing},
          {in::Esc{}, 1, kNothing},
          {in::TimerStarted{}, 2, kNothing},
          {in::OutsideClick{}, 3, kNothing}}},
        {"a started timer hides the shown panel", false,
         {{in::Ensure{OpenReason::menu}, 0, shows(1, OpenReason::menu)},
          {in::Ensure{OpenReason::menu}, 1, kFocus},
          {in::TimerStarted{}, 2, hides(1, PanelHideReason::timerStarted)}}},
        {"a focus loss before a hide does not make a later hotkey hide the reopened panel", false,
         focused_then_blurred() + std::vector<Step>{{in::Esc{}, 30, hides(1, PanelHideReason::esc)},
                                                    {in::TrayUp{}, 40, shows(2, OpenReason::tray)},
                                                    {in::Toggle{OpenReason::hotkey}, 50, kFocus}}},
        {"focus news of the hidden panel is ignored", false,
         {{in::Focus{true}, 0, kNothing},
          {in::Focus{false}, 10, kNothing},
          {in::TrayUp{}, 20, shows(1, OpenReason::tray)},
          {in::Toggle{OpenReason::hotkey}, 25, kFocus}}},
        {"a hold that ends lets focus losses schedule checks again", false,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::Focus{true}, 1, kNothing},
          {in::Hold{PanelHoldReason::drag, true}, 2, kNothing},
          {in::Focus{false}, 3, kNothing},
          {in::Hold{PanelHoldReason::drag, false}, 4, kNothing},
          {in::Focus{true}, 5, kNothing},
          {in::Focus{false}, 6, {fx::ScheduleBlurCheck{1}}}}},
        {"back from window to popover: focus losses schedule checks again", true,
         {{in::TrayUp{}, 0, shows(1, OpenReason::tray)},
          {in::SetPolicy{PanelPresentation::popover}, 1, kNothing},
          {in::Focus{true}, 2, kNothing},
          {in::Focus{false}, 3, {fx::ScheduleBlurCheck{1}}},
          {in::BlurCheck{1, false}, 4, hides(1, PanelHideReason::blur)}}},
        {"a release stamped before the blur-hide counts as right after it", false,
         focused_then_blurred() + std::vector<Step>{{in::BlurCheck{1, false}, 5, hides(1, PanelHideReason::blur)},
                                                    {in::TrayUp{}, 0, kNothing}}},
    };
    for (const Scenario& s : scenarios) {
        PanelMachine machine(s.window_policy);
        int n = 0;
        for (const Step& step : s.steps) {
            const PanelEffects effects = machine.step(step.input, step.at);
            EXPECT_EQ(describe(effects), describe(step.effects))
                << s.what << ": step " << n << " (" << panel_input_name(step.input) << ")";
            ++n;
        }
    }
}

TEST(PanelMachine, StateAfterHidesAndModalFloor) {
    PanelMachine machine;
    machine.step(in::Modal{-1}, 0);
    EXPECT_EQ(machine.modal_count(), 0);
    machine.step(in::Modal{INT32_MAX}, 0);
    machine.step(in::Modal{1}, 0);
    EXPECT_EQ(machine.modal_count(), INT32_MAX);

    machine.step(in::TrayUp{}, 0);
    machine.step(in::Hold{PanelHoldReason::ime, true}, 1);
    machine.step(in::Hold{PanelHoldReason::drag, true}, 1);
    EXPECT_TRUE(machine.hold_ime() && machine.hold_drag());
    machine.step(in::Hide{PanelHideReason::quit}, 2);
    EXPECT_FALSE(machine.hold_ime() || machine.hold_drag());
    EXPECT_EQ(machine.modal_count(), INT32_MAX);  // dialogs outlive a hide
    EXPECT_EQ(machine.open_id(), 1u);
}

TEST(PanelMachine, EngagedWhileShownAndFocusedOrTouchedWithinAMinute) {
    PanelMachine machine;
    machine.step(in::Touch{}, 0);
    EXPECT_FALSE(machine.is_engaged(1));  // hidden, whatever the touch says
    machine.step(in::TrayUp{}, 1000);
    EXPECT_TRUE(machine.is_engaged(1000 + 0));
    EXPECT_TRUE(machine.is_engaged(59'999));
    EXPECT_FALSE(machine.is_engaged(60'000));
    machine.step(in::Focus{true}, 61'000);
    EXPECT_TRUE(machine.is_engaged(500'000));
    machine.step(in::Touch{}, 600'000);
    machine.step(in::Focus{false}, 600'001);
    EXPECT_TRUE(machine.is_engaged(659'999));
    EXPECT_FALSE(machine.is_engaged(660'000));
}

TEST(PanelMachine, InputNamesAsLogged) {
    EXPECT_EQ(panel_input_name(in::TrayUp{}), "TrayUp");
    EXPECT_EQ(panel_input_name(in::BlurCheck{1, false}), "BlurCheck");
    EXPECT_EQ(panel_input_name(in::OutsideClick{}), "OutsideClick");
}

}  // namespace
}  // namespace rure::app::surface
