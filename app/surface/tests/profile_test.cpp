#include "rure/app/surface/profile.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <rerud/base/log.hpp>

#include "rure/app/surface/profile_watch.hpp"
#include "support/peers.hpp"
#include "thread_faults.hpp"

namespace {

using namespace rure::app::surface;
namespace profile = rure::app::surface::profile;
namespace t = rure::app::surface::testing;
using Env = std::map<std::string, std::string>;

profile::EnvLookup env_of(const Env& env) {
    return [env](const char* name) -> std::optional<std::string> {
        const auto it = env.find(name);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
}

// A private session bus without any desktop service on it.
using ProfileSwitches = t::BusTest;

bool has_line(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST(ProfileEnvironment, WaylandCompositor) {
    const std::pair<Env, bool> cases[] = {
        {{}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {{{"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_TYPE", "Wayland"}}, true},
        {{{"XDG_SESSION_TYPE", " wayland"}}, false},
        {{{"XDG_SESSION_TYPE", "x11"}}, false},
    };
    for (const auto& [env, expected] : cases) EXPECT_EQ(profile::wayland_compositor(env_of(env)), expected);
}

TEST(ProfileEnvironment, TrayBackendAndAppIndicator) {
    const std::pair<std::optional<std::string>, bool> cases[] = {
        {std::nullopt, true}, {" AppIndicator\t", false}, {"appindicator", false}, {"sni", true}, {"", true}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(profile::sni_allowed(value), expected) << value.value_or("-");
    EXPECT_EQ(profile::appindicator_library(env_of({{"RURE_NO_APPINDICATOR", ""}})), std::nullopt);

    // Otherwise the first library of the two that loads here: the ayatana one before the older.
    const auto loads = [](const char* name) {
        void* handle = dlopen(name, RTLD_LAZY);
        if (handle != nullptr) dlclose(handle);
        return handle != nullptr;
    };
    std::optional<std::string> want;
    if (loads("libayatana-appindicator3.so.1")) {
        want = "libayatana-appindicator3.so.1";
    } else if (loads("libappindicator3.so.1")) {
        want = "libappindicator3.so.1";
    }
    EXPECT_EQ(profile::appindicator_library(env_of({})), want);
}

// The tray switches of the environment reach the profile that picks the backend.
TEST_F(ProfileSwitches, TheTraySwitchesReachTheBuiltProfile) {
    const SurfaceProfile plain = profile::build(env_of({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}));
    EXPECT_TRUE(plain.sni);
    EXPECT_EQ(plain.tray_lib, profile::appindicator_library(env_of({})));
    EXPECT_EQ(plain.theme, TrayTheme::Dark);

    const SurfaceProfile switched =
        profile::build(env_of({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"RURE_TRAY_BACKEND", " AppIndicator "},
                               {"RURE_NO_APPINDICATOR", ""}, {"RURE_TRAY_THEME", "LIGHT"}}));
    EXPECT_FALSE(switched.sni);
    EXPECT_EQ(switched.tray_lib, std::nullopt);
    EXPECT_EQ(switched.theme, TrayTheme::Light);
}

TEST(ProfileEnvironment, TrayTheme) {
    struct Case {
        std::optional<std::string> override_text;
        std::string desktop;
        std::optional<std::uint32_t> scheme;
        TrayTheme expected;
    };
    const Case cases[] = {
        {std::nullopt, "ubuntu:GNOME", 2u, TrayTheme::Dark},
        {std::nullopt, "Unity", 2u, TrayTheme::Dark},
        {std::nullopt, "KDE", 2u, TrayTheme::Light},
        {std::nullopt, "KDE", 1u, TrayTheme::Dark},
        {std::nullopt, "KDE", 0u, TrayTheme::Dark},
        {std::nullopt, "KDE", std::nullopt, TrayTheme::Dark},
        {std::nullopt, "GNOME-Flashback:GNOMEX", 2u, TrayTheme::Light},
        {"LIGHT", "GNOME", std::nullopt, TrayTheme::Light},
        {"Dark", "KDE", 2u, TrayTheme::Dark},
        {"purple", "KDE", 2u, TrayTheme::Light},
        {" light", "KDE", 1u, TrayTheme::Dark},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(profile::tray_theme(c.override_text, c.desktop, c.scheme), c.expected)
            << c.override_text.value_or("-") << " " << c.desktop;
    }
}

TEST(ProfileEnvironment, VariantU32UnwrapsNestedVariants) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"uint32 1", 1u}, {"<uint32 1>", 1u}, {"<<uint32 2>>", 2u}, {"<'text'>", std::nullopt},
        {"<int32 1>", std::nullopt}, {"<<true>>", std::nullopt},
    };
    for (const Case& c : cases) {
        GVariant* v = g_variant_parse(nullptr, c.text, nullptr, nullptr, nullptr);
        ASSERT_NE(v, nullptr) << c.text;
        g_variant_ref_sink(v);
        EXPECT_EQ(profile::variant_u32(v), c.expected) << c.text;
        g_variant_unref(v);
    }
    EXPECT_EQ(profile::variant_u32(nullptr), std::nullopt);
}

TEST(ProfileEnvironment, DescribeAndThemeChanges) {
    SurfaceProfile p;
    p.session = rure::app::ipc::SessionKind::x11;
    p.desktop = "KDE";
    p.tray_lib = "libayatana-appindicator3.so.1";
    p.sni = true;
    EXPECT_EQ(profile::describe(p),
              "surface profile: session=X11 wayland_compositor=false tray_lib=libayatana-appindicator3.so.1 sni=true "
              "tray_host=false composited=true notif_actions=Unknown portal=false theme=Dark");

    rerud::base::log::Capture capture;
    EXPECT_TRUE(profile::apply_tray_theme(p, 2u, env_of({})));
    EXPECT_FALSE(profile::apply_tray_theme(p, 2u, env_of({})));
    EXPECT_TRUE(profile::apply_tray_theme(p, 1u, env_of({})));
    EXPECT_FALSE(profile::apply_tray_theme(p, 2u, env_of({{"RURE_TRAY_THEME", "DARK"}})));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"info rure_app::surface: tray theme → Light",
                                                         "info rure_app::surface: tray theme → Dark"}));
}

class ProfileBusTest : public t::BusTest {
protected:
    void SetUp() override {
        t::BusTest::SetUp();
        if (IsSkipped()) return;
        if (!t::have_dbusmock()) GTEST_SKIP() << "python3-dbusmock is not installed";
    }

    static std::unique_ptr<t::Child> start_portal() {
        auto portal = t::start_mock("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.Settings");
        if (!portal) return nullptr;
        const bool ok =
            t::mock_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "AddMethod",
                         "'' ReadOne ss v 'ret = dbus.UInt32(2, variant_level=2)'") &&
            t::mock_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "AddProperty",
                         "org.freedesktop.portal.GlobalShortcuts version '<uint32 2>'");
        return ok ? std::move(portal) : nullptr;
    }
};

TEST_F(ProfileBusTest, BuildReadsTheFourProbes) {
    auto portal = start_portal();
    ASSERT_TRUE(portal);
    auto notifications = t::start_mock("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications");
    ASSERT_TRUE(notifications);
    ASSERT_TRUE(t::mock_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "AddMethod",
                             "'' GetCapabilities '' as \"ret = ['body', 'actions']\""));
    t::Child watcher({"/usr/bin/python3", std::string(RURE_SURFACE_PEERS) + "/sni_watcher.py", "registered"});
    ASSERT_TRUE(t::wait_for_bus_name("org.kde.StatusNotifierWatcher", watcher));

    const SurfaceProfile p = profile::build(env_of({{"XDG_CURRENT_DESKTOP", "KDE"}, {"RURE_TRAY_BACKEND", "sni"}}));
    EXPECT_EQ(p.desktop, "KDE");
    EXPECT_TRUE(p.tray_host);
    EXPECT_TRUE(p.sni);
    EXPECT_EQ(p.notif_actions, NotifActions::Yes);
    EXPECT_TRUE(p.portal);
    EXPECT_EQ(global_shortcuts_version.load(), 2u);
    EXPECT_EQ(p.theme, TrayTheme::Light);
    EXPECT_EQ(p.mode, 1);
    EXPECT_FALSE(p.tray_missing);

    // Only the whole word "actions" counts.
    ASSERT_TRUE(t::mock_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "AddMethod",
                             "'' GetCapabilities '' as \"ret = ['actions-icons', 'body']\""));
    EXPECT_EQ(profile::build(env_of({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}})).notif_actions, NotifActions::No);
    EXPECT_EQ(profile::build(env_of({{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}})).theme, TrayTheme::Dark);
}

TEST_F(ProfileBusTest, BuildsOffTheCallingThread) {
    std::mutex mutex;
    std::optional<std::thread::id> built_on;
    profile::build_in_background([&](SurfaceProfile) {
        const std::lock_guard lock(mutex);
        built_on = std::this_thread::get_id();
    });
    ASSERT_TRUE(t::wait_until([&] {
        const std::lock_guard lock(mutex);
        return built_on.has_value();
    }));
    EXPECT_NE(*built_on, std::this_thread::get_id());
}

// No thread for the probes (the system's thread limit): they run on the calling thread and
// the set-up still gets its profile, rather than waiting for it forever.
TEST_F(ProfileBusTest, BuildsOnTheCallingThreadWhenNoThreadStarts) {
    std::optional<std::thread::id> built_on;
    {
        ::rerud::support::testing::FailingThreads no_threads;
        profile::build_in_background([&](SurfaceProfile) { built_on = std::this_thread::get_id(); });
        EXPECT_GE(no_threads.refused(), 1);
    }
    ASSERT_TRUE(built_on.has_value());
    EXPECT_EQ(*built_on, std::this_thread::get_id());
}

// A StatusNotifierWatcher that owns its name but never answers holds up the watchers' first
// probe, not the caller (the set-up's main thread).
TEST_F(ProfileBusTest, WatchersStartOffTheCallingThreadWhileTheTrayWatcherIsSilent) {
    t::Child silent({"/usr/bin/python3", "-c",
                     "import dbus,time; b=dbus.SessionBus(); b.request_name('org.kde.StatusNotifierWatcher'); "
                     "time.sleep(60)"});
    ASSERT_TRUE(t::wait_for_bus_name("org.kde.StatusNotifierWatcher", silent));
    struct Arrived {
        std::mutex mutex;
        std::optional<std::thread::id> on;
        std::optional<profile::Watchers> watchers;
    };
    const auto arrived = std::make_shared<Arrived>();
    const auto start = std::chrono::steady_clock::now();
    const auto started = profile::start_watchers_in_background(
        false, [](bool) {}, [](std::optional<std::uint32_t>) {}, [arrived](profile::Watchers watchers) {
            const std::lock_guard lock(arrived->mutex);
            arrived->on = std::this_thread::get_id();
            arrived->watchers.emplace(std::move(watchers));
        });
    EXPECT_LT(std::chrono::steady_clock::now() - start, profile::kProbeLimit / 2);
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(t::wait_until([&] {
        const std::lock_guard lock(arrived->mutex);
        return arrived->watchers.has_value();
    }));
    const std::lock_guard lock(arrived->mutex);
    EXPECT_NE(*arrived->on, std::this_thread::get_id());
    ASSERT_TRUE(arrived->watchers->tray_host) << arrived->watchers->tray_host.error();
    EXPECT_FALSE((*arrived->watchers->tray_host)->registered());
    EXPECT_TRUE(arrived->watchers->colour_scheme) << arrived->watchers->colour_scheme.error();
}

TEST_F(ProfileBusTest, MissingServicesGiveTheNoValues) {
    global_shortcuts_version = 7;
    const SurfaceProfile p = profile::build(env_of({{"XDG_CURRENT_DESKTOP", "KDE"}}));
    EXPECT_FALSE(p.tray_host);
    EXPECT_EQ(p.notif_actions, NotifActions::Unknown);
    EXPECT_FALSE(p.portal);
    EXPECT_EQ(global_shortcuts_version.load(), 0u);
    EXPECT_EQ(p.theme, TrayTheme::Dark);
}

// A portal that owns its name but never answers costs the start about one probe limit.
TEST_F(ProfileBusTest, ASilentPortalIsGivenUpAfterTheProbeLimit) {
    t::Child silent({"/usr/bin/python3", "-c",
                     "import dbus,time; b=dbus.SessionBus(); b.request_name('org.freedesktop.portal.Desktop'); "
                     "time.sleep(60)"});
    ASSERT_TRUE(t::wait_for_bus_name("org.freedesktop.portal.Desktop", silent));
    const auto start = std::chrono::steady_clock::now();
    const SurfaceProfile p = profile::build(env_of({{"XDG_CURRENT_DESKTOP", "KDE"}}));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(p.portal);
    EXPECT_EQ(p.theme, TrayTheme::Dark);
    // Four probes at once, each given up after a second: far below the library's 25 s default.
    EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(ProfileBusTest, ColourSchemeChangesAreTakenFromThePortalOnly) {
    auto portal = start_portal();
    ASSERT_TRUE(portal);
    std::mutex mutex;
    SurfaceProfile p = profile::build(env_of({{"XDG_CURRENT_DESKTOP", "KDE"}}));
    ASSERT_EQ(p.theme, TrayTheme::Light);
    int changes = 0;
    rerud::base::log::Capture capture;
    auto watcher = profile::ColourSchemeWatcher::start([&](std::optional<std::uint32_t> scheme) {
        const std::lock_guard lock(mutex);
        ++changes;
        profile::apply_tray_theme(p, scheme, env_of({}));
    });
    ASSERT_TRUE(watcher) << watcher.error();

    const std::string emit = "gdbus emit --session --object-path /org/freedesktop/portal/desktop --signal "
                             "org.freedesktop.portal.Settings.SettingChanged org.freedesktop.appearance color-scheme ";
    int status = -1;
    t::run_command(emit + "'<uint32 1>'", &status);
    ASSERT_EQ(status, 0);
    // The portal's own signals: another key first, then the colour scheme.
    ASSERT_TRUE(t::mock_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "EmitSignal",
                             "org.freedesktop.portal.Settings SettingChanged ssv "
                             "\"[<'org.freedesktop.appearance'>, <'accent-color'>, <<uint32 1>>]\""));
    ASSERT_TRUE(t::mock_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "EmitSignal",
                             "org.freedesktop.portal.Settings SettingChanged ssv "
                             "\"[<'org.freedesktop.appearance'>, <'color-scheme'>, <<uint32 1>>]\""));
    ASSERT_TRUE(t::wait_until([&] {
        const std::lock_guard lock(mutex);
        return changes > 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // room for a wrongly taken signal
    const std::lock_guard lock(mutex);
    EXPECT_EQ(changes, 1);  // neither the stranger's signal nor the other key
    EXPECT_EQ(p.theme, TrayTheme::Dark);
    EXPECT_TRUE(has_line(capture.lines(), "tray theme → Dark"));
}

TEST_F(ProfileBusTest, TrayHostFollowsTheWatcherAndIgnoresStrangers) {
    std::mutex mutex;
    std::vector<bool> changes;
    rerud::base::log::Capture capture;
    auto watcher = profile::TrayHostWatcher::start(
        [&](bool registered) {
            const std::lock_guard lock(mutex);
            changes.push_back(registered);
        },
        std::nullopt, profile::kProbeLimit, std::chrono::milliseconds(20));
    ASSERT_TRUE(watcher) << watcher.error();
    EXPECT_FALSE((*watcher)->registered());
    auto count = [&] {
        const std::lock_guard lock(mutex);
        return changes.size();
    };

    {
        t::Child sni({"/usr/bin/python3", std::string(RURE_SURFACE_PEERS) + "/sni_watcher.py"});
        ASSERT_TRUE(t::wait_for_bus_name("org.kde.StatusNotifierWatcher", sni));
        const std::string control = "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                                    "/StatusNotifierWatcher --method test.Control.";
        const auto looks = [&] {
            unsigned answered = 0;
            return std::sscanf(t::run_command(control + "Looks").c_str(), "(uint32 %u,)", &answered) == 1 ? answered : 0u;
        };
        // The watcher's arrival is looked at (no host yet) before the test changes its answer.
        ASSERT_TRUE(t::wait_until([&] { return looks() > 0; }, std::chrono::seconds(20)));
        int status = -1;
        t::run_command(control + "Set true", &status);
        ASSERT_EQ(status, 0);
        // A stranger's announcement does not make the watcher look again.
        t::run_command("gdbus emit --session --object-path /StatusNotifierWatcher --signal "
                       "org.kde.StatusNotifierWatcher.StatusNotifierHostRegistered", &status);
        ASSERT_EQ(status, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(count(), 0u);
        EXPECT_FALSE((*watcher)->registered());

        t::run_command(control + "Announce", &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(t::wait_until([&] { return count() == 1; }));
        EXPECT_TRUE((*watcher)->registered());
    }
    ASSERT_TRUE(t::wait_until([&] { return count() == 2; }));
    EXPECT_FALSE((*watcher)->registered());
    const std::lock_guard lock(mutex);
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_TRUE(has_line(capture.lines(), "info rure_app::surface::profile: tray host appeared"));
    EXPECT_TRUE(has_line(capture.lines(), "info rure_app::surface::profile: tray host vanished"));
}

// The profile is probed before the watcher starts: a host that registered or went in between is
// a change of what the caller knows, while a caller that knows nothing yet only hears later ones.
TEST_F(ProfileBusTest, TheFirstLookReportsAHostThatCameOrWentSinceTheCallersOwn) {
    struct Case {
        const char* what;
        std::optional<bool> known;
        bool host;  // a watcher with a registered host runs
        std::vector<bool> changes;
    };
    const Case cases[] = {
        {"a host registered since the caller looked", false, true, {true}},
        {"the host went since the caller looked", true, false, {false}},
        {"still registered", true, true, {}},
        {"still none", false, false, {}},
        {"the caller knows nothing yet", std::nullopt, true, {}},
    };
    struct Heard {
        std::mutex mutex;
        std::vector<bool> changes;
    };
    for (const Case& c : cases) {
        std::unique_ptr<t::Child> sni;
        if (c.host) {
            sni = std::make_unique<t::Child>(std::vector<std::string>{
                "/usr/bin/python3", std::string(RURE_SURFACE_PEERS) + "/sni_watcher.py", "registered"});
        }
        if (sni) {
            ASSERT_TRUE(t::wait_for_bus_name("org.kde.StatusNotifierWatcher", *sni)) << c.what;
        } else {
            ASSERT_TRUE(t::wait_until([] { return !t::name_has_owner("org.kde.StatusNotifierWatcher"); })) << c.what;
        }
        const auto heard = std::make_shared<Heard>();
        auto watcher = profile::TrayHostWatcher::start(
            [heard](bool registered) {
                const std::lock_guard lock(heard->mutex);
                heard->changes.push_back(registered);
            },
            c.known);
        ASSERT_TRUE(watcher) << c.what << ": " << watcher.error();
        EXPECT_EQ((*watcher)->registered(), c.host) << c.what;
        const std::lock_guard lock(heard->mutex);
        EXPECT_EQ(heard->changes, c.changes) << c.what;
    }
}

// The process ends (the watcher goes with its statics) while the watcher waits to look again
// after the tray host left: the look it had begun still finishes, on the connection that is
// being closed, instead of reaching for the one already let go.
TEST_F(ProfileBusTest, ATrayHostWatcherDestroyedWhileItSettlesFinishesItsLook) {
    rerud::base::log::Capture capture;
    auto sni = std::make_unique<t::Child>(
        std::vector<std::string>{"/usr/bin/python3", std::string(RURE_SURFACE_PEERS) + "/sni_watcher.py"});
    ASSERT_TRUE(t::wait_for_bus_name("org.kde.StatusNotifierWatcher", *sni));
    int status = -1;
    t::run_command("gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path /StatusNotifierWatcher "
                   "--method test.Control.Set true",
                   &status);
    ASSERT_EQ(status, 0);
    auto watcher = profile::TrayHostWatcher::start([](bool) {}, std::nullopt, profile::kProbeLimit,
                                                   std::chrono::milliseconds(600));
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->registered());

    sni.reset();
    ASSERT_TRUE(t::wait_until([] { return !t::name_has_owner("org.kde.StatusNotifierWatcher"); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the watcher is in its settling pause
    (*watcher).reset();
    EXPECT_TRUE(has_line(capture.lines(), "info rure_app::surface::profile: tray host vanished"));
}

}  // namespace

namespace {

TEST(ProfileGdkFacts, TheDisplayDecidesTheSessionAndTheLayerShellNeedsWayland) {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run)";
    SurfaceProfile p;
    p.session = rure::app::ipc::SessionKind::wayland;  // as the environment may claim
    int asked = 0;
    profile::gdk_facts(p, [&] {
        ++asked;
        return true;
    });
    EXPECT_EQ(p.session, rure::app::ipc::SessionKind::x11);
    EXPECT_EQ(p.composited, gdk_screen_is_composited(gdk_screen_get_default()) != FALSE);
    EXPECT_FALSE(p.layer_shell);
    EXPECT_EQ(asked, 0);
}

}  // namespace
