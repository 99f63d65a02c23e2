// The toggle shortcut over a mock GlobalShortcuts portal (python3-dbusmock) on a private bus:
// binding, the panel toggled by the portal's Activated signal only, the failures of a binding
// and the desktop's configuration dialog with its rebinding and its refusal while a binding waits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/surface/panel_window.hpp>
#include <rure/app/surface/shortcut/portal.hpp>

#include "support/bus_peers.hpp"

namespace {

using namespace rure::app::surface::shortcut;
namespace ipc = rure::app::ipc;
namespace surface = rure::app::surface;
namespace peers = rerud::desktop::testing;
using Status = ipc::HotkeyStatus;

class ShortcutPortal : public peers::PrivateBusTest {
protected:
    void SetUp() override {
        PrivateBusTest::SetUp();
        if (IsSkipped()) return;
        surface_ = surface::Surface::create(
            nullptr, nullptr, std::make_shared<surface::DetachedHost>([snapshots = snapshots_] { ++*snapshots; }));
        surface::SurfaceProfile profile;
        profile.session = ipc::SessionKind::wayland;
        profile.wayland_compositor = true;
        profile.portal = true;
        surface_->set_profile(profile);
        surface::global_shortcuts_version.store(2);
    }
    void TearDown() override {
        // The next test starts with an empty slot.
        if (surface_ && bus_) (void)apply_toggle_shortcut(*surface_, "");
    }

    bool start_portal(const std::string& parameters) {
        std::filesystem::remove(log_path());
        std::string why;
        portal_.reset();
        return keep(portal_, peers::test_portal(*bus_, parameters, log_path(), &why), why);
    }
    std::filesystem::path log_path() const { return scratch_.path() / "portal.log"; }
    std::vector<std::string> portal_log(const std::string& prefix) const {
        std::vector<std::string> lines;
        std::istringstream in(peers::read_text(log_path()));
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            if (space != std::string::npos && line.compare(space + 1, prefix.size(), prefix) == 0)
                lines.push_back(line.substr(space + 1));
        }
        return lines;
    }
    int emit(const std::string& method, const std::string& args) const {
        return bus_->gdbus("call --dest org.freedesktop.portal.Desktop --object-path /org/freedesktop/portal/desktop "
                           "--method org.rure.Test." + method + " " + args);
    }
    bool shown() const {
        return surface_->with_panel([](const surface::PanelMachine& m) { return m.shown(); });
    }
    // The portal that came back was asked once to bind Ctrl+Super+T, and the activations of its new
    // session toggle the panel.
    void expect_toggle_bound_in_one_new_session() {
        EXPECT_TRUE(peers::wait_until([&] { return surface_->hotkey_view().status == Status::activePortal; }))
            << status_debug_name(surface_->hotkey_view().status);
        EXPECT_EQ(surface_->hotkey_view().accelerator, "Ctrl+Super+T");
        const auto binds = portal_log("BIND ");
        ASSERT_EQ(binds.size(), 1u);
        EXPECT_NE(binds[0].find("preferred_trigger=CTRL+LOGO+t"), std::string::npos) << binds[0];
        const auto session = bound_session();
        ASSERT_TRUE(session);
        ASSERT_EQ(emit("EmitActivated", *session + " toggle-panel"), 0);
        EXPECT_TRUE(peers::wait_until([&] { return shown(); }));
    }

    // The portal closes `session` on its own: the toggle is bound again, in a new session.
    void expect_bound_again_after_closing(const std::string& session) {
        ASSERT_EQ(emit("CloseSession", session), 0);
        EXPECT_TRUE(peers::wait_until([&] { return bound_session() && bound_session() != session; }))
            << status_debug_name(surface_->hotkey_view().status);
        EXPECT_EQ(surface_->hotkey_view().status, Status::activePortal);
    }
    // More closings than a portal that closes every session at once gets bound again for, each
    // bound again; with `used`, the toggle is pressed on and off in each session first.
    void expect_bound_again_after_five_closings(bool used) {
        for (std::size_t n = 1; n <= 5; ++n) {
            SCOPED_TRACE("close " + std::to_string(n));
            const auto current = bound_session();
            ASSERT_TRUE(current);
            if (used) {
                ASSERT_EQ(emit("EmitActivated", *current + " toggle-panel"), 0);
                ASSERT_TRUE(peers::wait_until([&] { return shown(); }));
                surface::panel::dispatch(*surface_, surface::panel_input::Focus{true});
                ASSERT_EQ(emit("EmitActivated", *current + " toggle-panel"), 0);
                ASSERT_TRUE(peers::wait_until([&] { return !shown(); }));
            }
            expect_bound_again_after_closing(*current);
        }
    }

    std::shared_ptr<surface::Surface> surface_;
    // Shared with the surface's host: a binding thread of this test (a session bound again, the
    // wait for a portal's return) may still publish after the fixture is gone.
    std::shared_ptr<std::atomic<int>> snapshots_ = std::make_shared<std::atomic<int>>(0);
    std::optional<peers::Child> portal_;
};

TEST_F(ShortcutPortal, BindsTheToggleAndOnlyThePortalsActivationsToggle) {
    if (!start_portal("{}")) return;
    const int before = snapshots_->load();
    const HotkeyOutcome outcome = apply_toggle_shortcut(*surface_, "Ctrl+Super+T");
    EXPECT_EQ(outcome.state.status, Status::activePortal);
    EXPECT_EQ(outcome.state.trigger, "Ctrl+Super+T");
    EXPECT_GT(snapshots_->load(), before);
    const ipc::HotkeyState view = surface_->hotkey_view();
    EXPECT_EQ(view.message, "Ctrl+Super+T");
    EXPECT_TRUE(view.configurable);
    surface::global_shortcuts_version.store(1);
    EXPECT_FALSE(surface_->hotkey_view().configurable) << "a version 1 portal has no dialog";

    EXPECT_EQ(portal_log("Register \""), (std::vector<std::string>{"Register \"app.ziduve.rure\" {}"}));
    const std::string pid = std::to_string(::getpid());
    const auto sessions = portal_log("SESSION ");
    ASSERT_EQ(sessions.size(), 1u);
    // Each test runs in a process of its own, so these are the process's first tokens.
    EXPECT_EQ(sessions[0], "SESSION handle_token=rerud_req" + pid + "_0 session_handle_token=rerud_session" + pid + "_1");
    const auto binds = portal_log("BIND ");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_NE(binds[0].find("shortcuts=toggle-panel description=Open Rure preferred_trigger=CTRL+LOGO+t"),
              std::string::npos) << binds[0];

    const auto session = bound_session();
    ASSERT_TRUE(session);
    // A stranger's signal, another session's and another id do nothing; the portal's own does.
    ASSERT_EQ(bus_->gdbus("emit --object-path /org/freedesktop/portal/desktop --signal "
                          "org.freedesktop.portal.GlobalShortcuts.Activated " + *session +
                          " toggle-panel \"uint64 0\" \"@a{sv} {}\""), 0);
    ASSERT_EQ(emit("EmitActivated", "/org/freedesktop/portal/desktop/session/x/other toggle-panel"), 0);
    ASSERT_EQ(emit("EmitActivated", *session + " open-reports"), 0);
    EXPECT_FALSE(peers::wait_until([&] { return shown(); }, std::chrono::milliseconds(400)));
    ASSERT_EQ(emit("EmitActivated", *session + " toggle-panel"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return shown(); }));
    surface::panel::dispatch(*surface_, surface::panel_input::Focus{true});  // as the shown window takes it
    ASSERT_EQ(emit("EmitActivated", *session + " toggle-panel"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return !shown(); }));

    // A new binding closes the old session; the old session's activations no longer reach the panel.
    ASSERT_TRUE(apply_toggle_shortcut(*surface_, "Ctrl+Alt+K").state.status == Status::activePortal);
    EXPECT_TRUE(peers::wait_until([&] { return portal_log("CLOSED " + *session).size() == 1; }));
    EXPECT_NE(bound_session(), session);
    ASSERT_EQ(emit("EmitActivated", *session + " toggle-panel"), 0);
    EXPECT_FALSE(peers::wait_until([&] { return shown(); }, std::chrono::milliseconds(400)));

    // Switched off: the bound session is closed too, and its activations no longer reach the panel.
    const auto last = bound_session();
    ASSERT_TRUE(last);
    EXPECT_EQ(apply_toggle_shortcut(*surface_, "").state.status, Status::disabled);
    EXPECT_FALSE(bound_session());
    EXPECT_TRUE(peers::wait_until([&] { return portal_log("CLOSED " + *last).size() == 1; }));
    ASSERT_EQ(emit("EmitActivated", *last + " toggle-panel"), 0);
    EXPECT_FALSE(peers::wait_until([&] { return shown(); }, std::chrono::milliseconds(400)));
}

TEST_F(ShortcutPortal, APortalThatRestartsGetsTheToggleBoundAgain) {
    if (!start_portal("{}")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    const auto first = bound_session();
    ASSERT_TRUE(first);

    // Gone: the session died with it, and the state says the shortcut no longer works.
    portal_.reset();
    EXPECT_TRUE(peers::wait_until([&] { return surface_->hotkey_view().status == Status::unavailable; }))
        << status_debug_name(surface_->hotkey_view().status);
    EXPECT_EQ(surface_->hotkey_view().message, surface::toggle_command());

    // Back: the toggle is bound in a new session, whose activations toggle the panel.
    if (!start_portal("{}")) return;
    expect_toggle_bound_in_one_new_session();
}

TEST_F(ShortcutPortal, APortalThatLeavesDuringTheBindingGetsTheToggleBoundWhenBack) {
    // It leaves while its dialog is open: the binding fails, and the toggle is bound once a portal
    // takes the name again.
    if (!start_portal(R"({"dialog_ms": 600000})")) return;
    auto binding = std::async(std::launch::async, [this] { return apply_toggle_shortcut(*surface_, "Ctrl+Super+T"); });
    ASSERT_TRUE(peers::wait_until([&] { return portal_log("BIND ").size() == 1; })) << "the binding reached the portal";
    portal_.reset();
    EXPECT_EQ(binding.get().state.status, Status::unavailable);
    EXPECT_FALSE(bound_session());

    if (!start_portal("{}")) return;
    expect_toggle_bound_in_one_new_session();
}

TEST_F(ShortcutPortal, ABindingMadeWhileTheToggleWaitsForThePortalIsNotBoundOver) {
    // The binding in the background, while the portal is away, is held as it tells its failed
    // try; meanwhile a portal is back and the settings bind another accelerator. That binding
    // stands: the background one, outdated by it, binds nothing more.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        enum class Stage : std::uint8_t { Off, Armed, Holding, Released } stage = Stage::Off;
        void set(Stage to) {
            const std::lock_guard lock(mutex);
            stage = to;
            changed.notify_all();
        }
        bool wait_for(Stage to) {
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, std::chrono::seconds(10), [&] { return stage == to; });
        }
    };
    auto hold = std::make_shared<Hold>();
    const auto test_thread = std::this_thread::get_id();
    surface_ = surface::Surface::create(nullptr, nullptr, std::make_shared<surface::DetachedHost>([hold, test_thread] {
        if (std::this_thread::get_id() == test_thread) return;
        std::unique_lock lock(hold->mutex);
        if (hold->stage != Hold::Stage::Armed) return;
        hold->stage = Hold::Stage::Holding;
        hold->changed.notify_all();
        hold->changed.wait(lock, [&] { return hold->stage == Hold::Stage::Released; });
    }));
    surface::SurfaceProfile profile;
    profile.session = ipc::SessionKind::wayland;
    profile.wayland_compositor = true;
    profile.portal = true;
    surface_->set_profile(profile);
    struct Release {
        std::shared_ptr<Hold> hold;
        ~Release() { hold->set(Hold::Stage::Released); }
    } release{hold};

    if (!start_portal("{}")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    hold->set(Hold::Stage::Armed);
    portal_.reset();
    ASSERT_TRUE(hold->wait_for(Hold::Stage::Holding)) << "the binding in the background told its failed try";
    EXPECT_EQ(surface_->hotkey_view().status, Status::unavailable);

    if (!start_portal("{}")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Alt+K").state.status, Status::activePortal);
    const auto chosen = bound_session();
    ASSERT_TRUE(chosen);
    hold->set(Hold::Stage::Released);
    EXPECT_FALSE(peers::wait_until([&] { return portal_log("BIND ").size() > 1; }, std::chrono::milliseconds(1500)))
        << "bound over by the binding in the background";
    EXPECT_EQ(bound_session(), chosen);
    const auto view = surface_->hotkey_view();
    EXPECT_EQ(view.status, Status::activePortal);
    EXPECT_EQ(view.accelerator, "Ctrl+Alt+K");
}

// How a portal leaves a binding: while its dialog is open, or before it answered the call at all
// (the bus then answers that its recipient went away).
struct PortalLeaving {
    const char* name;
    const char* parameters;
};

void PrintTo(const PortalLeaving& leaving, std::ostream* out) { *out << leaving.name; }

class ShortcutPortalLeaving : public ShortcutPortal, public ::testing::WithParamInterface<PortalLeaving> {};

TEST_P(ShortcutPortalLeaving, APortalThatLeavesDuringEachBindingIsNotStartedAgainAndAgain) {
    if (!start_portal(GetParam().parameters)) return;
    auto binding = std::async(std::launch::async, [this] { return apply_toggle_shortcut(*surface_, "Ctrl+Super+T"); });
    ASSERT_TRUE(peers::wait_until([&] { return portal_log("BIND ").size() == 1; }));
    portal_.reset();
    EXPECT_EQ(binding.get().state.status, Status::unavailable);

    // The next portal gets the binding, and leaves during it as well: no more tries after that.
    if (!start_portal(GetParam().parameters)) return;
    ASSERT_TRUE(peers::wait_until([&] { return portal_log("BIND ").size() == 1; })) << "bound again when back";
    portal_.reset();
    EXPECT_TRUE(peers::wait_until([&] {
        return surface_->hotkey_view().message == std::optional<std::string>("The system portal reported an error");
    }));
    if (!start_portal("{}")) return;
    EXPECT_FALSE(peers::wait_until([&] { return !portal_log("SESSION ").empty(); }, std::chrono::milliseconds(1500)));
    EXPECT_EQ(surface_->hotkey_view().status, Status::unavailable);
}

INSTANTIATE_TEST_SUITE_P(Leaving, ShortcutPortalLeaving,
                         ::testing::Values(PortalLeaving{"WhileItsDialogIsOpen", R"({"dialog_ms": 600000})"},
                                           PortalLeaving{"BeforeItAnswersTheCall", R"({"unanswered": true})"}),
                         [](const ::testing::TestParamInfo<PortalLeaving>& info) { return std::string(info.param.name); });

TEST_F(ShortcutPortal, ASessionThePortalClosesIsBoundAgain) {
    if (!start_portal("{}")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    const auto first = bound_session();
    ASSERT_TRUE(first);

    // The portal ends the session on its own (its backend restarted): the toggle is bound again
    // in a new session, whose activations toggle the panel.
    expect_bound_again_after_closing(*first);
    const auto binds = portal_log("BIND ");
    ASSERT_EQ(binds.size(), 2u);
    EXPECT_NE(binds[1].find("preferred_trigger=CTRL+LOGO+t"), std::string::npos) << binds[1];
    const auto second = bound_session();
    ASSERT_TRUE(second);
    ASSERT_EQ(emit("EmitActivated", *second + " toggle-panel"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return shown(); }));

    // A portal that closes every session it gets is not asked again and again: the state says
    // the shortcut is not bound, and nothing is left to configure.
    for (std::size_t n = 0; n < 8 && bound_session(); ++n) {
        const auto current = bound_session();
        ASSERT_EQ(emit("CloseSession", *current), 0);
        ASSERT_TRUE(peers::wait_until([&] { return bound_session() != current; }));
    }
    EXPECT_FALSE(bound_session());
    EXPECT_LT(portal_log("BIND ").size(), 8u);
    const auto view = surface_->hotkey_view();
    EXPECT_EQ(view.status, Status::unavailable);
    EXPECT_EQ(view.message, "The system portal reported an error");
    EXPECT_FALSE(view.trigger);
    const auto unbound = portal::configure(*surface_);
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().kind, portal::ConfigureError::Kind::NotBound);

    // Set again in the settings: the new binding counts the closings afresh, so the next one is
    // bound again.
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    const auto fresh = bound_session();
    ASSERT_TRUE(fresh);
    expect_bound_again_after_closing(*fresh);
}

TEST_F(ShortcutPortal, ASessionThePortalClosesRightAfterItsBindingIsBoundAgain) {
    // The portal drops the first session as soon as it has answered the binding, before the
    // toggle's activations are followed: the toggle is bound again in a new session that works.
    if (!start_portal(R"({"close_after_bind": 1})")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    ASSERT_TRUE(peers::wait_until([&] { return portal_log("BIND ").size() == 2; }));
    // Waits for the second binding, which holds the slot.
    const auto session = bound_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(surface_->hotkey_view().status, Status::activePortal);
    ASSERT_EQ(emit("EmitActivated", *session + " toggle-panel"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return shown(); }));
}

TEST_F(ShortcutPortal, SessionsThatLivedLongAreBoundAgainHoweverOftenThePortalClosesThem) {
    // Each session lives past the healthy age before the portal closes it (a backend restarting
    // at each resume): none of them counts towards the closings in a row.
    const auto age = healthy_session_age.load();
    healthy_session_age.store(std::chrono::milliseconds(0));
    struct Restore {
        std::chrono::milliseconds age;
        ~Restore() { healthy_session_age.store(age); }
    } restore{age};
    if (!start_portal("{}")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    expect_bound_again_after_five_closings(false);
    const auto last = bound_session();
    ASSERT_TRUE(last);
    ASSERT_EQ(emit("EmitActivated", *last + " toggle-panel"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return shown(); }));
}

TEST_F(ShortcutPortal, SessionsThatWorkedBetweenClosingsAreBoundAgainHoweverOftenThePortalClosesThem) {
    // A key press between two closings shows the session worked: it ends the closings in a row.
    if (!start_portal("{}")) return;
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    expect_bound_again_after_five_closings(true);
}

TEST_F(ShortcutPortal, FailedBindingsLeaveNoSession) {
    struct Case {
        std::string parameters;
        std::string accelerator;
        Status status;
        std::optional<std::string> message;  // nullopt: the toggle command
        std::size_t sessions;  // CreateSession calls
        std::size_t closed;    // sessions closed again
    };
    const std::vector<Case> cases = {
        {R"({"response": 1})", "Ctrl+Super+T", Status::rejected, "Cancelled in the system dialog", 1, 0},
        {R"({"response": 2})", "Ctrl+Super+T", Status::unavailable, "The system portal reported an error", 1, 0},
        {R"({"not_allowed": true})", "Ctrl+Super+T", Status::unavailable, "The system portal reported an error", 1, 1},
        // The user declined the binding in the desktop's dialog or it bound nothing: no shortcut.
        {R"({"bound": []})", "Ctrl+Super+T", Status::unavailable, "The system portal reported an error", 1, 1},
        {R"({"version": null})", "Ctrl+Super+T", Status::unavailable, std::nullopt, 0, 0},
        {"{}", "  ", Status::disabled, std::string(), 0, 0},
        {"{}", "\u00a0\u3000", Status::disabled, std::string(), 0, 0},  // Unicode white space only
    };
    for (const auto& c : cases) {
        if (!start_portal(c.parameters)) return;
        rerud::base::log::Capture capture;
        const HotkeyOutcome outcome = apply_toggle_shortcut(*surface_, c.accelerator);
        EXPECT_EQ(outcome.state.status, c.status) << c.parameters;
        const auto view = surface_->hotkey_view();
        EXPECT_EQ(view.message.value_or(""), c.message.value_or(surface::toggle_command())) << c.parameters;
        EXPECT_FALSE(view.trigger);
        EXPECT_FALSE(bound_session()) << c.parameters;
        EXPECT_EQ(portal_log("SESSION ").size(), c.sessions) << c.parameters;
        EXPECT_TRUE(peers::wait_until([&] { return portal_log("CLOSED ").size() == c.closed; }))
            << "a failed bind closes the session it opened: " << c.parameters;
        if (c.status == Status::rejected) {
            const auto lines = capture.lines();
            EXPECT_NE(std::find(lines.begin(), lines.end(),
                                "info rure_app::surface: GlobalShortcuts portal: cancelled in the system dialog"),
                      lines.end());
        }
    }
}

TEST_F(ShortcutPortal, TheStateShowsTheTriggerTheDesktopBoundNotTheOneAskedFor) {
    if (!start_portal(R"({"trigger": "Alt+N"})")) return;
    const HotkeyOutcome outcome = apply_toggle_shortcut(*surface_, "Ctrl+Super+T");
    EXPECT_EQ(outcome.state.status, Status::activePortal);
    const ipc::HotkeyState view = surface_->hotkey_view();
    EXPECT_EQ(view.accelerator, "Ctrl+Super+T") << "the accelerator asked for stays the setting";
    EXPECT_EQ(view.trigger, "Alt+N");
    EXPECT_EQ(view.message, "Alt+N");
}

TEST_F(ShortcutPortal, AProbeBuildAsksForItsOwnTrigger) {
    if (!start_portal("{}")) return;
    surface_->set_probe_build(true);
    const HotkeyOutcome outcome = apply_toggle_shortcut(*surface_, "Meta+control+t");
    EXPECT_EQ(outcome.state.accelerator, "Ctrl+Alt+Super+T");
    const auto binds = portal_log("BIND ");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_NE(binds[0].find("preferred_trigger=CTRL+ALT+LOGO+t"), std::string::npos) << binds[0];
}

TEST_F(ShortcutPortal, TheShortcutIsDescribedInTheUiLanguage) {
    if (!start_portal("{}")) return;
    auto german = std::make_shared<ipc::AppSnapshot>();
    german->settings.language = "de";
    surface::apply_snapshot(*surface_, german);
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    const auto binds = portal_log("BIND ");
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_NE(binds[0].find("description=Rure \u00f6ffnen preferred_trigger="), std::string::npos) << binds[0];
}

TEST_F(ShortcutPortal, TheDesktopsDialogAndItsRebinding) {
    if (!start_portal(R"({"version": 1})")) return;
    const auto unbound = portal::configure(*surface_);
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().kind, portal::ConfigureError::Kind::NotBound);
    EXPECT_EQ(unbound.error().text(), "no GlobalShortcuts session is bound");

    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    const int before = snapshots_->load();
    const auto old = portal::configure(*surface_);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().text(), "the GlobalShortcuts portal (version 1) does not offer this call");
    EXPECT_EQ(surface::global_shortcuts_version.load(), 1u);
    EXPECT_GT(snapshots_->load(), before);
    EXPECT_FALSE(surface_->hotkey_view().configurable);
    EXPECT_TRUE(portal_log("CONFIGURE ").empty());

    if (!start_portal(R"({"version": 2})")) return;
    surface::global_shortcuts_version.store(2);
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Super+T").state.status, Status::activePortal);
    const auto session = bound_session();
    ASSERT_TRUE(session);
    rerud::base::log::Capture capture;
    ASSERT_TRUE(portal::configure(*surface_));
    EXPECT_EQ(portal_log("CONFIGURE "), (std::vector<std::string>{"CONFIGURE session=" + *session + " options="}));
    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "info rure_app::surface::shortcut::portal: GlobalShortcuts: ConfigureShortcuts on " + *session +
                            " (activation token: no)"),
              lines.end());
    EXPECT_EQ(portal::followed_session(), session);
    ASSERT_TRUE(portal::configure(*surface_)) << "a second call follows the same session";

    // Changes for another shortcut or session are skipped; the toggle's new trigger is shown.
    ASSERT_EQ(emit("EmitShortcutsChanged", *session + " other-id Alt+O"), 0);
    ASSERT_EQ(emit("EmitShortcutsChanged", "/org/freedesktop/portal/desktop/session/x/y toggle-panel Alt+Y"), 0);
    ASSERT_EQ(emit("EmitShortcutsChanged", *session + " toggle-panel Super+Shift+R"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return surface_->hotkey_view().trigger == std::optional<std::string>("Super+Shift+R"); }));
    const auto view = surface_->hotkey_view();
    EXPECT_EQ(view.message, "Super+Shift+R");
    EXPECT_EQ(view.accelerator, "Ctrl+Super+T");
    EXPECT_TRUE(peers::wait_until([&] {
        const auto l = capture.lines();
        return std::find(l.begin(), l.end(),
                         "info rure_app::surface::shortcut::portal: toggle shortcut rebound by the desktop: "
                         "Some(\"Super+Shift+R\")") != l.end();
    }));
    const auto rebound = capture.lines();
    EXPECT_EQ(std::count_if(rebound.begin(), rebound.end(),
                            [](const std::string& l) { return l.find("rebound by the desktop") != std::string::npos; }),
              1) << "the other shortcut and session logged nothing";

    // The desktop's text is logged quoted and escaped: a line break in it starts no log line.
    ASSERT_EQ(emit("EmitShortcutsChanged", *session + R"( toggle-panel '"Ctrl+\"Q\"\nline"')"), 0);
    EXPECT_TRUE(peers::wait_until([&] {
        const auto l = capture.lines();
        return std::find(l.begin(), l.end(),
                         "info rure_app::surface::shortcut::portal: toggle shortcut rebound by the desktop: "
                         R"(Some("Ctrl+\"Q\"\nline"))") != l.end();
    }));

    // A rebinding reported after the state left the portal is logged but changes nothing.
    surface_->set_hotkey(ipc::HotkeyState{"Ctrl+Super+T", "Ctrl+Super+T", Status::unavailable, {}, {}, false});
    ASSERT_EQ(emit("EmitShortcutsChanged", *session + " toggle-panel Alt+Z"), 0);
    EXPECT_TRUE(peers::wait_until([&] {
        const auto l = capture.lines();
        return std::find(l.begin(), l.end(),
                         "info rure_app::surface::shortcut::portal: toggle shortcut rebound by the desktop: "
                         "Some(\"Alt+Z\")") != l.end();
    }));
    EXPECT_EQ(surface_->hotkey_view().status, Status::unavailable);
}

TEST_F(ShortcutPortal, TheDialogAfterANewBindingFollowsTheNewSession) {
    // The desktop binds the toggle without telling its trigger: none is shown.
    if (!start_portal(R"({"trigger": ""})")) return;
    const HotkeyOutcome first = apply_toggle_shortcut(*surface_, "Ctrl+Super+T");
    ASSERT_EQ(first.state.status, Status::activePortal);
    EXPECT_FALSE(first.state.trigger);
    EXPECT_FALSE(surface_->hotkey_view().message);
    ASSERT_TRUE(portal::configure(*surface_));
    ASSERT_EQ(apply_toggle_shortcut(*surface_, "Ctrl+Alt+K").state.status, Status::activePortal);
    const auto session = bound_session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(portal::configure(*surface_));
    EXPECT_EQ(portal::followed_session(), session);
    const int before = snapshots_->load();
    ASSERT_EQ(emit("EmitShortcutsChanged", *session + " toggle-panel Alt+N"), 0);
    EXPECT_TRUE(peers::wait_until([&] { return surface_->hotkey_view().trigger == std::optional<std::string>("Alt+N"); }))
        << "the new session's rebinding reached the state";
    EXPECT_TRUE(peers::wait_until([&] { return snapshots_->load() > before; })) << "and the UI was told";

    // The desktop left the toggle without a trigger: none is shown any more.
    rerud::base::log::Capture capture;
    ASSERT_EQ(emit("EmitShortcutsChanged", *session + " toggle-panel \"''\""), 0);
    EXPECT_TRUE(peers::wait_until([&] { return !surface_->hotkey_view().trigger; }));
    const auto view = surface_->hotkey_view();
    EXPECT_EQ(view.status, Status::activePortal);
    EXPECT_FALSE(view.message);
    const auto lines = capture.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "info rure_app::surface::shortcut::portal: toggle shortcut rebound by the desktop: None"),
              lines.end());
}

TEST_F(ShortcutPortal, TheDialogIsRefusedAsBusyWhileABindingWaitsForItsSystemDialog) {
    // The desktop keeps the binding's dialog open for 5 s; the configuration waits at most 2 s
    // for the binding to finish.
    if (!start_portal(R"({"dialog_ms": 5000})")) return;
    auto binding = std::async(std::launch::async, [this] { return apply_toggle_shortcut(*surface_, "Ctrl+Super+T"); });
    ASSERT_TRUE(peers::wait_until([&] { return portal_log("BIND ").size() == 1; })) << "the binding reached the portal";

    const auto busy = portal::configure(*surface_);
    const bool still_waiting = binding.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().kind, portal::ConfigureError::Kind::Busy);
    EXPECT_EQ(busy.error().text(), "a GlobalShortcuts registration is still running");
    EXPECT_TRUE(still_waiting) << "refused while the binding's dialog was open";
    EXPECT_TRUE(portal_log("CONFIGURE ").empty()) << "nothing reached the portal";

    // The dialog closes, the binding completes, and the same request now opens the desktop's dialog.
    EXPECT_EQ(binding.get().state.status, Status::activePortal);
    const auto session = bound_session();
    ASSERT_TRUE(session);
    ASSERT_TRUE(portal::configure(*surface_));
    EXPECT_EQ(portal_log("CONFIGURE "), (std::vector<std::string>{"CONFIGURE session=" + *session + " options="}));
}

}  // namespace
