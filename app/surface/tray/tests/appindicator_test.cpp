#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <memory>
#include <set>
#include <thread>

#include <rerud/base/log.hpp>
#include <rure/app/surface/tray/appindicator.hpp>
#include <rure/app/surface/tray/render.hpp>
#include <rure/app/surface/tray/tray.hpp>

#include "glib_criticals.hpp"
#include "late_indicator_bus.hpp"
#include "session_connection.hpp"
#include "support/peers.hpp"
#include "support/tray_fixture.hpp"

namespace rure::app::surface::tray {
namespace {
namespace appindicator_tests {

namespace dt = ::rerud::desktop::testing;

// The real AppIndicator library on a private bus with the test watcher, under the test display.
class TrayAppIndicator : public dt::BusTest {
protected:
    void SetUp() override {
        dt::BusTest::SetUp();
        if (IsSkipped()) return;
        if (!appindicator::library_name()) GTEST_SKIP() << "no AppIndicator library is installed";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display for GTK";
        // The library asks for GIO's shared session connection, which must be one to this test's
        // bus: one an earlier test left on its own bus, gone since, would end this process with
        // SIGTERM once GIO sees it closed.
        ::rerud::support::testing::release_shared_session_connection_elsewhere();
    }
    void TearDown() override {
        appindicator::remove();
        ::rerud::support::testing::release_shared_session_connection();
        dt::BusTest::TearDown();
    }
    // Runs the GTK main loop until `done` or the limit.
    static bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        return surface::testing::pump_main_loop(done, limit);
    }
    // A gdbus call answered by this process's main loop: made from a thread while the loop turns.
    std::string call_pumping(const std::string& args) {
        std::string out;
        std::atomic<bool> answered{false};
        std::thread caller([&] {
            bus_->gdbus("call " + args, &out);
            answered = true;
        });
        (void)pump_until([&] { return answered.load(); }, std::chrono::seconds(10));
        caller.join();
        return out;
    }
    // The bus name of the indicator, once it has registered with the watcher `calls` times. The
    // limit only bounds a hang: an indicator made again is seen some seconds after the first.
    std::string indicator_owner(std::size_t calls = 1) {
        if (!pump_until([&] { return watcher_calls().size() >= calls; }, std::chrono::seconds(30))) return {};
        std::istringstream line(watcher_calls().back());
        std::string verb, service, sender;
        line >> verb >> service >> sender;
        return service.starts_with(":") ? service : sender;
    }
    // One property of the indicator's StatusNotifierItem, as gdbus prints it.
    std::string item_property(const std::string& owner, const std::string& name) {
        return call_pumping("--dest " + owner +
                            " --object-path /org/ayatana/NotificationItem/rure_tray --method "
                            "org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem " +
                            name);
    }
    // The gdbus arguments of a GetLayout of the whole menu the library serves for the indicator;
    // empty (and a failure) when the item names no menu.
    std::string layout_call(const std::string& owner) {
        const std::string menu = item_property(owner, "Menu");
        const auto a = menu.find('/'), b = menu.find('\'', a);
        if (a == std::string::npos) {
            ADD_FAILURE() << "no menu path in " << menu;
            return {};
        }
        return "--dest " + owner + " --object-path " + menu.substr(a, b - a) +
               " --method com.canonical.dbusmenu.GetLayout 0 -- -1 []";
    }
    // Installs an indicator with two entries and the label "0:42", then gives it the label
    // "0:43": the face an indicator made again must show (`expect_face`).
    static bool install_face() {
        TrayModel model;
        model.menu = {TrayMenuItem::item("open", "Open Rure"), TrayMenuItem::item("quit", "Quit")};
        model.label = "0:42";
        appindicator::Callbacks callbacks;
        callbacks.on_menu = [](const std::string&) {};
        callbacks.post_activation = [](std::int32_t, std::int32_t) {};
        if (!appindicator::install(model, callbacks)) return false;
        appindicator::set_title("0:43");
        return true;
    }
    // The first icon, the last label and the menu of `install_face` at the indicator `owner`.
    void expect_face(const std::string& owner) {
        EXPECT_NE(item_property(owner, "IconName").find("'rure-tray-1'"), std::string::npos);
        EXPECT_NE(item_property(owner, "XAyatanaLabel").find("'0:43'"), std::string::npos);
        const std::string layout = layout_call(owner);
        ASSERT_FALSE(layout.empty());
        const std::string out = call_pumping(layout);
        EXPECT_NE(out.find("'Open Rure'"), std::string::npos) << out;
    }
    // Installs the indicator of `model` and gives its bus name and the arguments of a GetLayout
    // of its menu; the layout is empty (and a failure) when it never registered.
    std::pair<std::string, std::string> install_with_layout(const TrayModel& model) {
        if (!appindicator::install(model, {})) {
            ADD_FAILURE() << "the indicator was not installed";
            return {};
        }
        std::string owner = indicator_owner();
        if (owner.empty()) {
            ADD_FAILURE() << "the indicator never registered";
            return {};
        }
        std::string layout = layout_call(owner);
        return {std::move(owner), std::move(layout)};
    }
};

TEST_F(TrayAppIndicator, ShowsTheMenuAndTurnsTheHostsClickIntoAnActivation) {
    ASSERT_TRUE(start_watcher("accept"));
    TrayModel model;
    model.menu = {TrayMenuItem::item("open", "Open Rure"), TrayMenuItem::item("today", "Today · 0:00 tracked", false),
                  TrayMenuItem::check("mini-timer", "Mini timer", true, true),
                  TrayMenuItem::submenu("more", "More", {TrayMenuItem::item("m:p", "R&D")}),
                  TrayMenuItem::item("quit", "Quit")};
    model.label = "1:05";
    std::vector<std::string> chosen;
    std::atomic<int> activated_x{-1}, activated_y{-1};
    appindicator::Callbacks callbacks;
    callbacks.on_menu = [&](const std::string& id) { chosen.push_back(id); };
    callbacks.post_activation = [&](std::int32_t x, std::int32_t y) {
        activated_x = x;
        activated_y = y;
    };
    ASSERT_TRUE(appindicator::install(model, callbacks));
    ASSERT_TRUE(appindicator::present());
    const std::string owner = indicator_owner();
    ASSERT_FALSE(owner.empty()) << "the indicator never registered";

    // Hosts show an active item only, named after the app.
    EXPECT_NE(item_property(owner, "Status").find("'Active'"), std::string::npos) << item_property(owner, "Status");
    EXPECT_NE(item_property(owner, "Title").find("<'Rure'>"), std::string::npos) << item_property(owner, "Title");

    // The indicator's menu is served over dbusmenu by the library; its labels are ours.
    const std::string item = "--dest " + owner + " --object-path /org/ayatana/NotificationItem/rure_tray --method ";
    const std::string layout = layout_call(owner);
    ASSERT_FALSE(layout.empty());
    std::string out = call_pumping(layout);
    EXPECT_NE(out.find("'Open Rure'"), std::string::npos) << out;
    EXPECT_NE(out.find("'Mini timer'"), std::string::npos) << out;
    // Each item's own state: the day's total is shown but cannot be chosen, the mini timer's mark
    // is set.
    const auto props_of = [&out](const std::string& label) {
        const auto at = out.find("'" + label + "'");
        if (at == std::string::npos) return std::string();
        const auto open = out.rfind('{', at), close = out.find('}', at);
        return out.substr(open, close - open + 1);
    };
    EXPECT_NE(props_of("Today · 0:00 tracked").find("'enabled': <false>"), std::string::npos) << out;
    EXPECT_EQ(props_of("Open Rure").find("'enabled'"), std::string::npos) << out;
    EXPECT_NE(props_of("Mini timer").find("'toggle-state': <1>"), std::string::npos) << out;

    // A click on an entry reaches the app with the entry's id. The host's click flips the mini
    // timer's mark at once; the tray sets it back to the model's state until a new model comes.
    const auto menu_id = [&out](const std::string& label) {
        const auto at = out.find("'" + label + "'");
        const auto open = at == std::string::npos ? at : out.rfind('(', at);
        return open == std::string::npos ? std::string("0") : out.substr(open + 1, out.find(',', open) - open - 1);
    };
    const std::string menu_object = layout.substr(0, layout.find(" --method"));
    for (const std::string label : {"Open Rure", "Mini timer"}) {
        (void)call_pumping(menu_object + " --method com.canonical.dbusmenu.Event " + menu_id(label) +
                           " clicked '<int32 0>' 0");
    }
    EXPECT_TRUE(pump_until([&] { return chosen.size() >= 2; })) << chosen.size();
    EXPECT_EQ(chosen, (std::vector<std::string>{"open", "mini-timer"}));
    appindicator::sync_check_states(model.menu);
    (void)pump_until([] { return false; }, std::chrono::milliseconds(200));
    out = call_pumping(layout);
    EXPECT_NE(props_of("Mini timer").find("'toggle-state': <1>"), std::string::npos) << out;
    // Setting the mark back is no click of its own (it would switch the mini timer again).
    EXPECT_EQ(chosen, (std::vector<std::string>{"open", "mini-timer"}));

    // A primary click of the host ends in the app's activation.
    (void)call_pumping(item + "org.kde.StatusNotifierItem.Activate 10 20");
    EXPECT_TRUE(pump_until([&] { return activated_x == 10; }));
    EXPECT_EQ(activated_y, 20);

    // Removed (the own item took over), it leaves the host: no second icon stays behind.
    appindicator::remove();
    EXPECT_FALSE(appindicator::present());
    EXPECT_EQ(item_property(owner, "Status").find("'Active'"), std::string::npos) << item_property(owner, "Status");
}

// The host loads the icon by name from the indicator's icon folder: a 32-pixel picture of the
// model's icon, replaced by a picture under a new name when a timer starts.
TEST_F(TrayAppIndicator, TheIconFileIsTheModelsIconAt32PixelsAndFollowsItsState) {
    ASSERT_TRUE(start_watcher("accept"));
    TrayModel model;
    model.menu = {TrayMenuItem::item("quit", "Quit")};
    const auto [owner, layout] = install_with_layout(model);
    ASSERT_FALSE(owner.empty());
    const auto quoted = [](const std::string& gdbus) {
        const auto a = gdbus.find('\''), b = gdbus.find('\'', a + 1);
        return a == std::string::npos || b == std::string::npos ? std::string() : gdbus.substr(a + 1, b - a - 1);
    };
    const std::filesystem::path folder = quoted(item_property(owner, "IconThemePath"));
    ASSERT_FALSE(folder.empty());
    const auto shown = [&](const std::string& name) {
        const std::string bytes = dt::read_text(folder / (name + ".png"));
        return render::decode_png(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    const std::string first = quoted(item_property(owner, "IconName"));
    EXPECT_EQ(shown(first), render::icon_image(model.icon, 32)) << first;

    TrayIconSpec running;
    running.state = TrayIconState::running;
    running.theme = TrayTheme::Light;
    appindicator::set_icon(running);
    const std::string second = quoted(item_property(owner, "IconName"));
    ASSERT_NE(second, first);
    const render::RgbaImage drawn = shown(second);
    EXPECT_EQ(drawn.width, 32u);
    EXPECT_EQ(drawn, render::icon_image(running, 32)) << second;
    EXPECT_FALSE(std::filesystem::exists(folder / (first + ".png"))) << "the old picture stays behind";
}

// Client and project names reach the host as the user wrote them, when the menu is built and
// when its texts change in place: an "&" is no mnemonic for GTK nor for dbusmenu, and the
// library writes a "_" twice itself (dbusmenu's escape). A project that starts running gets its
// mark in place too.
TEST_F(TrayAppIndicator, NamesWithAmpersandsAndUnderscoresReachTheHostAsWritten) {
    ASSERT_TRUE(start_watcher("accept"));
    const auto menu_of = [](const std::string& client, const std::string& project, bool running = false) {
        return std::vector<TrayMenuItem>{
            TrayMenuItem::item("open", "Open Rure"),
            TrayMenuItem::submenu(
                "more", "More",
                {TrayMenuItem::submenu("client:c", client, {TrayMenuItem::check("m:p", project, true, running)})}),
            TrayMenuItem::item("quit", "Quit")};
    };
    TrayModel model;
    model.menu = menu_of("Smith & Sons  01:00", "R&D_2  00:30");
    const auto [owner, layout] = install_with_layout(model);
    ASSERT_FALSE(layout.empty());

    std::string out = call_pumping(layout);
    EXPECT_NE(out.find("'Smith & Sons  01:00'"), std::string::npos) << out;
    EXPECT_NE(out.find("'R&D__2  00:30'"), std::string::npos) << out;

    const std::vector<TrayMenuItem> installed = model.menu;
    EXPECT_NE(out.find("'toggle-state': <0>"), std::string::npos) << out;
    model.menu = menu_of("Smith & Sons  01:01", "R&D_2 & more  00:31", true);
    appindicator::update_texts(installed, model);
    (void)pump_until([] { return false; }, std::chrono::milliseconds(200));
    out = call_pumping(layout);
    EXPECT_NE(out.find("'Smith & Sons  01:01'"), std::string::npos) << out;
    EXPECT_NE(out.find("'R&D__2 & more  00:31'"), std::string::npos) << out;
    EXPECT_NE(out.find("'toggle-state': <1>"), std::string::npos) << out;
}

// A description or name the store holds with bytes that are no UTF-8 (an import, the phone)
// reaches the host with each such byte as U+FFFD (a cut emoji gives one for each of its bytes):
// the label and the menu items keep their text.
TEST_F(TrayAppIndicator, TextsWithBytesThatAreNoUtf8ReachTheHostWithReplacementCharacters) {
    ASSERT_TRUE(start_watcher("accept"));
    const auto menu_of = [](const std::string& stop, const std::string& project) {
        return std::vector<TrayMenuItem>{
            TrayMenuItem::item("stop:t", stop),
            TrayMenuItem::submenu("more", "More", {TrayMenuItem::check("m:p", project, true, false)}),
            TrayMenuItem::item("quit", "Quit")};
    };
    TrayModel model;
    model.menu = menu_of("Stop Caf\xE9 \xF0\x9F\x98  0:10", "Pro\xFFjekt_1");
    model.label = "Caf\xE9 - 0:10";
    const auto [owner, layout] = install_with_layout(model);
    ASSERT_FALSE(layout.empty());

    std::string out = call_pumping(layout);
    EXPECT_NE(out.find("'Stop Caf\uFFFD \uFFFD\uFFFD\uFFFD  0:10'"), std::string::npos) << out;
    EXPECT_NE(out.find("'Pro\uFFFDjekt__1'"), std::string::npos) << out;
    EXPECT_NE(item_property(owner, "XAyatanaLabel").find("'Caf\uFFFD - 0:10'"), std::string::npos);

    const std::vector<TrayMenuItem> installed = model.menu;
    model.menu = menu_of("Stop Caf\xE9 \xF0\x9F\x98  0:11", "Pro\xFFjekt_1 \xC3");
    appindicator::update_texts(installed, model);
    appindicator::set_title("Caf\xE9 - 0:11");
    (void)pump_until([] { return false; }, std::chrono::milliseconds(200));
    out = call_pumping(layout);
    EXPECT_NE(out.find("'Stop Caf\uFFFD \uFFFD\uFFFD\uFFFD  0:11'"), std::string::npos) << out;
    EXPECT_NE(out.find("'Pro\uFFFDjekt__1 \uFFFD'"), std::string::npos) << out;
    EXPECT_NE(item_property(owner, "XAyatanaLabel").find("'Caf\uFFFD - 0:11'"), std::string::npos);
}

// Without a runtime folder the icon is written into a temporary folder of its own, which is
// gone once the indicator is: no folder is left behind by each run of the program.
TEST_F(TrayAppIndicator, ATemporaryIconFolderGoesWithTheIndicator) {
    ASSERT_TRUE(start_watcher("accept"));
    std::optional<std::string> runtime_dir;
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) runtime_dir = dir;
    ::unsetenv("XDG_RUNTIME_DIR");
    TrayModel model;
    model.menu = {TrayMenuItem::item("quit", "Quit")};
    appindicator::Callbacks callbacks;
    callbacks.on_menu = [](const std::string&) {};
    callbacks.post_activation = [](std::int32_t, std::int32_t) {};
    const bool installed = appindicator::install(model, callbacks);
    if (runtime_dir) ::setenv("XDG_RUNTIME_DIR", runtime_dir->c_str(), 1);
    ASSERT_TRUE(installed);
    const std::string owner = indicator_owner();
    ASSERT_FALSE(owner.empty()) << "the indicator never registered";

    const std::string out = item_property(owner, "IconThemePath");
    const auto a = out.find('/'), b = out.find('\'', a);
    ASSERT_NE(a, std::string::npos) << out;
    const std::filesystem::path folder = out.substr(a, b - a);
    EXPECT_TRUE(folder.filename().string().starts_with("rure-tray-")) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;

    appindicator::remove();
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// An indicator let go (the own item took over, or the tray is taken down) that the library still
// holds, waiting for its session bus or keeping the reference it took for a watcher proxy that
// never came (its bus came after the host's name), must not live on: neither exported on the
// indicator's bus path, which the indicator made next needs, nor following the icon theme after
// its folder left the theme's path.
struct LetGoCase {
    const char* name;
    bool host_first;  // whether the host is there before the indicator is let go
    bool bus_first;   // whether the library's late bus is in before the indicator is let go
};

void PrintTo(const LetGoCase& c, std::ostream* out) { *out << c.name; }

class TrayAppIndicatorLetGo : public TrayAppIndicator, public ::testing::WithParamInterface<LetGoCase> {};

TEST_P(TrayAppIndicatorLetGo, AnIndicatorTheLibraryStillHoldsLeavesTheBusToTheNextOne) {
    const LetGoCase& c = GetParam();
    if (c.host_first) {
        ASSERT_TRUE(start_watcher("accept"));
    }
    {
        const testing::LateIndicatorBus late({1}, std::chrono::seconds(2));
        ASSERT_TRUE(install_face());
        const auto answered = [&] { return late.answered() == 1; };
        if (c.bus_first) {
            ASSERT_TRUE(pump_until(answered)) << "the library's bus never came";
        }
        (void)pump_until([] { return false; }, std::chrono::milliseconds(200));
        ASSERT_EQ(late.answered(), c.bus_first ? 1 : 0);
        appindicator::remove();
        ASSERT_TRUE(pump_until(answered)) << "the library's bus never came";
        (void)pump_until([] { return false; }, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(watcher_calls().empty()) << "the indicator let go registered";
    if (!c.host_first) {
        ASSERT_TRUE(start_watcher("accept"));
    }
    ASSERT_TRUE(install_face());
    const std::string owner = indicator_owner();
    ASSERT_FALSE(owner.empty()) << "the indicator made next never registered";
    expect_face(owner);
}

INSTANTIATE_TEST_SUITE_P(LetGo, TrayAppIndicatorLetGo,
                         ::testing::Values(LetGoCase{"BeforeItsBusWithTheHostThere", true, false},
                                           LetGoCase{"BeforeItsBusWithNoHostYet", false, false},
                                           LetGoCase{"AfterItsBusCameLateToTheHost", true, true}),
                         [](const ::testing::TestParamInfo<LetGoCase>& info) { return std::string(info.param.name); });

// A host slow to answer the indicator's registration, or never answering it: the library holds
// the indicator for its call until the answer (or the call's time-out) comes. Removed meanwhile
// (the own item took over), the indicator's call ends in peace and leaves the path to the next
// one; checked meanwhile, it is waited for instead of made again.
struct UnansweredCase {
    const char* name;
    const char* watcher;  // the test watcher's mode
    bool removed;         // whether the indicator is removed while its call is under way
    bool host_leaves;     // whether the host then goes without an answer
    std::chrono::milliseconds wait;
    // When set, a host that took the indicator at once goes this long after, and the one of the
    // watcher's mode comes in its place: the library asks it anew, long after the making.
    std::chrono::milliseconds asked_again_after{0};
};

void PrintTo(const UnansweredCase& c, std::ostream* out) { *out << c.name; }

class TrayAppIndicatorUnanswered : public TrayAppIndicator, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(TrayAppIndicatorUnanswered, AnIndicatorWhoseRegistrationIsUnderWayIsNotDisposed) {
    const UnansweredCase& c = GetParam();
    const bool asked_again = c.asked_again_after.count() > 0;
    ASSERT_TRUE(start_watcher(asked_again ? "accept" : c.watcher));
    // The icon theme's path as the removal of an earlier indicator leaves it: set anew (reading
    // past the end of the path as GTK had it from the start seldom faults).
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    ASSERT_NE(theme, nullptr);
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    gtk_icon_theme_set_search_path(theme, const_cast<const gchar**>(paths), count);
    g_strfreev(paths);
    const rerud::support::testing::GlibCriticals complaints;
    ASSERT_TRUE(install_face());
    ASSERT_TRUE(pump_until([&] { return watcher_calls().size() == 1; })) << "the indicator never asked the host";
    if (asked_again) {
        (void)pump_until([] { return false; }, c.asked_again_after);
        watcher_.reset();
        ASSERT_TRUE(start_watcher(c.watcher));
        ASSERT_TRUE(pump_until([&] { return watcher_calls().size() == 2; }))
            << "the indicator never asked the host that came back";
    }
    if (c.removed) {
        appindicator::remove();
        if (c.host_leaves) watcher_.reset();
    }
    (void)pump_until([] { return false; }, c.wait);
    EXPECT_EQ(complaints.messages(), std::vector<std::string>{});
    if (!c.removed) {
        EXPECT_EQ(watcher_calls().size(), 1u) << "the indicator was made again while its host had not answered";
        expect_face(indicator_owner());
        return;
    }
    if (c.host_leaves) {
        ASSERT_TRUE(start_watcher("accept"));
    }
    const std::size_t before = watcher_calls().size();
    ASSERT_TRUE(install_face());
    const std::string owner = indicator_owner(before + 1);
    ASSERT_FALSE(owner.empty()) << "the indicator made next never registered";
    expect_face(owner);
    EXPECT_EQ(complaints.messages(), std::vector<std::string>{});
}

using std::chrono_literals::operator""ms;
INSTANTIATE_TEST_SUITE_P(
    Unanswered, TrayAppIndicatorUnanswered,
    ::testing::Values(UnansweredCase{"RemovedWhileTheHostTakesItsTime", "delay:2", true, false, 3000ms},
                      UnansweredCase{"RemovedThenTheHostLeavesWithoutAnswer", "never", true, true, 1000ms},
                      // Once the call timed out, the library looks for the indicator's icon folder
                      // on the icon theme's path, and reads past the path's end when it is not there.
                      UnansweredCase{"RemovedThenItsCallTimesOut", "never", true, false, 27000ms},
                      // The check, five seconds after the making, finds the call under way.
                      UnansweredCase{"CheckedWhileTheHostTakesItsTime", "delay:7", false, false, 8500ms},
                      // Half a minute after the making, a host that came back is asked anew.
                      UnansweredCase{"RemovedWhileTheHostThatCameBackTakesItsTime", "delay:3", true, false, 4000ms,
                                     31000ms}),
    [](const ::testing::TestParamInfo<UnansweredCase>& info) { return std::string(info.param.name); });

// A host that turns the first registration away (its object not exported yet) hears from the
// indicator again a few seconds later, with the same face: the library itself never asks twice.
TEST_F(TrayAppIndicator, AnIndicatorTheHostTurnedAwayIsMadeAgainWithItsMenuIconAndLabel) {
    ASSERT_TRUE(start_watcher("absent-once"));
    ASSERT_TRUE(install_face());
    const std::string owner = indicator_owner(2);
    ASSERT_FALSE(owner.empty()) << "the indicator registered " << watcher_calls().size() << " time(s)";
    expect_face(owner);
}

// An indicator whose bus came back after it heard the host, with the host gone before its check:
// there is no host to make it again for, and the host that comes back later gets that indicator
// with its face from the library, whose bus is connected by then. The library keeps such an
// indicator for good, yet once removed (the own item took over) it leaves the bus: the indicator
// made next (the own item lost again) takes its path and reaches the host.
TEST_F(TrayAppIndicator, AnIndicatorThatHeardTheHostBeforeItsBusReachesTheHostThatComesBackAndLeavesWhenRemoved) {
    using std::chrono_literals::operator""ms;
    ASSERT_TRUE(start_watcher("accept"));
    const rerud::base::log::Capture log;
    std::string owner;
    {
        const testing::LateIndicatorBus late({1}, std::chrono::seconds(2));
        ASSERT_TRUE(install_face());
        // The host goes after the library's bus came; the check, five seconds after the making
        // (a second later at most), finds none.
        (void)pump_until([] { return false; }, 3500ms);
        watcher_.reset();
        (void)pump_until([] { return false; }, 3500ms);
        EXPECT_TRUE(watcher_calls().empty());
        ASSERT_TRUE(start_watcher("accept"));
        owner = indicator_owner();
        ASSERT_FALSE(owner.empty()) << "the indicator never reached the host that came back";
        expect_face(owner);
        EXPECT_EQ(late.requests(), 1) << "the indicator was made again";
    }
    std::vector<std::string> said;
    for (const std::string& line : log.lines()) {
        if (line.find("tray::appindicator:") != std::string::npos) said.push_back(line);
    }
    EXPECT_EQ(said,
              (std::vector<std::string>{"info rure_app::surface::tray::appindicator: AppIndicator tray installed"}));

    appindicator::remove();
    const std::string left = call_pumping("--dest " + owner +
                                          " --object-path /org/ayatana/NotificationItem/rure_tray --method "
                                          "org.freedesktop.DBus.Introspectable.Introspect");
    EXPECT_EQ(left.find("org.kde.StatusNotifierItem"), std::string::npos) << left;
    ASSERT_TRUE(install_face());
    const std::string again = indicator_owner(2);
    ASSERT_FALSE(again.empty()) << "the indicator made next registered " << watcher_calls().size() << " time(s)";
    expect_face(again);
}

// Under load the library's own request for the session bus can come back after it heard that
// the host is there: that indicator never asks the host, whether it is the first one or one made
// again after the host turned the first away. Each such indicator is made again, a few times at
// most, until one reaches the host, with the same face; a host that turns every registration away
// is asked once more only.
struct RemakeCase {
    const char* name;
    const char* watcher;  // the test watcher's mode
    std::set<int> late;   // the library's bus requests that come back after the host's name
    std::size_t registrations;
    int makings;  // indicators made, one bus request of the library each
    bool taken;   // whether the host takes the last registration
    std::chrono::seconds quiet{0};  // when it does not: how long the test looks for more
};

void PrintTo(const RemakeCase& c, std::ostream* out) { *out << c.name; }

class TrayAppIndicatorRemakes : public TrayAppIndicator, public ::testing::WithParamInterface<RemakeCase> {};

TEST_P(TrayAppIndicatorRemakes, EachIndicatorThatNeverReachedTheHostIsMadeAgain) {
    const RemakeCase& c = GetParam();
    ASSERT_TRUE(start_watcher(c.watcher));
    // Long after the host's name reaches the library, well before the check.
    const testing::LateIndicatorBus late(c.late, std::chrono::seconds(2));
    ASSERT_TRUE(install_face());
    // Each making waits five seconds for its check; the limit only bounds a hang.
    std::string owner;
    if (c.registrations > 0) {
        owner = indicator_owner(c.registrations);
        ASSERT_FALSE(owner.empty()) << "the indicator registered " << watcher_calls().size() << " time(s)";
    }
    if (c.taken) {
        expect_face(owner);
    } else {
        (void)pump_until([] { return false; }, c.quiet);
    }
    EXPECT_EQ(watcher_calls().size(), c.registrations);
    EXPECT_EQ(late.requests(), c.makings);
    EXPECT_EQ(late.delayed(), static_cast<int>(c.late.size()));
}

using std::chrono_literals::operator""s;
INSTANTIATE_TEST_SUITE_P(
    Remakes, TrayAppIndicatorRemakes,
    ::testing::Values(RemakeCase{"TurnedAwayThenMadeAgainBeforeItsBus", "absent-once", {2}, 2, 3, true},
                      RemakeCase{"FirstAndSecondBeforeTheirBus", "accept", {1, 2}, 1, 3, true},
                      // Another check goes by without a third registration.
                      RemakeCase{"TurnedAwayEveryTime", "absent", {}, 2, 2, false, 7s},
                      // Four makings that never reach the host, and no fifth.
                      RemakeCase{"NeverBeforeItsBus", "accept", {1, 2, 3, 4}, 0, 4, false, 25s}),
    [](const ::testing::TestParamInfo<RemakeCase>& info) { return std::string(info.param.name); });

// The host's click reaches the program on GDBus's thread, through the activation filter, which
// the removal of the indicator does not wait for: one that comes once the application is gone
// (a sanitizer build reports any use of it) is dropped.
TEST(TrayAppIndicatorClicks, AClickFromTheBusAfterTheApplicationIsGoneIsDropped) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
    webview::AppConfig config;
    config.identifier = "app.ziduve.rure.traytest";
    auto created = webview::Application::create(std::move(config));
    if (!created) GTEST_SKIP() << created.error();
    std::unique_ptr<webview::Application> app = std::move(*created);
    const appindicator::Callbacks callbacks = appindicator_callbacks(*app);
    const webview::Application::Handle handle = app->handle();
    app.reset();
    ASSERT_FALSE(handle.open());

    std::thread bus([&] { callbacks.post_activation(12, 34); });
    bus.join();
    // Whatever it posted runs now.
    (void)surface::testing::pump_main_loop([] { return false; }, std::chrono::milliseconds(200));
}

}  // namespace appindicator_tests
}  // namespace
}  // namespace rure::app::surface::tray
