// The surface record without a display: how each applied snapshot reaches the panel machine,
// the presentation, the tray, the nudge, the mini timer and the tray tick; the panel period;
// the presentation rule; the desktop facts; the end-of-loop teardown; the window hint's texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>

#include <glib.h>

#include <rerud/base/log.hpp>
#include <rure/app/ipc/writer.hpp>
#include <rure/app/surface/events.hpp>
#include <rure/app/surface/gdk_log.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/profile_watch.hpp>
#include <rure/app/surface/surface.hpp>

#include "support/peers.hpp"
#include "temp_dir.hpp"

namespace rure::app::surface {
namespace {

using core::settings::PanelModeSetting;
using core::time::Date;

// A host that counts what the surface asks of the orchestrator.
class CountingHost final : public SurfaceHost {
public:
    void set_panel_visible(bool visible) override { visible_.push_back(visible); }
    std::optional<snapshot::ForegroundApp> capture_foreground() override { return std::nullopt; }
    void handle_deep_link(const std::string& link) override { links_.push_back(link); }
    void request_snapshot() override { ++requests_; }
    std::vector<bool> visible_;
    std::vector<std::string> links_;
    int requests_ = 0;
};

ipc::RunningTimer timer(std::string entry, std::optional<std::string> project, std::int64_t started_seconds) {
    ipc::RunningTimer t;
    t.entry_id = std::move(entry);
    t.project_id = std::move(project);
    t.started_at = core::time::UtcDateTime::from_sys(std::chrono::sys_seconds(std::chrono::seconds(started_seconds)));
    return t;
}

struct SurfaceRig {
    std::shared_ptr<CountingHost> host = std::make_shared<CountingHost>();
    std::shared_ptr<Surface> surface;
    int tray_updates = 0;
    int mini_updates = 0;
    std::vector<std::optional<std::string>> nudges;
    std::optional<runtime::Receiver<bool>> tick;

    explicit SurfaceRig(ipc::AppSnapshot first = {}) {
        surface = Surface::create(nullptr, std::make_shared<const ipc::AppSnapshot>(std::move(first)), host);
        SurfacePeers peers;
        peers.tray.schedule_update = [this] { ++tray_updates; };
        peers.mini.ensure_window = [this] { ++mini_updates; };
        peers.nudge.apply = [this](const std::optional<ipc::NudgeRequest>& n) {
            nudges.push_back(n ? std::optional<std::string>(n->id) : std::nullopt);
        };
        surface->set_peers(std::move(peers));
        auto [sender, receiver] = runtime::channel<bool>();
        surface->set_tray_tick(std::move(sender));
        tick.emplace(std::move(receiver));
    }
    void apply(ipc::AppSnapshot next) { apply_snapshot(*surface, std::make_shared<const ipc::AppSnapshot>(next)); }
    bool shown() const { return surface->with_panel([](const PanelMachine& m) { return m.shown(); }); }
    int wakes() {
        int n = 0;
        while (tick->recv_until(runtime::Clock::time_point{}).status == runtime::RecvStatus::value) ++n;
        return n;
    }
};

TEST(SurfaceSnapshots, NewlyStartedTimersHideTheShownPanelUnlessTheyRunOnTheOfferedProject) {
    struct Case {
        const char* what;
        std::optional<std::string> first_play;
        std::vector<ipc::RunningTimer> before;
        std::vector<ipc::RunningTimer> after;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {"a timer already running at start does not count", std::nullopt, {timer("e1", "p1", 100)},
         {timer("e1", "p1", 100)}, {}},
        {"each of several running timers is known", std::nullopt, {timer("e1", "p1", 100), timer("e2", "p2", 100)},
         {timer("e1", "p1", 100), timer("e2", "p2", 100)}, {}},
        {"a new timer without a first-play project", std::nullopt, {}, {timer("e1", "p1", 100)}, {"e1"}},
        {"the only new timer runs on the first-play project", "p1", {}, {timer("e1", "p1", 100)}, {}},
        {"one on the first-play project and one elsewhere", "p1", {},
         {timer("e1", "p1", 100), timer("e2", "p2", 100)}, {"e2"}},
        {"a timer stops and another starts", std::nullopt, {timer("e1", "p1", 100)}, {timer("e2", "p1", 200)},
         {"e2"}},
        {"a new timer without a project while one is offered", "p1", {}, {timer("e1", std::nullopt, 100)}, {"e1"}},
    };
    for (const auto& c : cases) {
        ipc::AppSnapshot old_snapshot;
        old_snapshot.timers = c.before;
        old_snapshot.panel.first_play_project_id = c.first_play;
        ipc::AppSnapshot new_snapshot;
        new_snapshot.timers = c.after;
        EXPECT_EQ(timers_started(old_snapshot, new_snapshot), c.started) << c.what;

        // The machine hears it: a shown panel hides when a timer started elsewhere.
        SurfaceRig rig(old_snapshot);
        panel::dispatch(*rig.surface, panel_input::Ensure{OpenReason::tray});
        ASSERT_TRUE(rig.shown()) << c.what;
        rig.apply(new_snapshot);
        EXPECT_EQ(rig.shown(), c.started.empty()) << c.what;
    }
}

// A start reaches the surface from its command and from the next snapshot, in either order.
// The panel hears it once: a panel the user opened again in between stays open.
TEST(SurfaceSnapshots, EachTimerStartHidesThePanelOnceWhicheverWayItArrivesFirst) {
    struct Step {
        std::optional<std::string> command;           // the start command announces this entry
        std::vector<ipc::RunningTimer> snapshot;      // else this snapshot is applied
        bool hides;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"the command first, then the snapshot showing the timer",
         {{"e1", {}, true}, {std::nullopt, {timer("e1", "p1", 100)}, false}}},
        {"the snapshot first, then the command",
         {{std::nullopt, {timer("e1", "p1", 100)}, true}, {"e1", {}, false}}},
        {"the snapshot also shows a start the panel has not heard of",
         {{"e1", {}, true}, {std::nullopt, {timer("e1", "p1", 100), timer("e2", "p2", 100)}, true}}},
        {"a later start of another entry is heard again",
         {{"e1", {}, true},
          {std::nullopt, {timer("e1", "p1", 100)}, false},
          {"e2", {}, true},
          {std::nullopt, {timer("e2", "p1", 200)}, false}}},
        {"the same command twice", {{"e1", {}, true}, {"e1", {}, false}}},
    };
    for (const auto& c : cases) {
        SurfaceRig rig;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            panel::dispatch(*rig.surface, panel_input::Ensure{OpenReason::tray});
            ASSERT_TRUE(rig.shown()) << c.what << ", step " << i;
            if (step.command) {
                announce_timer_start(*rig.surface, *step.command);
            } else {
                ipc::AppSnapshot next;
                next.timers = step.snapshot;
                rig.apply(next);
            }
            EXPECT_EQ(rig.shown(), !step.hides) << c.what << ", step " << i;
        }
    }
}

TEST(SurfaceSnapshots, EverySnapshotUpdatesTrayNudgeAndMiniTimerButWakesTheTickOnlyForNewMinuteKeys) {
    SurfaceRig rig;
    ipc::AppSnapshot next;
    next.timers = {timer("e1", "p1", 100)};
    rig.apply(next);
    EXPECT_EQ(rig.wakes(), 1);

    // New texts, the same running timers and running parts: no wake.
    next.app_version = "other";
    rig.apply(next);
    EXPECT_EQ(rig.wakes(), 0);

    // One timer stops and another starts later: as many keys, but other minutes.
    next.timers = {timer("e2", "p1", 130)};
    rig.apply(next);
    EXPECT_EQ(rig.wakes(), 1);

    // A running part of today changes the keys.
    ipc::RunningPart part;
    part.entry_id = "e1";
    part.started_at = core::time::UtcDateTime::from_sys(std::chrono::sys_seconds(std::chrono::seconds(160)));
    next.today.running = {part};
    ipc::NudgeRequest nudge;
    nudge.id = "n1";
    next.nudge = nudge;
    rig.apply(next);
    EXPECT_EQ(rig.wakes(), 1);

    EXPECT_EQ(rig.tray_updates, 4);
    EXPECT_EQ(rig.mini_updates, 4);
    ASSERT_EQ(rig.nudges.size(), 4u);
    EXPECT_EQ(rig.nudges[0], std::nullopt);
    EXPECT_EQ(rig.nudges[3], "n1");
}

TEST(SurfaceSnapshots, APanelModeChangeReevaluatesThePresentationOnce) {
    SurfaceRig rig;  // auto with the fallback profile: a window
    ASSERT_TRUE(rig.surface->is_window());
    ipc::AppSnapshot next;
    next.settings.panel_mode = PanelModeSetting::popover;
    rig.apply(next);
    EXPECT_FALSE(rig.surface->is_window());
    EXPECT_EQ(rig.host->requests_, 1);
    EXPECT_FALSE(rig.surface->with_panel([](const PanelMachine& m) { return m.window_policy(); }));
    rig.apply(next);  // unchanged mode: nothing asked again
    EXPECT_EQ(rig.host->requests_, 1);
}

TEST(SurfaceSnapshots, AnUnreadablePayloadChangesNothing) {
    SurfaceRig rig;
    const auto before = rig.surface->snapshot();
    snapshot_listener(*rig.surface, "{\"revision\": \"not a number\"}");
    EXPECT_EQ(rig.surface->snapshot(), before);
    EXPECT_EQ(rig.tray_updates, 0);
    EXPECT_TRUE(rig.nudges.empty());

    // A real snapshot text is decoded and applied.
    ipc::AppSnapshot next;
    next.revision = 7;
    next.timers = {timer("e1", "p1", 100)};
    snapshot_listener(*rig.surface, ipc::to_json_text(next));
    EXPECT_EQ(rig.surface->snapshot()->revision, 7u);
    EXPECT_EQ(rig.tray_updates, 1);
}

TEST(SurfaceSnapshots, FiguresThatAreNotFiniteStillApply) {
    // A rate stored by another program as infinity: the snapshot carries it and the figures
    // built from it as null.
    SurfaceRig rig;
    ipc::AppSnapshot next;
    next.revision = 8;
    next.timers = {timer("e1", "p1", 100)};
    next.today.running = {ipc::RunningPart{"e1", next.timers.front().started_at, true,
                                           std::numeric_limits<double>::infinity(), {}}};
    next.today.base_earnings = std::numeric_limits<double>::quiet_NaN();
    snapshot_listener(*rig.surface, ipc::to_json_text(next));
    EXPECT_EQ(rig.surface->snapshot()->revision, 8u);
    EXPECT_EQ(rig.surface->snapshot()->timers, next.timers);
    EXPECT_EQ(rig.tray_updates, 1);
}

TEST(SurfacePresentation, OnlyAutoLooksAtTheTrayRoutes) {
    struct Case {
        const char* what;
        PanelModeSetting mode;
        bool tray_host, sni, tray_missing;
        std::optional<std::string> tray_lib;
        bool window;
    };
    const Case cases[] = {
        {"auto with a host and the own item", PanelModeSetting::auto_, true, true, false, std::nullopt, false},
        {"auto with a host and only AppIndicator", PanelModeSetting::auto_, true, false, false, "libayatana", false},
        {"auto without a host", PanelModeSetting::auto_, false, true, false, std::nullopt, true},
        {"auto with no backend installed", PanelModeSetting::auto_, true, true, true, std::nullopt, true},
        {"popover on a desktop without a tray", PanelModeSetting::popover, false, false, true, std::nullopt, false},
        {"window on a desktop with a tray", PanelModeSetting::window, true, true, false, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SurfaceProfile profile = fallback_profile();
        profile.tray_host = c.tray_host;
        profile.sni = c.sni;
        profile.tray_missing = c.tray_missing;
        profile.tray_lib = c.tray_lib;
        EXPECT_EQ(window_presentation_for(c.mode, profile), c.window) << c.what;
    }
    SurfaceProfile both = fallback_profile();
    both.tray_host = true;
    both.sni = true;
    both.tray_lib = "libayatana-appindicator3.so.1";
    EXPECT_EQ(tray_routes(both), (std::vector<TrayRoute>{TrayRoute::StatusNotifierItem, TrayRoute::AppIndicator}));
    both.tray_host = false;
    EXPECT_TRUE(tray_routes(both).empty());
}

TEST(SurfacePanelPeriod, CustomPeriodsAreNormalisedAndEveryHideResetsOnce) {
    const Date first{2026, 3, 1};
    const Date later{2026, 3, 9};
    struct Case {
        const char* what;
        ipc::Period period;
        std::optional<Date> start, end;
        PanelPeriod expected;
    };
    const Case cases[] = {
        {"custom without a start", ipc::Period::custom, std::nullopt, later, {ipc::Period::thisMonth, {}, {}}},
        {"custom end before the start", ipc::Period::custom, later, first, {ipc::Period::custom, later, later}},
        {"custom without an end", ipc::Period::custom, first, std::nullopt, {ipc::Period::custom, first, first}},
        {"custom in order", ipc::Period::custom, first, later, {ipc::Period::custom, first, later}},
        {"another period drops the dates", ipc::Period::lastWeek, first, later, {ipc::Period::lastWeek, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(normalise_panel_period(c.period, c.start, c.end), c.expected) << c.what;

    SurfaceRig rig;
    panel::dispatch(*rig.surface, panel_input::Ensure{OpenReason::tray});
    rig.surface->set_panel_period(normalise_panel_period(ipc::Period::custom, later, first));
    panel::dispatch(*rig.surface, panel_input::Hide{PanelHideReason::esc});
    EXPECT_EQ(rig.surface->panel_period().period, ipc::Period::thisMonth);
    EXPECT_EQ(rig.host->requests_, 1);
    panel::dispatch(*rig.surface, panel_input::Ensure{OpenReason::tray});
    panel::dispatch(*rig.surface, panel_input::Hide{PanelHideReason::esc});
    EXPECT_EQ(rig.host->requests_, 1) << "a second hide finds this month and asks for nothing";
    EXPECT_EQ(rig.host->visible_, (std::vector<bool>{true, false, true, false}));
}

TEST(SurfaceFacts, AppLearningNeedsAnX11SessionAndTheNudgeSurfaceFollowsTheDesktop) {
    struct Case {
        const char* what;
        ipc::SessionKind session;
        bool wayland_compositor, tray_host;
        NotifActions actions;
        bool learning;
        ipc::NudgeSurface nudge;
    };
    const Case cases[] = {
        {"X11 with a tray", ipc::SessionKind::x11, false, true, NotifActions::Yes, true, ipc::NudgeSurface::window},
        {"X11 without a tray, actions", ipc::SessionKind::x11, false, false, NotifActions::Yes, true,
         ipc::NudgeSurface::notification},
        {"Wayland, actions unknown", ipc::SessionKind::wayland, true, true, NotifActions::Unknown, false,
         ipc::NudgeSurface::panelCard},
        {"X11 under a Wayland compositor", ipc::SessionKind::x11, true, false, NotifActions::No, false,
         ipc::NudgeSurface::panelCard},
    };
    for (const auto& c : cases) {
        SurfaceRig rig;
        SurfaceProfile profile = fallback_profile();
        profile.session = c.session;
        profile.wayland_compositor = c.wayland_compositor;
        profile.tray_host = c.tray_host;
        profile.sni = true;
        profile.notif_actions = c.actions;
        rig.surface->set_profile(profile);
        const snapshot::SurfaceFacts facts = shell_facts(*rig.surface);
        EXPECT_EQ(facts.app_learning_available, c.learning) << c.what;
        EXPECT_EQ(facts.nudge_surface, c.nudge) << c.what;
        EXPECT_FALSE(facts.tray_available) << c.what << ": no backend is installed";
        EXPECT_EQ(facts.session, c.session) << c.what;
        EXPECT_TRUE(facts.toggle_command.ends_with(" --toggle")) << facts.toggle_command;
    }
}

// A tray counts only while a backend is in place, a route leads to a host and no installation
// failed since; the nudge window follows the same tray.
TEST(SurfaceFacts, TheTrayIsAvailableOnlyWhenInstalledWithAHostAndNotMissing) {
    struct Case {
        const char* what;
        bool installed, tray_host, tray_missing;
        bool available;
        ipc::NudgeSurface nudge;
    };
    const Case cases[] = {
        {"installed with a host", true, true, false, true, ipc::NudgeSurface::window},
        {"installed, but the last installation failed", true, true, true, false, ipc::NudgeSurface::notification},
        {"installed without a host", true, false, false, false, ipc::NudgeSurface::notification},
        {"not installed", false, true, false, false, ipc::NudgeSurface::window},
    };
    for (const auto& c : cases) {
        SurfaceRig rig;
        SurfaceProfile profile = fallback_profile();
        profile.session = ipc::SessionKind::x11;
        profile.sni = true;
        profile.tray_host = c.tray_host;
        profile.tray_missing = c.tray_missing;
        profile.notif_actions = NotifActions::Yes;
        rig.surface->set_profile(profile);
        SurfacePeers peers = rig.surface->peers();
        peers.tray.installed = [installed = c.installed] { return installed; };
        rig.surface->set_peers(std::move(peers));
        const snapshot::SurfaceFacts facts = shell_facts(*rig.surface);
        EXPECT_EQ(facts.tray_available, c.available) << c.what;
        EXPECT_EQ(facts.nudge_surface, c.nudge) << c.what;
    }
}

TEST(SurfaceFacts, ThePanelIsReportedVisibleWhileShown) {
    SurfaceRig rig;
    EXPECT_FALSE(shell_facts(*rig.surface).panel_visible);
    panel::dispatch(*rig.surface, panel_input::Ensure{OpenReason::tray});
    ASSERT_TRUE(rig.shown());
    const snapshot::SurfaceFacts facts = shell_facts(*rig.surface);
    EXPECT_TRUE(facts.panel_visible);
    EXPECT_EQ(facts.panel_mode, ipc::PanelPresentation::window);
    panel::dispatch(*rig.surface, panel_input::Hide{PanelHideReason::esc});
    EXPECT_FALSE(shell_facts(*rig.surface).panel_visible);
}

TEST(SurfaceExit, TeardownRunsTrayMiniTimerAndPresenceInOrderAndReleasesThePresenceOnce) {
    SurfaceRig rig;
    std::vector<std::string> order;
    SurfacePeers peers = rig.surface->peers();
    peers.tray.teardown = [&] { order.push_back("tray down"); };
    peers.mini.destroy = [&] { order.push_back("mini gone"); };
    rig.surface->set_peers(peers);
    rig.surface->hold_presence(std::make_shared<rerud::graph::AppPresence>());
    const TeardownStep step = [&](std::string_view label, const std::function<void()>& body) {
        order.emplace_back(label);
        body();
    };
    on_exit(*rig.surface, step);
    EXPECT_EQ(order, (std::vector<std::string>{"tray", "tray down", "mini timer", "mini gone", "rerud presence release"}));
    EXPECT_FALSE(rig.surface->release_presence()) << "the exit already released it";
}

TEST(SurfaceHosts, ASecondHostReplacesTheFirstWhileHoldersFinishWithTheirs) {
    SurfaceRig rig;
    const auto first = rig.surface->host();
    auto second = std::make_shared<CountingHost>();
    rig.surface->set_host(second);
    first->request_snapshot();
    rig.surface->host()->request_snapshot();
    EXPECT_EQ(rig.host->requests_, 1);
    EXPECT_EQ(second->requests_, 1);
}

// The toggle shortcut's message is kept as a finished text, a text key or none; a key is shown
// in the UI language only when that language's table holds it.
TEST(SurfaceHotkey, TheMessageIsAFinishedTextOrTheKeysTextOrNone) {
    struct Case {
        const char* what;
        std::optional<std::string> text, key, shown;
    };
    const Case cases[] = {
        {"a finished text", "Super+Shift+R", std::nullopt, "Super+Shift+R"},
        {"a text key", std::nullopt, "panel.windowHint.title", "Rure keeps running"},
        {"a key no table holds", std::nullopt, "no.such.key", std::nullopt},
        {"a key replaces a text", "Super+Shift+R", "panel.windowHint.bodyNoShortcut", "Open it again from the launcher."},
        {"nothing", std::nullopt, std::nullopt, std::nullopt},
    };
    SurfaceRig rig;
    for (const auto& c : cases) {
        ipc::HotkeyState state;
        state.accelerator = "Super+Shift+R";
        state.status = ipc::HotkeyStatus::rejected;
        state.message = c.text;
        rig.surface->set_hotkey(state, c.key);
        const ipc::HotkeyState view = rig.surface->hotkey_view();
        EXPECT_EQ(view.message, c.shown) << c.what;
        EXPECT_EQ(view.accelerator, "Super+Shift+R") << c.what;
    }
}

TEST(SurfaceWindowHint, TheBodyNamesTheShortcutOnlyWhileItWorks) {
    struct Case {
        const char* language;
        ipc::HotkeyStatus status;
        const char* title;
        const char* body;
    };
    const Case cases[] = {
        {"en", ipc::HotkeyStatus::active, "Rure keeps running", "Open it again from the launcher or with Ctrl+Super+T."},
        {"en", ipc::HotkeyStatus::rejected, "Rure keeps running", "Open it again from the launcher."},
        {"de", ipc::HotkeyStatus::activePortal, "Rure läuft weiter",
         "Wieder öffnen über den Starter oder mit Ctrl+Super+T."},
        {"de", ipc::HotkeyStatus::disabled, "Rure läuft weiter", "Wieder öffnen über den Starter."},
    };
    for (const auto& c : cases) {
        ipc::HotkeyState hotkey;
        hotkey.accelerator = "Ctrl+Super+T";
        hotkey.status = c.status;
        const WindowHintText hint = window_hint_text(c.language, hotkey, nullptr);
        EXPECT_EQ(hint.title, c.title);
        EXPECT_EQ(hint.body, c.body);
    }
}

class SurfaceHintBus : public testing::BusTest {
protected:
    void SetUp() override {
        testing::BusTest::SetUp();
        if (IsSkipped()) return;
        if (!testing::have_dbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed";
    }
};

class SurfaceTrayBus : public testing::BusTest {};

// The close of the panel window does not wait for the notification server: a server that owns
// its name but never answers costs the caller nothing; one that answers gets the hint.
TEST_F(SurfaceHintBus, TheHintIsPostedWithoutWaitingForTheNotificationServer) {
    const std::string name = "org.freedesktop.Notifications";
    {
        testing::Child silent({"/usr/bin/python3", "-c",
                               "import dbus,time; b=dbus.SessionBus(); b.request_name('" + name +
                                   "'); time.sleep(60)"});
        ASSERT_TRUE(testing::wait_for_bus_name(name, silent));
        const auto start = std::chrono::steady_clock::now();
        show_window_hint({"Rure keeps running", "Open it again from the launcher."});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(testing::wait_until([&] { return !testing::name_has_owner(name); }));

    const std::string path = "/org/freedesktop/Notifications";
    auto server = testing::start_mock(name, path, name);
    ASSERT_TRUE(server);
    ASSERT_TRUE(testing::mock_call(name, path, "AddMethod", "'' Notify susssasa{sv}i u 'ret = 7'"));
    show_window_hint({"Rure keeps running", "Open it again from the launcher."});
    std::string calls;
    EXPECT_TRUE(testing::wait_until([&] {
        calls = testing::run_command("gdbus call --session --dest " + name + " --object-path " + path +
                                     " --method org.freedesktop.DBus.Mock.GetMethodCalls Notify");
        return calls.find("Open it again from the launcher.") != std::string::npos;
    })) << calls;
    EXPECT_NE(calls.find("Rure keeps running"), std::string::npos) << calls;
}

TEST(SurfaceEvents, TrayPressesAnchorAndDriveThePanelWhileTheRightReleaseDoesNothing) {
    SurfaceRig rig;
    const PanelRect icon{1700, 0, 32, 32};
    on_tray_icon_event(*rig.surface, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                                      TrayIconEvent::State::Pressed, icon});
    on_tray_icon_event(*rig.surface, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left,
                                      TrayIconEvent::State::Released, icon});
    EXPECT_TRUE(rig.shown());
    EXPECT_EQ(rig.surface->with_panel_window([](PanelWindowState& s) { return s.tray_anchor; }), icon);
    on_tray_icon_event(*rig.surface, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right,
                                      TrayIconEvent::State::Released, {}});
    EXPECT_TRUE(rig.shown());
    on_tray_icon_event(*rig.surface, {TrayIconEvent::Kind::Click, TrayIconEvent::Button::Right,
                                      TrayIconEvent::State::Pressed, {}});
    EXPECT_FALSE(rig.shown());
    // A double click brings the panel back; an icon rectangle without size is not kept.
    on_tray_icon_event(*rig.surface, {TrayIconEvent::Kind::DoubleClick, TrayIconEvent::Button::Left,
                                      TrayIconEvent::State::None, PanelRect{5, 5, 0, 0}});
    EXPECT_TRUE(rig.shown());
    EXPECT_EQ(rig.surface->with_panel_window([](PanelWindowState& s) { return s.tray_anchor; }), icon);
}

TEST(SurfaceEvents, TrayHostChangesMoveThePresentationAndAGoneHostBringsTheWindowBack) {
    SurfaceRig rig;
    SurfaceProfile profile = fallback_profile();
    profile.sni = true;
    rig.surface->set_profile(profile);
    on_tray_host_changed(*rig.surface, true);
    EXPECT_FALSE(rig.surface->is_window());
    EXPECT_FALSE(rig.shown());
    on_tray_host_changed(*rig.surface, false);
    EXPECT_TRUE(rig.surface->is_window());
    EXPECT_TRUE(rig.shown()) << "the window presentation is shown again with relaunch";

    // A tray backend that fails while the presentation stays: only a snapshot is asked for.
    const int before = rig.host->requests_;
    on_tray_installed(*rig.surface, false);
    EXPECT_EQ(rig.host->requests_, before + 1);
    EXPECT_TRUE(rig.surface->profile().tray_missing);

    // A host that registers again clears the failure and takes the panel back to the tray.
    on_tray_host_changed(*rig.surface, true);
    EXPECT_FALSE(rig.surface->profile().tray_missing);
    EXPECT_FALSE(rig.surface->is_window());
    panel::dispatch(*rig.surface, panel_input::Hide{PanelHideReason::esc});
    ASSERT_FALSE(rig.shown());
    // A tray backend that fails and so turns the presentation into a window shows that window.
    on_tray_installed(*rig.surface, false);
    EXPECT_TRUE(rig.surface->is_window());
    EXPECT_TRUE(rig.shown()) << "the window presentation is shown with relaunch";
}

TEST(SurfaceEvents, AColourSchemeChangeUpdatesTheTrayOnlyWhenTheThemeChanges) {
    if (std::getenv("RURE_TRAY_THEME") != nullptr) GTEST_SKIP() << "RURE_TRAY_THEME decides the theme";
    SurfaceRig rig;
    SurfaceProfile profile = fallback_profile();
    profile.desktop = "KDE";
    rig.surface->set_profile(profile);
    struct Step {
        std::optional<std::uint32_t> scheme;
        TrayTheme theme;
        int updates;
    };
    const Step steps[] = {
        {2u, TrayTheme::Light, 1},
        {2u, TrayTheme::Light, 1},
        {1u, TrayTheme::Dark, 2},
        {std::nullopt, TrayTheme::Dark, 2},
    };
    for (const auto& step : steps) {
        apply_tray_theme(*rig.surface, step.scheme);
        EXPECT_EQ(rig.surface->profile().theme, step.theme) << step.scheme.value_or(0);
        EXPECT_EQ(rig.tray_updates, step.updates) << step.scheme.value_or(0);
    }
}

// Each step that does something is logged with its input and its effects as a developer reads
// them: payloads included, struct variants with their field names.
TEST(SurfacePanelLog, EachStepWithEffectsNamesItsInputWithItsPayload) {
    ipc::AppSnapshot first;
    first.settings.panel_mode = PanelModeSetting::popover;
    SurfaceRig rig(std::move(first));
    rerud::base::log::Capture capture;
    const std::string panel = "debug rure_app::surface::panel: panel ";
    panel::dispatch(*rig.surface, panel_input::Toggle{OpenReason::hotkey});
    panel::dispatch(*rig.surface, panel_input::Focus{true});
    panel::dispatch(*rig.surface, panel_input::Focus{false});
    // The check scheduled above finds its generation taken by this one and does nothing.
    panel::dispatch(*rig.surface, panel_input::BlurCheck{1, false});
    panel::dispatch(*rig.surface, panel_input::Ensure{OpenReason::deepLink});
    panel::dispatch(*rig.surface, panel_input::Esc{});
    panel::dispatch(*rig.surface, panel_input::TrayDouble{});
    panel::dispatch(*rig.surface, panel_input::Hide{PanelHideReason::trayMenu});
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{
                  panel + "Toggle(Hotkey) → [Show { open_id: 1, reason: Hotkey }, SetViewVisible(true)]",
                  panel + "Focus(false) → [ScheduleBlurCheck { generation: 1 }]",
                  panel + "BlurCheck { generation: 1, own_window_focused: false } → "
                          "[Hide { open_id: 1, reason: Blur }, SetViewVisible(false)]",
                  panel + "Ensure(DeepLink) → [Show { open_id: 2, reason: DeepLink }, SetViewVisible(true)]",
                  panel + "Esc → [Hide { open_id: 2, reason: Esc }, SetViewVisible(false)]",
                  panel + "TrayDouble → [Show { open_id: 3, reason: TrayDouble }, SetViewVisible(true)]",
                  panel + "Hide(TrayMenu) → [Hide { open_id: 3, reason: TrayMenu }, SetViewVisible(false)]",
              }));
}

// The desktop profile is read before the tray-host watcher starts; the panel's tray host comes
// up at login in between. The watcher's first look takes the panel to the tray all the same.
TEST_F(SurfaceTrayBus, ATrayHostThatRegistersBeforeTheWatcherStartsTakesThePanelToTheTray) {
    SurfaceRig rig;
    SurfaceProfile built = fallback_profile();
    built.sni = true;
    ASSERT_FALSE(built.tray_host);
    rig.surface->set_profile(built);
    update_panel_behaviour(*rig.surface);
    ASSERT_TRUE(rig.surface->is_window());

    testing::Child sni({"/usr/bin/python3", std::string(RURE_SURFACE_PEERS) + "/sni_watcher.py", "registered"});
    ASSERT_TRUE(testing::wait_for_bus_name("org.kde.StatusNotifierWatcher", sni));
    struct Started {
        std::mutex mutex;
        std::optional<profile::Watchers> watchers;
    };
    const auto started = std::make_shared<Started>();
    const auto surface = rig.surface;
    const auto watching = profile::start_watchers_in_background(
        surface->profile().tray_host, [surface](bool registered) { on_tray_host_changed(*surface, registered); },
        [](std::optional<std::uint32_t>) {},
        [started](profile::Watchers watchers) {
            const std::lock_guard lock(started->mutex);
            started->watchers.emplace(std::move(watchers));
        });
    ASSERT_TRUE(watching) << watching.error();
    ASSERT_TRUE(testing::wait_until([&] {
        const std::lock_guard lock(started->mutex);
        return started->watchers.has_value();
    }));
    EXPECT_TRUE(rig.surface->profile().tray_host);
    EXPECT_FALSE(rig.surface->is_window());
}

TEST(SurfaceGdkLog, OnlyTheTwoNoMonitorAssertionsAreRecognised) {
    EXPECT_TRUE(gdk_log::is_no_monitor_assertion(
        "gdk_monitor_get_scale_factor: assertion 'GDK_IS_MONITOR (monitor)' failed"));
    EXPECT_TRUE(
        gdk_log::is_no_monitor_assertion("gdk_monitor_get_workarea: assertion 'GDK_IS_MONITOR (monitor)' failed"));
    EXPECT_FALSE(gdk_log::is_no_monitor_assertion("gdk_monitor_get_workarea: assertion 'GDK_IS_MONITOR' failed"));
    EXPECT_FALSE(gdk_log::is_no_monitor_assertion(nullptr));
}


// Variables pointed elsewhere for one test; their earlier values come back at its end.
class EnvFor {
public:
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvFor() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The command line the desktop runs at login, as it reads the entry's Exec line.
std::vector<std::string> login_command(const std::filesystem::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gchar** parsed = nullptr;
        if (exec != nullptr && g_shell_parse_argv(exec, nullptr, &parsed, nullptr)) {
            for (gchar** a = parsed; *a != nullptr; ++a) argv.emplace_back(*a);
            g_strfreev(parsed);
        }
        g_free(exec);
    }
    g_key_file_free(file);
    return argv;
}

// Run from an AppImage, the program's own file lies in the image's mount, which is gone at the
// next login: the entry starts the AppImage itself, in the background.
TEST(SurfaceLaunchAtLogin, AnAppImageStartsItselfInTheBackgroundAtLogin) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    webview::AppConfig config;
    config.identifier = "app.ziduve.rure.logintest";
    auto created = webview::Application::create(std::move(config));
    if (!created) GTEST_SKIP() << created.error();
    std::unique_ptr<webview::Application> app = std::move(*created);
    const auto surface = Surface::create(app.get(), nullptr);

    // A folder of this run's own: two suites on one machine run this test at the same time.
    const ::rerud::support::testing::TempDir scratch("rure-surface-login");
    const std::filesystem::path& root = scratch.path();
    const std::filesystem::path image = root / "Mes Apps" / "Rüre.AppImage";
    std::filesystem::create_directories(image.parent_path());
    std::ofstream(image) << "image";
    std::filesystem::permissions(image, std::filesystem::perms::owner_all);  // an image the desktop can start
    std::error_code ec;
    const std::filesystem::path mount = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path();
    ASSERT_FALSE(ec) << ec.message();
    EnvFor env;
    env.set("XDG_CONFIG_HOME", (root / "config").string());
    env.set("APPIMAGE", image.string());
    env.set("APPDIR", mount.string());

    EXPECT_TRUE(apply_launch_at_login(*surface, true));
    const std::filesystem::path entry = root / "config/autostart/app.ziduve.rure.logintest.desktop";
    EXPECT_EQ(login_command(entry), (std::vector<std::string>{image.string(), "--background"}));
    EXPECT_FALSE(apply_launch_at_login(*surface, false));
    EXPECT_FALSE(std::filesystem::exists(entry));
}

}  // namespace
}  // namespace rure::app::surface
